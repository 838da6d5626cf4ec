"""Rendering a long sum of mixed GaussianDRAG pulses.

A pulse train of N pulses (about 40 samples each, random grid times, random
complex amplitudes, mixed by one frequency offset) is built with align + mix
and rendered with decode_envelope on a warm cache. It is compared with

  floor     NumPy adding the same number of precomputed complex64 samples
            into a preallocated buffer with np.add.at (vectorised; the
            cheapest correct NumPy way found to add overlapping pulses: a
            bincount of both parts, or fancy-index adds one column of
            samples at a time, are slower): it only moves and adds samples;
  baseline  a straightforward vectorised NumPy implementation that
            recomputes every pulse's samples with np.exp and then adds
            them the same way.

Printed: render / floor (how far rendering is from the cost of just adding
the samples) and baseline / render (speed-up over plain NumPy). Times are the
best of several runs; run standalone with `.venv/bin/python bench/bench_render.py`.
"""
import math

import numpy as np

import wavemint as wm
from timing import best_of

RESOLUTION = 1.0
W = 19.0 / 3.0          # 6 * W = 38 grid steps, so each pulse renders 40 samples
COEF, DF_DRAG, PHASE_DRAG = 0.3, 0.013, 0.4
DF_MIX, PHASE_MIX = -0.071, 1.1
SIZES = (10**3, 10**4, 10**5)


def make_train(n, rng):
    # Pulses start on the grid; the train is about 20 samples per pulse long,
    # so on average two pulses overlap.
    starts = np.sort(rng.integers(0, 20 * n, n)).astype(np.float64)
    amps = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    pulse = wm.GaussianDRAG(3 * W, W, 1.0, COEF, DF_DRAG, PHASE_DRAG)  # starts at 0
    env = wm.mix(wm.align(pulse, starts, amps), DF_MIX, PHASE_MIX, True)
    return starts, amps, env


def pulse_count():
    return math.floor(6 * W / RESOLUTION + 0.5) + 2


def add_into(buf, index, values):
    """Adds values at the (possibly repeated) indices of buf."""
    np.add.at(buf, index, values)
    return buf


def numpy_render(starts, amps, t_first, length):
    """The whole train recomputed with np.exp (float64), added into a buffer."""
    m = pulse_count()
    j = np.arange(m)
    t = starts[:, None] + j[None, :] * RESOLUTION          # absolute sample times
    sigma = W / math.sqrt(8 * math.log(2.0))
    u = t - (starts[:, None] + 3 * W)                        # time from each centre
    g = np.exp(-0.5 * u * u / (sigma * sigma))
    drag = g * (1 - 1j * COEF * u / (sigma * sigma))
    carrier = np.exp(1j * (PHASE_DRAG - 2 * np.pi * DF_DRAG * t))
    mixer = np.exp(1j * (PHASE_MIX - 2 * np.pi * DF_MIX * t))
    samples = (amps[:, None] * drag * carrier * mixer).astype(np.complex64)
    index = ((starts - t_first).astype(np.int64)[:, None] + j[None, :]).ravel()
    buf = np.zeros(length, np.complex64)
    return add_into(buf, index, samples.ravel())


def main():
    rng = np.random.default_rng(12345)
    m = pulse_count()
    print(f"pulse: GaussianDRAG, {m} samples; resolution {RESOLUTION}")
    print(f"{'N':>8} {'samples':>10} {'render ms':>10} {'floor ms':>9} {'numpy ms':>9} "
          f"{'render/floor':>13} {'numpy/render':>13} {'max |err|':>10}")
    for n in SIZES:
        starts, amps, env = make_train(n, rng)
        wc = wm.WaveCache(RESOLUTION)
        t0, wave = wm.decode_envelope(env, wc)  # warms the cache
        length = len(wave)
        repeat = 7 if n < 10**5 else 5

        t_render, _ = best_of(lambda: wm.decode_envelope(env, wc), repeat)

        index = ((starts - t0).astype(np.int64)[:, None] + np.arange(m)[None, :]).ravel()
        values = (rng.standard_normal(n * m) + 1j * rng.standard_normal(n * m)).astype(np.complex64)
        buf = np.zeros(length, np.complex64)

        def floor():
            buf[:] = 0
            add_into(buf, index, values)

        t_floor, _ = best_of(floor, repeat)
        t_numpy, _ = best_of(lambda: numpy_render(starts, amps, t0, length), max(3, repeat - 2))

        ref = numpy_render(starts, amps, t0, length)
        err = float(np.abs(wave - ref).max())
        print(f"{n:>8} {n * m:>10} {t_render * 1e3:>10.3f} {t_floor * 1e3:>9.3f} "
              f"{t_numpy * 1e3:>9.3f} {t_render / t_floor:>13.2f} {t_numpy / t_render:>13.1f} "
              f"{err:>10.2e}")


if __name__ == "__main__":
    main()
