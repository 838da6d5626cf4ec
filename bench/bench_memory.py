"""Renders against the memory floor, with fresh and with reused memory, and
the cold render of one long Flattop.

Train: the 10^5-pulse mixed GaussianDRAG train of bench_render.py, rendered
on a warm cache on one thread, in two cases:

  dropped   each result is dropped before the next render, as a loop that
            renders, uses and drops its output does: the module reuses the
            freed buffer (kept in its bounded pool), so no page faults;
  kept      every result is kept, so each render writes fresh memory that
            the kernel must fault in and zero.

Both are compared with the floor measured in the same case: NumPy
zero-filling a buffer of the train's length and adding the same number of
complex64 samples contiguously.

Flattop: a cold render (fresh WaveCache) of one Flattop of 10^6 samples,
results dropped and kept, against NumPy building the same samples the
cheap way (filling the flat middle and evaluating erf only at the edges),
and the module's model of that pulse alone, with its flat top filled and
with the formula evaluated at every sample (the test-only module
wavemint_reference, when it is built).

Printed are ratios against baselines measured in the same run; times are the
best of several runs. Run standalone with `.venv/bin/python bench/bench_memory.py`
(the machine should be quiet; set WAVEMINT_NUM_THREADS=1 for one thread).
"""
import gc
import math
import os
import pathlib
import sys
import time

import numpy as np

import wavemint as wm
from bench_render import make_train, pulse_count

here = pathlib.Path(__file__).parent
sys.path.insert(0, str(here.parent / "build" / "test-modules"))
try:
    import wavemint_reference as ref
except ImportError:
    ref = None

REPEATS = 7
KEPT = 6          # renders kept alive at once in the "kept" case
FLAT_N = 10**6


def time_dropped(fns):
    """Best time of each function, run in turn, each result dropped (and
    collected) before the next call."""
    best = [float("inf")] * len(fns)
    for _ in range(REPEATS):
        for i, fn in enumerate(fns):
            gc.collect()
            t = time.perf_counter()
            result = fn()
            best[i] = min(best[i], time.perf_counter() - t)
            del result
    return best


def time_kept(fns):
    """Best time of each function, run in turn, while every result of a
    round stays alive (each call writes fresh memory)."""
    best = [float("inf")] * len(fns)
    for _ in range(max(1, REPEATS // 2)):
        kept = []
        gc.collect()
        for _ in range(KEPT):
            for i, fn in enumerate(fns):
                t = time.perf_counter()
                kept.append(fn())
                best[i] = min(best[i], time.perf_counter() - t)
        del kept
    return best


def train_figures():
    rng = np.random.default_rng(12345)
    n, m = 10**5, pulse_count()
    _, _, env = make_train(n, rng)
    wc = wm.WaveCache(1.0)
    _, wave = wm.decode_envelope(env, wc)
    length, count = len(wave), n * m
    del wave
    values = (rng.standard_normal(count) + 1j * rng.standard_normal(count)).astype(np.complex64)

    def floor():
        buf = np.zeros(length, np.complex64)
        buf[:count] += values
        return buf

    def render():
        return wm.decode_envelope(env, wc)

    print(f"10^5-pulse mixed GaussianDRAG train: {length} complex64 samples "
          f"({length * 8 / 2**20:.1f} MiB), {count} samples added")
    print(f"{'case':<10} {'render ms':>10} {'floor ms':>9} {'render/floor':>13}")
    for name, timer in (("dropped", time_dropped), ("kept", time_kept)):
        t_render, t_floor = timer([render, floor])
        print(f"{name:<10} {t_render * 1e3:>10.3f} {t_floor * 1e3:>9.3f} "
              f"{t_render / t_floor:>13.2f}", flush=True)


def flattop_numpy(t0, tlen, wl, wr, amp):
    """The Flattop's samples with the middle filled and erf evaluated only
    where it is not yet 1 (six kappas around each edge)."""
    s = math.sqrt(math.log(2.0))
    kl, kr = 2 * s / wl, 2 * s / wr
    first = math.floor(t0 - 3 * wl)
    n = math.floor(t0 + tlen + 3 * wr) - first + 1
    out = np.full(n, amp, np.float32)
    erf = np.frompyfunc(math.erf, 1, 1)
    for lo, hi in ((0, int(6 / kl + 3 * wl) + 2), (n - int(6 / kr + 3 * wr) - 2, n)):
        t = first + np.arange(lo, hi) - t0
        v = erf(t * kl) - erf((t - tlen) * kr)
        out[lo:hi] = (np.asarray(v, float) * 0.5 * amp).astype(np.float32)
    return out


def flattop_figures():
    env = wm.Flattop(30.3, FLAT_N - 60, 10.0, 10.0, 0.5)

    def cold():
        return wm.decode_envelope(env, wm.WaveCache(1.0))

    def numpy_way():
        return flattop_numpy(30.3, FLAT_N - 60, 10.0, 10.0, 0.5)

    print(f"\ncold render of one Flattop of {FLAT_N} samples (float32)")
    print(f"{'case':<10} {'render ms':>10} {'numpy ms':>9} {'render/numpy':>13}")
    for name, timer in (("dropped", time_dropped), ("kept", time_kept)):
        t_render, t_numpy = timer([cold, numpy_way])
        print(f"{name:<10} {t_render * 1e3:>10.3f} {t_numpy * 1e3:>9.3f} "
              f"{t_render / t_numpy:>13.2f}", flush=True)
    if ref is None:
        print("(wavemint_reference not built: no model figures)")
        return
    data = wm.serialization(env)
    n = len(cold()[1])
    filled = min(_timed(lambda: ref.model_samples(data, 0.0, n, 1.0, False, False))
                 for _ in range(REPEATS))
    evaluated = min(_timed(lambda: ref.model_samples(data, 0.0, n, 1.0, False, True))
                    for _ in range(3))
    print(f"model alone: flat top filled {filled * 1e3:.3f} ms, every sample evaluated "
          f"{evaluated * 1e3:.3f} ms: {evaluated / filled:.1f}x")


def _timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    print(f"render threads: {os.environ.get('WAVEMINT_NUM_THREADS', 'every CPU (default)')}")
    train_figures()
    flattop_figures()


if __name__ == "__main__":
    main()
