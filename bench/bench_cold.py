"""Cold renders: a sweep of DRAG pulses that all differ (every one a cache miss).

10^4 GaussianDRAG pulses, each with its own width (6.5 to 7.5 grid steps,
so 41 to 47 samples), 60 steps apart, summed with += and mixed with mix,
are rendered on a fresh WaveCache, so that every pulse's samples are
computed. Two ways:

  plain    the pulses have amplitude 1 and no carrier (df = phase = 0);
  shaped   each pulse has its own amplitude and phase and a carrier
           (amp/df/phase in the shape).

Each is compared with vectorised NumPy computing the same samples: every
pulse's Gaussian and DRAG term with 2-D np.exp (and its carrier), times the
mix's carrier, written into one zero buffer reshaped to N x 60. Also shown:
what a miss costs, (cold render - warm render) / N, against what computing
the pulse's samples costs alone (its model, carrier included; measured
through the test-only module wavemint_reference when it is built).

Printed are ratios against baselines measured in the same run; times are the
best of several interleaved runs. Run standalone with
`.venv/bin/python bench/bench_cold.py`.
"""
import math
import os

import numpy as np

import wavemint as wm
from timing import best_of

try:
    import wavemint_reference
except ImportError:  # built by make build into build/test-modules
    wavemint_reference = None

N = 10**4
SPACING = 60
COEF = 0.3
DF_PULSE = 0.013
DF_MIX, PHASE_MIX = -0.071, 1.1


def sweep(rng, shaped):
    widths = 6.5 + np.arange(N) * (1.0 / N)
    t0 = np.arange(N) * float(SPACING) + 3 * widths
    amps = rng.uniform(0.5, 1.0, N).astype(np.float32) if shaped else np.ones(N, np.float32)
    phases = rng.uniform(-np.pi, np.pi, N) if shaped else np.zeros(N)
    df = DF_PULSE if shaped else 0.0
    pulses = [wm.GaussianDRAG(float(c), float(w), float(a), COEF, df, float(p))
              for c, w, a, p in zip(t0, widths, amps, phases)]
    env = pulses[0]
    for p in pulses[1:]:
        env += p
    env = wm.mix(env, DF_MIX, PHASE_MIX, True)
    return env, pulses, (widths, t0, amps, phases, df)


def numpy_sweep(params, length):
    """The same samples, pulse by pulse in one 2-D computation."""
    widths, t0, amps, phases, df = params
    m = 48
    first = np.arange(N) * float(SPACING)  # each pulse starts on a grid point
    t = first[:, None] + np.arange(m)[None, :]
    sigma2 = (widths / math.sqrt(8 * math.log(2.0)))[:, None] ** 2
    u = t - t0[:, None]
    g = np.exp(-0.5 * u * u / sigma2)
    pulse = g * (1 - 1j * COEF * u / sigma2)
    if df:
        pulse *= amps[:, None] * np.exp(1j * (phases[:, None] - 2 * np.pi * df * t))
    pulse *= np.exp(1j * (PHASE_MIX - 2 * np.pi * DF_MIX * t))
    count = np.floor(6 * widths + 0.5).astype(np.intp) + 2
    pulse[np.arange(m)[None, :] >= count[:, None]] = 0
    buf = np.zeros(N * SPACING, np.complex64)
    buf.reshape(N, SPACING)[:, :m] = pulse
    return buf[:length]


def model_cost(pulses):
    """Mean seconds for a pulse's model to compute its samples, or None."""
    if wavemint_reference is None:
        return None
    picks = pulses[:: len(pulses) // 20]
    return sum(wavemint_reference.model_seconds(wm.serialization(p), 1.0, 2000)
               for p in picks) / len(picks)


def main():
    rng = np.random.default_rng(2026)
    print(f"{N} distinct GaussianDRAG pulses (41-47 samples), += then mix; cold = fresh cache")
    print(f"{'pulses':>7} {'cold us/pulse':>14} {'numpy us/pulse':>15} {'numpy/cold':>11} "
          f"{'miss us':>8} {'samples us':>11} {'miss/samples':>13} {'max |diff|':>11}")
    for shaped in (False, True):
        env, pulses, params = sweep(rng, shaped)
        t_start, wave = wm.decode_envelope(env, wm.WaveCache(1.0))
        reference = numpy_sweep(params, len(wave))
        diff = float(np.abs(wave - reference).max())
        warm = wm.WaveCache(1.0)
        wm.decode_envelope(env, warm)
        best = [float("inf")] * 3
        for _ in range(5):
            for i, fn in enumerate((lambda: wm.decode_envelope(env, wm.WaveCache(1.0)),
                                    lambda: wm.decode_envelope(env, warm),
                                    lambda: numpy_sweep(params, len(wave)))):
                best[i] = min(best[i], best_of(fn, 1)[0])
        cold, hot, t_numpy = best
        miss = (cold - hot) / N
        samples = model_cost(pulses)
        shown = (f"{samples * 1e6:>11.2f} {miss / samples:>13.2f}" if samples
                 else f"{'-':>11} {'-':>13}")
        print(f"{'shaped' if shaped else 'plain':>7} {cold / N * 1e6:>14.2f} "
              f"{t_numpy / N * 1e6:>15.2f} {t_numpy / cold:>11.2f} {miss * 1e6:>8.2f} "
              f"{shown} {diff:>11.1e}")
    threads_figures(rng)


def threads_figures(rng):
    """The shaped cold sweep on one thread and on two, interleaved: it has
    fewer terms than a warm render needs for threads, but its cache samples
    to compute are enough work for them."""
    env, _, _ = sweep(rng, True)
    saved = os.environ.get("WAVEMINT_NUM_THREADS")
    best = {"1": float("inf"), "2": float("inf")}
    try:
        for _ in range(5):
            for k in best:
                os.environ["WAVEMINT_NUM_THREADS"] = k
                best[k] = min(best[k], best_of(lambda: wm.decode_envelope(env, wm.WaveCache(1.0)),
                                               1)[0])
    finally:
        if saved is None:
            os.environ.pop("WAVEMINT_NUM_THREADS", None)
        else:
            os.environ["WAVEMINT_NUM_THREADS"] = saved
    print(f"\nshaped cold sweep: 1 thread {best['1'] * 1e3:.2f} ms, 2 threads "
          f"{best['2'] * 1e3:.2f} ms: {best['1'] / best['2']:.2f}x faster on two")


if __name__ == "__main__":
    main()
