"""wavemint demo: render a few envelopes and plot them.

Run with `make demo`. Prints a short Rect/Triangle sequence, renders one
pulse of every shape and a 1,000-pulse mixed DRAG train with a Flattop
readout, and writes a PNG of them.
"""
import os
import pathlib

import numpy as np

import wavemint as wm

OUT = pathlib.Path(os.environ.get("WAVEMINT_DEMO_DIR", pathlib.Path(__file__).resolve().parents[1] / "build" / "demo"))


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
        "Rect": wm.Rect(10, 40, 1.0),
        "Triangle": wm.Triangle(10, 40, 1.0, False),
        "Gaussian": wm.Gaussian(30, 6, 1.0),
        "GaussianDRAG": wm.GaussianDRAG(30, 6, 1.0, 2.0, 0.02, 0.0),
        "GaussianXPower": wm.GaussianXPower(30, 6, 0.1, 1),
        "CosineDRAG": wm.CosineDRAG(30, 40, 1.0, 2.0, 0.02, 0.0),
        "PowerSineCosine": wm.PowerSineCosine(10, 40, 1.0, 2, 1, 1.0, 0.0),
        "Flattop": wm.Flattop(10, 40, 3, 6, 1.0),
        "RippleRect": wm.RippleRect(10, 40, 1.0, 3, 0.05, 0.1, 0.05, 0.1),
        "Custom": wm.Custom(10, 4.0, np.cumsum(rng.normal(size=11)) / 3),
    }


def pulse_train() -> wm.EnvSum:
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    times = np.arange(1000) * 48.0
    amps = np.where(np.arange(1000) % 2 == 0, 1.0, 0.5).astype(np.float32)
    train = wm.mix(wm.align(drag, times, amps), 0.01, 0.0, True)
    readout = wm.Flattop(times[-1] + 60.0, 400.0, 10.0, 10.0, 0.8)
    return train + readout


def main() -> None:
    show_sequence()
    wc = wm.WaveCache(0.5)
    shapes = {name: wm.decode_envelope(env, wc) for name, env in every_shape().items()}
    seq = pulse_train()
    start, wave = wm.decode_envelope(seq, wc)
    print(f"pulse train: {len(wave)} complex64 samples from t = {start}")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed; no plot written")
        return
    fig, axes = plt.subplots(len(shapes) + 1, 1, figsize=(9, 2.0 * (len(shapes) + 1)))
    for ax, (name, (t0, w)) in zip(axes, shapes.items()):
        t = t0 + 0.5 * np.arange(len(w))
        ax.plot(t, w.real, label="real")
        if np.iscomplexobj(w):
            ax.plot(t, w.imag, label="imag")
        ax.set_title(name, fontsize=9)
        ax.legend(fontsize=7, loc="upper right")
    t = start + 0.5 * np.arange(len(wave))
    last = axes[-1]
    tail = t > t[-1] - 1200
    last.plot(t[tail], wave.real[tail], lw=0.7, label="real")
    last.plot(t[tail], wave.imag[tail], lw=0.7, label="imag")
    last.set_title("end of a 1,000-pulse mixed DRAG train + Flattop readout", fontsize=9)
    last.legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / "wavemint_demo.png"
    fig.savefig(path, dpi=80)
    print(f"plot written to {path}")


if __name__ == "__main__":
    main()
