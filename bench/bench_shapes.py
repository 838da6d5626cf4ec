"""Rendering cost of every pulse shape, measured against NumPy baselines taken
in the same run (the machines these run on are noisy, so ratios matter more
than absolute figures).

miss: decode with a fresh WaveCache, so the shape's formula runs for every
      sample; reported as samples/s and as a ratio to np.exp over the same
      number of float64 samples.
hit:  decode again with a warm cache, which only scales a copy of the cached
      samples; reported in microseconds per render and as a ratio to
      np.multiply of a float32 (complex64) array of the same length by a scalar.

Run standalone: .venv/bin/python bench/bench_shapes.py
"""
import time

import numpy as np

import wavemint as wm

RES = 1.0
N = 200_000  # samples per pulse (RippleRect: N // 4, its model is far costlier)


def paired(fn, baseline, repeat, number=1):
    """Smallest mean time per call of fn and of baseline over `repeat` rounds of
    `number` calls each, their rounds interleaved so both see the same load."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for i, f in enumerate((fn, baseline)):
            t = time.perf_counter()
            for _ in range(number):
                f()
            best[i] = min(best[i], (time.perf_counter() - t) / number)
    return best


def shapes(n):
    w = n / 6.0  # Gaussians span 6 w
    return [
        ("Rect", wm.Rect(0.3, n, 0.5)),
        ("Triangle", wm.Triangle(0.3, n, 0.5, True)),
        ("Gaussian", wm.Gaussian(3 * w + 0.3, w, 0.5)),
        ("GaussianXPower", wm.GaussianXPower(3 * w + 0.3, w, 0.5, 3)),
        ("GaussianDRAG", wm.GaussianDRAG(3 * w + 0.3, w, 0.5, 0.2, 1e-3, 0.1)),
        ("CosineDRAG", wm.CosineDRAG(n / 2 + 0.3, n, 0.5, 0.2, 1e-3, 0.1)),
        ("PowerSineCosine", wm.PowerSineCosine(0.3, n, 0.5, 2, 1, 1.0, 0.0)),
        ("Flattop", wm.Flattop(30.3, n - 60, 10.0, 10.0, 0.5)),
        ("RippleRect", wm.RippleRect(30.3, n // 4 - 60, 0.5, 10.0, 0.1, 0.05, 0.02, 0.01)),
        ("Custom", wm.Custom(0.3, 0.7, np.sin(np.linspace(0, 50, int(n / 0.7))))),
    ]


def main():
    print(f"resolution {RES}, about {N} samples per pulse (RippleRect {N // 4})")
    header = (f"{'shape':<16} {'samples':>8} {'miss Msamp/s':>13} {'np.exp Msamp/s':>15} "
              f"{'miss/exp':>9} {'hit us':>9} {'np.mul us':>10} {'hit/mul':>8}")
    print(header)
    print("-" * len(header))
    x64 = {}
    for name, env in shapes(N):
        _, wave = wm.decode_envelope(env, wm.WaveCache(RES))
        n = len(wave)
        repeat = 4 if name == "RippleRect" else 8
        if n not in x64:
            x64[n] = np.linspace(-3.0, 3.0, n)
        xs = x64[n]
        miss, exp_time = paired(lambda: wm.decode_envelope(env, wm.WaveCache(RES)),
                                lambda: np.exp(xs), repeat)

        warm = wm.WaveCache(RES)
        wm.decode_envelope(env, warm)
        cached = wave.copy()
        scale = np.complex64(0.5) if cached.dtype == np.complex64 else np.float32(0.5)
        hit, mul = paired(lambda: wm.decode_envelope(env, warm),
                          lambda: np.multiply(cached, scale), 8, 10)

        print(f"{name:<16} {n:>8} {n / miss / 1e6:>13.1f} {n / exp_time / 1e6:>15.1f} "
              f"{miss / exp_time:>9.2f} {hit * 1e6:>9.1f} {mul * 1e6:>10.1f} "
              f"{hit / mul:>8.2f}", flush=True)

    # per-call overhead of a hit on a short pulse, against a trivial native call
    env = wm.Gaussian(30.3, 10.0, 0.5)
    warm = wm.WaveCache(RES)
    wm.decode_envelope(env, warm)
    hit, call = paired(lambda: wm.decode_envelope(env, warm), warm.resolution, 8, 2000)
    print(f"\nshort Gaussian ({len(wm.decode_envelope(env, warm)[1])} samples): hit "
          f"{hit * 1e6:.2f} us per render, WaveCache.resolution() {call * 1e6:.2f} us, "
          f"ratio {hit / call:.1f}")


if __name__ == "__main__":
    main()
