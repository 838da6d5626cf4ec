"""Rendering long sums of mixed GaussianDRAG pulses.

A pulse train of N pulses (41 samples each, starts on four grid phases,
about 60 grid steps apart on average, random complex64 amplitudes) is built
with align, mixed by one frequency offset with mix, and rendered with
decode_envelope on a warm cache. It is compared with

  floor     NumPy zero-filling a buffer of the train's length (np.zeros) and
            adding the same number of complex64 samples into it contiguously:
            the cost of just moving the samples;
  add.at    the same samples added at the pulses' positions with np.add.at
            (the cheapest general NumPy way to add overlapping pulses,
            shown beside the floor; it is not the floor);
  numpy     a naive vectorised NumPy implementation that recomputes every
            pulse's samples with np.exp and adds them with np.add.at;
  loop      a per-pulse Python loop computing each pulse with NumPy and
            adding it into the buffer, as pulse libraries commonly do (timed
            on at most 10^4 pulses and scaled to N: it is linear in N).

Then the whole pipeline, building the train and rendering it with a fresh
cache, against what an expert writes by hand in NumPy for 10^5 pulses: the
pulse (times both carriers over its own samples) computed once per grid
phase, one complex factor per pulse (amp * exp(1j*(phase - 2*pi*df*t_k))),
and their products written
  block     into a zero buffer reshaped to N x 60, for a regular train whose
            pulses start every 60 grid steps on the grid (no overlaps), or
  add.at    with np.add.at, for the irregular train above.

Then: a window over 1% of the 10^5-pulse train against the full render, and
a 352-byte serialized graph of 19 nested sums, each holding the next one
twice, over one shared Rect (2^19 paths through 20 nodes), rendered in a
child process with a time limit.

Printed are ratios against baselines measured in the same run; times are
the best of several runs. Run standalone with
`.venv/bin/python bench/bench_render.py`.
"""
import math
import os
import subprocess
import sys
import time

import numpy as np

import wavemint as wm
from timing import best_of
from wavemint_inspect import Record, write_tree

RESOLUTION = 1.0
W = 6.5                 # 6 * W = 39 grid steps, so each pulse renders 41 samples
COEF, DF_DRAG, PHASE_DRAG = 0.3, 0.013, 0.4
DF_MIX, PHASE_MIX = -0.071, 1.1
SIZES = (10**3, 10**4, 10**5)
SPACING = 60            # mean distance between pulse starts, in grid steps


def make_train(n, rng, mixed=True):
    starts = np.sort(rng.integers(0, SPACING * n, n)).astype(np.float64)
    starts += rng.integers(0, 4, n) * 0.25          # four grid phases
    amps = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    pulse = wm.GaussianDRAG(3 * W, W, 1.0, COEF, DF_DRAG, PHASE_DRAG)  # starts at 0
    env = wm.align(pulse, starts, amps)
    if mixed:
        env = wm.mix(env, DF_MIX, PHASE_MIX, True)
    return starts, amps, env


def pulse_count():
    return math.floor(6 * W / RESOLUTION + 0.5) + 2


def numpy_render(starts, amps, t_first, length):
    """The whole train recomputed with np.exp (float64), added into a buffer."""
    m = pulse_count()
    j = np.arange(m)
    first = np.floor(starts)
    t = first[:, None] + j[None, :] * RESOLUTION            # absolute sample times
    sigma = W / math.sqrt(8 * math.log(2.0))
    u = t - (starts[:, None] + 3 * W)                        # time from each centre
    g = np.exp(-0.5 * u * u / (sigma * sigma))
    drag = g * (1 - 1j * COEF * u / (sigma * sigma))
    carrier = np.exp(1j * (PHASE_DRAG - 2 * np.pi * DF_DRAG * t))
    mixer = np.exp(1j * (PHASE_MIX - 2 * np.pi * DF_MIX * t))
    samples = (amps[:, None] * drag * carrier * mixer).astype(np.complex64)
    index = ((first - t_first).astype(np.int64)[:, None] + j[None, :]).ravel()
    buf = np.zeros(length, np.complex64)
    np.add.at(buf, index, samples.ravel())
    return buf


def loop_render(starts, amps, t_first, length):
    """The train pulse by pulse: each one computed with NumPy and added in."""
    m = pulse_count()
    j = np.arange(m) * RESOLUTION
    sigma2 = (W / math.sqrt(8 * math.log(2.0))) ** 2
    buf = np.zeros(length, np.complex64)
    for s, a in zip(starts, amps):
        first = math.floor(s)
        t = first + j
        u = t - (s + 3 * W)
        g = np.exp(-0.5 * u * u / sigma2)
        pulse = a * g * (1 - 1j * COEF * u / sigma2) * np.exp(
            1j * (PHASE_DRAG - 2 * np.pi * DF_DRAG * t)) * np.exp(
            1j * (PHASE_MIX - 2 * np.pi * DF_MIX * t))
        k = int(first - t_first)
        buf[k:k + m] += pulse.astype(np.complex64)
    return buf


LOOP_PULSES = 10**4


def expert_table(frac):
    """The pulse over its own samples, starting `frac` of a step after its
    first grid point, times both carriers counted from that grid point."""
    j = np.arange(pulse_count()) * RESOLUTION
    sigma2 = (W / math.sqrt(8 * math.log(2.0))) ** 2
    u = j - frac - 3 * W
    g = np.exp(-0.5 * u * u / sigma2)
    return (g * (1 - 1j * COEF * u / sigma2)
            * np.exp(-2j * np.pi * (DF_DRAG + DF_MIX) * j)).astype(np.complex64)


def expert_factors(amps, first):
    """One factor per pulse: its amplitude times both carriers' phases at its
    first grid point."""
    return (amps * np.exp(1j * (PHASE_DRAG + PHASE_MIX
                                - 2 * np.pi * (DF_DRAG + DF_MIX) * first))).astype(np.complex64)


def expert_block(starts, amps):
    """Regular train (starts on the grid, SPACING apart): one block write."""
    n, m = len(starts), pulse_count()
    first = np.floor(starts)
    buf = np.zeros(n * SPACING, np.complex64)
    np.multiply(expert_factors(amps, first)[:, None], expert_table(0.0)[None, :],
                out=buf.reshape(n, SPACING)[:, :m])
    return buf[:int(first[-1] - first[0]) + m]


def expert_add_at(starts, amps):
    """Irregular train (four grid phases): products added with np.add.at."""
    m = pulse_count()
    first = np.floor(starts)
    phase = ((starts - first) * 4).astype(np.intp)
    tables = np.stack([expert_table(p / 4) for p in range(4)])
    samples = expert_factors(amps, first)[:, None] * tables[phase]
    t0 = first.min()
    length = int(first.max() - t0) + m
    index = ((first - t0).astype(np.intp)[:, None] + np.arange(m)[None, :]).ravel()
    buf = np.zeros(length, np.complex64)
    np.add.at(buf, index, samples.ravel())
    return buf


def pipeline(starts, amps):
    """wavemint end to end: align, mix, render with a fresh cache."""
    pulse = wm.GaussianDRAG(3 * W, W, 1.0, COEF, DF_DRAG, PHASE_DRAG)
    env = wm.mix(wm.align(pulse, starts, amps), DF_MIX, PHASE_MIX, True)
    return wm.decode_envelope(env, wm.WaveCache(RESOLUTION))[1]


def compare_with_expert(rng, n=10**5):
    amps = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    regular = np.arange(n) * float(SPACING)
    irregular = make_train(n, rng, mixed=False)[0]
    print(f"build + render of {n} mixed pulses against an expert's NumPy "
          f"(best of interleaved runs):")
    print(f"{'train':>10} {'expert':>8} {'wavemint ms':>12} {'expert ms':>10} "
          f"{'expert/wavemint':>16} {'max |diff|':>11}")
    for name, starts, expert in (("regular", regular, expert_block),
                                 ("irregular", irregular, expert_add_at)):
        ours, theirs = pipeline(starts, amps), expert(starts, amps)
        diff = float(np.abs(ours - theirs).max()) if len(ours) == len(theirs) else float("nan")
        t_ours, t_expert = best_interleaved(
            [lambda: pipeline(starts, amps), lambda: expert(starts, amps)], 9)
        print(f"{name:>10} {expert.__name__.removeprefix('expert_'):>8} {t_ours * 1e3:>12.2f} "
              f"{t_expert * 1e3:>10.2f} {t_expert / t_ours:>16.2f} {diff:>11.1e}")


def best_interleaved(fns, repeats):
    """Best time of each function, running them in turn `repeats` times."""
    best = [float("inf")] * len(fns)
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            t, _ = best_of(fn, 1)
            best[i] = min(best[i], t)
    return best


def nested_sum_file(depth=19, rect_length=1e5):
    """Bytes of `depth` sums, each holding the next one twice, over one Rect."""
    node = Record("Rect", dict(t0=0.0, tlen=rect_length, amp=1.0))
    for _ in range(depth):
        node = Record("EnvSum", children=[node, node])
    return write_tree(node)


def time_nested_file(limit=120.0):
    data = nested_sum_file()
    code = ("import sys, time, wavemint as wm\n"
            "env = wm.deserialization(sys.stdin.buffer.read())\n"
            "t = time.perf_counter()\n"
            "wm.decode_envelope(env, wm.WaveCache(1.0))\n"
            "print(time.perf_counter() - t)\n")
    try:
        out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True,
                             timeout=limit, check=True)
    except subprocess.TimeoutExpired:
        return len(data), None
    return len(data), float(out.stdout)


def main():
    rng = np.random.default_rng(12345)
    m = pulse_count()
    print(f"pulse: GaussianDRAG, {m} samples, 4 grid phases; resolution {RESOLUTION}; "
          f"render threads: {os.environ.get('WAVEMINT_NUM_THREADS', 'every CPU (default)')}")
    print(f"{'N':>8} {'samples':>10} {'render ms':>10} {'no-mix ms':>10} {'floor ms':>9} "
          f"{'add.at ms':>10} {'render/floor':>13} {'no-mix/floor':>13} {'add.at/floor':>13} "
          f"{'ns/term':>8} {'numpy/render':>13} {'loop/render':>12} {'max |err|':>10}")
    for n in SIZES:
        state = rng.bit_generator.state
        starts, amps, env = make_train(n, rng)
        rng.bit_generator.state = state
        _, _, plain = make_train(n, rng, mixed=False)
        wc = wm.WaveCache(RESOLUTION)
        t0, wave = wm.decode_envelope(env, wc)  # warms the cache
        wm.decode_envelope(plain, wc)
        length = len(wave)
        repeat = 7 if n < 10**5 else 5


        count = n * m
        values = (rng.standard_normal(count) + 1j * rng.standard_normal(count)).astype(np.complex64)
        if count > length:
            raise SystemExit("train shorter than its samples")

        def floor():
            buf = np.zeros(length, np.complex64)
            buf[:count] += values
            return buf

        index = ((np.floor(starts) - t0).astype(np.int64)[:, None] + np.arange(m)[None, :]).ravel()

        def add_at():
            buf = np.zeros(length, np.complex64)
            np.add.at(buf, index, values)
            return buf

        # Interleaved, so that the load of a shared machine hits all alike.
        t_render, t_plain, t_floor, t_add_at = best_interleaved(
            [lambda: wm.decode_envelope(env, wc), lambda: wm.decode_envelope(plain, wc), floor,
             add_at], repeat)
        t_numpy, ref = best_of(lambda: numpy_render(starts, amps, t0, length), 3)
        k = min(n, LOOP_PULSES)
        t_loop, _ = best_of(lambda: loop_render(starts[:k], amps[:k], t0, length), 1)
        t_loop *= n / k
        err = float(np.abs(wave - ref).max())
        print(f"{n:>8} {count:>10} {t_render * 1e3:>10.3f} {t_plain * 1e3:>10.3f} "
              f"{t_floor * 1e3:>9.3f} {t_add_at * 1e3:>10.3f} {t_render / t_floor:>13.2f} "
              f"{t_plain / t_floor:>13.2f} {t_add_at / t_floor:>13.2f} {t_render / n * 1e9:>8.0f} "
              f"{t_numpy / t_render:>13.1f} {t_loop / t_render:>12.0f} {err:>10.2e}")

    compare_with_expert(rng)

    # A window over 1% of the longest train, in its middle.
    start, end = env.start(), env.end()
    a = math.floor(start + 0.495 * (end - start))
    b = a + math.floor(0.01 * (end - start))
    wm.decode_envelope(env, wc, a, b)  # the first window of a sum walks all its terms once
    t_full, t_window = best_interleaved(
        [lambda: wm.decode_envelope(env, wc), lambda: wm.decode_envelope(env, wc, a, b)], 7)
    print(f"window over 1% of {SIZES[-1]} mixed pulses: {t_window * 1e3:.3f} ms, full render "
          f"{t_full * 1e3:.3f} ms, window/full {t_window / t_full:.4f}")

    size, seconds = time_nested_file()
    shown = f"{seconds:.3f} s" if seconds is not None else "over the 120 s limit"
    print(f"{size}-byte file of 19 nested sums over one Rect of 1e5 samples (2^19 paths): "
          f"render {shown}")


if __name__ == "__main__":
    main()
