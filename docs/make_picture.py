"""Draws docs/wavemint.png, the picture at the top of the README:
`.venv/bin/python docs/make_picture.py`. The front page of the documentation
shows the same figure, drawn by `draw()` when the pages are built."""
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import wavemint as wm

OUT = pathlib.Path(__file__).resolve().parent / "wavemint.png"


def draw():
    """The figure: every analytic shape, and a mixed DRAG train with a readout."""
    wc = wm.WaveCache(0.25)
    shapes = {
        "Gaussian": wm.Gaussian(20, 6, 1.0),
        "GaussianDRAG (imag)": wm.GaussianDRAG(55, 6, 1.0, 2.0, 0.0, 0.0),
        "CosineDRAG (real)": wm.CosineDRAG(90, 30, 1.0, 2.0, 0.0, 0.0),
        "Flattop": wm.Flattop(115, 40, 3, 6, 1.0),
        "RippleRect": wm.RippleRect(170, 40, 0.9, 3, 0.05, 0.1, 0.05, 0.1),
    }
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 4.4))
    for name, env in shapes.items():
        t0, w = wm.decode_envelope(env, wc)
        t = t0 + 0.25 * np.arange(len(w))
        y = w.imag if "imag" in name else w.real
        top.plot(t, y, label=name)
    top.legend(fontsize=7, ncol=5, loc="lower center", bbox_to_anchor=(0.5, 1.0), frameon=False)
    top.set_yticks([-1, 0, 1])

    # A DRAG train with complex amplitudes (phase steps of pi/4), mixed, and a readout.
    n = 12
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    times = np.arange(n) * 24.0
    amps = np.exp(1j * np.pi / 4 * np.arange(n))
    seq = wm.mix(wm.align(drag, times, amps), 0.02, 0.0, True) + wm.Flattop(times[-1] + 30, 80, 5, 5, 0.8)
    t0, w = wm.decode_envelope(seq, wc)
    t = t0 + 0.25 * np.arange(len(w))
    bottom.plot(t, w.real, lw=0.8, label="real")
    bottom.plot(t, w.imag, lw=0.8, label="imag")
    bottom.set_title("align(DRAG, times, complex amps), mixed, + Flattop readout", fontsize=8)
    bottom.legend(fontsize=7, loc="upper left", frameon=False)
    bottom.set_xlabel("time (grid step 0.25)", fontsize=8)
    for ax in (top, bottom):
        ax.tick_params(labelsize=7)
    fig.tight_layout()
    return fig


def main():
    fig = draw()
    fig.savefig(OUT, dpi=80)
    print(f"written {OUT} ({OUT.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
