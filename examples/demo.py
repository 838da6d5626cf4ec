"""wavemint demo: render a few envelopes and plot them.

Run with `make demo`. Prints a short Rect/Triangle sequence, renders one
pulse of every shape and a 1,000-pulse mixed DRAG train with a Flattop
readout, shows what the train holds (wavemint_inspect.summary and tree) and
writes one figure (build/demo/wavemint_demo.png) with

- an overview of the whole train (magnitude) and zooms on its first pulses
  and on the readout, samples drawn as steps, real, imaginary and magnitude;
- a Gaussian against its DRAG version and their spectra, with the sideband
  that the DRAG term suppresses;
- one panel per shape.

Every time axis is in grid steps of the stated resolution.
"""
from __future__ import annotations

import os
import pathlib
from collections.abc import Mapping
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

import wavemint as wm
import wavemint_inspect as wi

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

OUT = pathlib.Path(os.environ.get("WAVEMINT_DEMO_DIR", pathlib.Path(__file__).resolve().parents[1] / "build" / "demo"))

RESOLUTION = 0.5            # grid step, in the time unit of the parameters
PULSES, PERIOD = 1000, 48.0  # the DRAG train: pulses and their spacing
SIDEBAND = 0.1              # frequency that the DRAG example suppresses (cycles per time unit)


def show_sequence() -> None:
    wc = wm.WaveCache(1.0)
    seq = wm.Rect(2.3, 4.0, 0.5) + wm.Triangle(8.0, 4.0, 1.0, True)
    start, wave = wm.decode_envelope(seq, wc)
    print(f"{seq!r}: start {start}, {len(wave)} samples")
    print("  ", np.array2string(wave, precision=3))
    start, wave = wm.decode_envelope(seq, wc, 0.0, 14.0)
    print(f"window [0, 14): start {start}, samples {np.array2string(wave, precision=3)}")


def every_shape() -> dict[str, wm.Envelope]:
    rng = np.random.default_rng(1)
    return {
        "Rect(10, 40, 1)": wm.Rect(10, 40, 1.0),
        "Triangle(10, 40, 1, rising)": wm.Triangle(10, 40, 1.0, False),
        "Gaussian(30, 6, 1)": wm.Gaussian(30, 6, 1.0),
        "GaussianDRAG(30, 6, 1, 2, 0.02, 0)": wm.GaussianDRAG(30, 6, 1.0, 2.0, 0.02, 0.0),
        "GaussianXPower(30, 6, 0.1, 1)": wm.GaussianXPower(30, 6, 0.1, 1),
        "CosineDRAG(30, 40, 1, 2, 0.02, 0)": wm.CosineDRAG(30, 40, 1.0, 2.0, 0.02, 0.0),
        "PowerSineCosine(10, 40, 1, 2, 1, 1, 0)": wm.PowerSineCosine(10, 40, 1.0, 2, 1, 1.0, 0.0),
        "Flattop(10, 40, 3, 6, 1)": wm.Flattop(10, 40, 3, 6, 1.0),
        "RippleRect(10, 40, 1, 3, ...)": wm.RippleRect(10, 40, 1.0, 3, 0.05, 0.1, 0.05, 0.1),
        "Custom(10, 4, 11 samples)": wm.Custom(10, 4.0, np.cumsum(rng.normal(size=11)) / 3),
    }


def pulse_train() -> wm.EnvSum:
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    times = np.arange(PULSES) * PERIOD
    # A slow amplitude modulation, so that the overview shows the train's shape.
    amps = (0.55 + 0.45 * np.cos(2 * np.pi * np.arange(PULSES) / 500)).astype(np.float32)
    train = wm.mix(wm.align(drag, times, amps), 0.01, 0.0, True)
    readout = wm.Flattop(times[-1] + 60.0, 400.0, 10.0, 10.0, 0.8)
    return train + readout


def spectrum_db(wave: npt.NDArray[np.complexfloating] | npt.NDArray[np.floating],
                n: int) -> npt.NDArray[np.float64]:
    s = np.abs(np.fft.fftshift(np.fft.fft(wave, n)))
    return np.asarray(20.0 * np.log10(s / s.max() + 1e-12), dtype=np.float64)


def draw_overview(ax: Axes, seq: wm.AbstractEnvelope, wc: wm.WaveCache,
                  zooms: list[tuple[float, float]]) -> None:
    start, wave = wm.decode_envelope(seq, wc)
    # A screen has far fewer pixels than the train has samples: draw the
    # largest magnitude within each pulse period, which keeps every peak.
    per_bin = int(round(PERIOD / RESOLUTION))
    bins = -(-len(wave) // per_bin)
    magnitude = np.zeros(bins * per_bin, dtype=np.float32)
    magnitude[:len(wave)] = np.abs(wave)
    peaks = magnitude.reshape(bins, per_bin).max(axis=1)
    x = (start + np.arange(bins + 1) * per_bin * RESOLUTION) / RESOLUTION
    ax.fill_between(x, np.append(peaks, peaks[-1]), step="post", color="tab:blue", alpha=0.5,
                    linewidth=0.8, edgecolor="tab:blue", label=f"max |z| per {per_bin} samples")
    for i, (lo, hi) in enumerate(zooms):
        ax.axvspan(lo / RESOLUTION, hi / RESOLUTION, color="tab:orange", alpha=0.3,
                   label="zoomed below" if i == 0 else None)
    ax.set_xlim(x[0], x[-1])
    ax.set_ylim(0.0, 1.05)
    ax.set_xlabel(f"time / {RESOLUTION:g} (grid steps)")
    ax.set_ylabel("magnitude")
    ax.legend(loc="upper center", fontsize="small")
    ax.set_title(f"whole sequence: {PULSES:,} mixed GaussianDRAG pulses with modulated "
                 f"amplitudes + Flattop readout, {len(wave):,} complex64 samples")


def draw_drag_spectrum(ax_t: Axes, ax_f: Axes, wc: wm.WaveCache) -> None:
    coef = 1.0 / (2.0 * np.pi * SIDEBAND)
    pulses = {"Gaussian(0, 6, 1)": wm.Gaussian(0.0, 6.0, 1.0),
              f"GaussianDRAG(0, 6, 1, coef={coef:.2f}, 0, 0)": wm.GaussianDRAG(0.0, 6.0, 1.0, coef, 0.0, 0.0)}
    n = 8192
    freqs = np.fft.fftshift(np.fft.fftfreq(n, d=RESOLUTION))
    for (name, env), color in zip(pulses.items(), ("tab:blue", "tab:red")):
        start, wave = wm.decode_envelope(env, wc)
        x = wi.times(start, wave, wc) / RESOLUTION
        z = wave.astype(np.complex64)
        if np.iscomplexobj(wave):
            ax_t.step(x, z.real, where="post", color=color, label=f"{name}: real")
            ax_t.step(x, z.imag, where="post", color=color, linestyle="--", label=f"{name}: imag")
        else:
            ax_t.plot(x, z.real, "o", color=color, markersize=4, label=f"{name} (samples)")
        ax_f.plot(freqs, spectrum_db(wave, n), color=color, label=name)
    ax_t.set_xlabel(f"time / {RESOLUTION:g} (grid steps)")
    ax_t.set_ylabel("amplitude")
    ax_t.set_title("a Gaussian and its DRAG version")
    ax_t.legend(loc="upper right", fontsize="small")
    ax_f.axvline(SIDEBAND, color="0.3", linestyle=":",
                 label=f"1 / (2π·coef) = {SIDEBAND:g} per time unit")
    ax_f.set_xlim(-0.4, 0.4)
    ax_f.set_ylim(-90.0, 5.0)
    ax_f.set_xlabel("frequency (cycles per time unit)")
    ax_f.set_ylabel("spectrum (dB)")
    ax_f.set_title("spectra: the DRAG term removes one sideband")
    ax_f.legend(loc="lower center", fontsize="small")


def draw_figure(seq: wm.AbstractEnvelope, shapes: Mapping[str, wm.AbstractEnvelope]) -> Figure:
    import matplotlib.pyplot as plt

    plt.rcParams.update({"font.size": 11, "axes.titlesize": 11, "axes.grid": True,
                         "grid.alpha": 0.3})
    wc = wm.WaveCache(RESOLUTION)
    fig = plt.figure(figsize=(16, 20), layout="constrained")
    fig.suptitle(f"wavemint demo: grid step {RESOLUTION:g} time units; "
                 "time axes in grid steps, every sample drawn as a step", fontsize=14)
    outer = fig.add_gridspec(5, 1, height_ratios=[1.0, 1.1, 1.1, 1.0, 1.0])

    end = seq.end()
    first = (-20.0, 4 * PERIOD - 20.0)               # the first four pulses
    last = (end - 520.0, end)                        # last pulse and the readout
    draw_overview(fig.add_subplot(outer[0]), seq, wc, [first, last])

    zoom = outer[1].subgridspec(1, 2)
    for spec, window, title in ((zoom[0], first, "zoom: the first four pulses"),
                                (zoom[1], last, "zoom: the last pulse and the readout")):
        ax = fig.add_subplot(spec)
        wi.plot(seq, wc, ax=ax, window=window)
        ax.set_title(title)

    drag = outer[2].subgridspec(1, 2)
    draw_drag_spectrum(fig.add_subplot(drag[0]), fig.add_subplot(drag[1]), wc)

    gallery = outer[3:].subgridspec(2, 5)
    for i, (name, env) in enumerate(shapes.items()):
        ax = fig.add_subplot(gallery[i // 5, i % 5])
        wi.plot(env, wc, ax=ax)
        ax.set_title(name, fontsize=10)
        ax.set_xlabel("grid steps", fontsize=9)
        ax.tick_params(labelsize=8)
        legend = ax.get_legend()
        if legend is not None and not env.is_complex():   # one curve needs no legend
            legend.remove()
    return fig


def main() -> None:
    show_sequence()
    wc = wm.WaveCache(RESOLUTION)
    shapes = every_shape()
    seq = pulse_train()
    start, wave = wm.decode_envelope(seq, wc)
    print(f"pulse train: {len(wave)} complex64 samples from t = {start}")
    print(wi.summary(seq, RESOLUTION))
    print(wi.tree(seq))

    try:
        import matplotlib
        matplotlib.use("Agg")
    except ImportError:
        print("matplotlib is not installed; no plot written")
        return
    fig = draw_figure(seq, shapes)
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / "wavemint_demo.png"
    fig.savefig(path, dpi=90)
    print(f"plot written to {path}")


if __name__ == "__main__":
    main()
