"""Threads inside one render: the same renders with WAVEMINT_NUM_THREADS=1
and with every CPU this process may use (the default).

  train     the 10^5-pulse mixed DRAG train of bench_render.py, warm cache,
            also against the single-core contiguous floor (NumPy zero-filling
            the output and adding the same number of samples contiguously);
  cold      10^4 distinct DRAG pulses of bench_cold.py on a fresh cache
            (every pulse a cache miss);
  small     sums of 1 to 10^4 pulses, which show where threads start to pay
            (a render stays on the calling thread below 40000 terms).

The thread count is read at every render, so one process measures both.
Printed are ratios of times measured in the same run (best of interleaved
runs). Run standalone with `.venv/bin/python bench/bench_threads.py`.
"""
import os

import numpy as np

import wavemint as wm
from timing import best_of
import bench_cold
import bench_render


def with_threads(count, fn):
    def run():
        if count is None:
            os.environ.pop("WAVEMINT_NUM_THREADS", None)
        else:
            os.environ["WAVEMINT_NUM_THREADS"] = str(count)
        return fn()
    return run


def paired(fn, repeats=7, extra=()):
    """Best times of fn on one thread and on all, and of the extra baselines."""
    fns = [with_threads(1, fn), with_threads(None, fn), *extra]
    best = [float("inf")] * len(fns)
    for _ in range(repeats):
        for i, f in enumerate(fns):
            best[i] = min(best[i], best_of(f, 1)[0])
    return best


def main():
    cpus = len(os.sched_getaffinity(0))
    saved = os.environ.pop("WAVEMINT_NUM_THREADS", None)
    print(f"CPUs available: {cpus}")
    rng = np.random.default_rng(12345)

    n = 10**5
    _, _, env = bench_render.make_train(n, rng)
    wc = wm.WaveCache(bench_render.RESOLUTION)
    wave = wm.decode_envelope(env, wc)[1]
    count = n * bench_render.pulse_count()
    values = (rng.standard_normal(count) + 1j * rng.standard_normal(count)).astype(np.complex64)

    def floor():
        buf = np.zeros(len(wave), np.complex64)
        buf[:count] += values
        return buf

    one, every, t_floor = paired(lambda: wm.decode_envelope(env, wc), extra=[floor])
    print(f"train of {n} mixed DRAG pulses: 1 thread {one * 1e3:.2f} ms, {cpus} threads "
          f"{every * 1e3:.2f} ms, speed-up {one / every:.2f}; floor {t_floor * 1e3:.2f} ms, "
          f"render/floor {every / t_floor:.2f}")

    cold_env = bench_cold.sweep(rng, False)[0]
    one, every = paired(lambda: wm.decode_envelope(cold_env, wm.WaveCache(1.0)), repeats=5)
    print(f"cold render of {bench_cold.N} distinct pulses: 1 thread {one * 1e3:.2f} ms, "
          f"{cpus} threads {every * 1e3:.2f} ms, speed-up {one / every:.2f}")

    print(f"{'pulses':>8} {'1 thread us':>12} {f'{cpus} threads us':>15} {'speed-up':>9}")
    pulse = wm.GaussianDRAG(3 * 6.5, 6.5, 1.0, 0.3, 0.013, 0.4)
    for k in (1, 10, 100, 1000, 10**4, 20000, 30000, 40000, 50000, 10**5):
        starts = np.arange(k) * 60.0
        amps = np.ones(k, np.complex64)
        small = wm.mix(wm.align(pulse, starts, amps), -0.071, 1.1, True) if k > 1 else pulse
        cache = wm.WaveCache(1.0)
        wm.decode_envelope(small, cache)
        one, every = paired(lambda: wm.decode_envelope(small, cache), repeats=15)
        print(f"{k:>8} {one * 1e6:>12.1f} {every * 1e6:>15.1f} {one / every:>9.2f}")
    if saved is not None:
        os.environ["WAVEMINT_NUM_THREADS"] = saved


if __name__ == "__main__":
    main()
