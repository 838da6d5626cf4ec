"""wavemint demo: render a few envelopes and plot them.

Run with `make demo`. Prints a short Rect/Triangle sequence, renders one
pulse of every shape and a 1,000-pulse mixed DRAG train with a Flattop
readout, shows what the train holds (wavemint_inspect.summary and tree) and
writes a PNG of them drawn with wavemint_inspect.plot.
"""
import os
import pathlib

import numpy as np

import wavemint as wm
import wavemint_inspect as wi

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
    res = 0.5
    wc = wm.WaveCache(res)
    shapes = every_shape()
    seq = pulse_train()
    start, wave = wm.decode_envelope(seq, wc)
    print(f"pulse train: {len(wave)} complex64 samples from t = {start}")
    print(wi.summary(seq, res))
    print(wi.tree(seq))

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed; no plot written")
        return
    fig, axes = plt.subplots(len(shapes) + 1, 1, figsize=(9, 2.0 * (len(shapes) + 1)))
    for ax, (name, env) in zip(axes, shapes.items()):
        wi.plot(env, wc, ax=ax)
        ax.set_title(name, fontsize=9)
    last = axes[-1]
    end = seq.end()
    wi.plot(seq, wc, ax=last, window=(end - 1200.0, end), linewidth=0.7)
    last.set_title("end of a 1,000-pulse mixed DRAG train + Flattop readout", fontsize=9)
    fig.tight_layout()
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / "wavemint_demo.png"
    fig.savefig(path, dpi=80)
    print(f"plot written to {path}")


if __name__ == "__main__":
    main()
