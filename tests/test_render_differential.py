"""Sums rendered by the flat path against a plain reference path.

The reference renders each term of a sum on its own through decode_envelope
(a non-sum envelope renders through the time functions of its nodes and one
lazy-array evaluation) and adds the terms in order with NumPy float32
arithmetic at the positions the sum's grid rule gives; windows are cut from
the whole rendering by a NumPy mirror of the cut and zero-padding rules.
Everything must agree bit for bit (np.array_equal), over random graphs of
every class, several resolutions and grid phases.

Also: a tiny serialized file whose 19 nested sums each hold the next one
twice over one long Rect (2^19 paths through 20 nodes) renders in a child
process; the time limit is a hang guard only."""
import re
import subprocess
import sys

import numpy as np
import pytest

import render_corpus as rc
import wavemint as wm
from wavemint_inspect import grid, write_tree
from helpers import env_sum, rect

def reference_sum(env, wc):
    """(start, samples) of a sum: its terms decoded one by one and added."""
    root = rc.parse(wm.serialization(env))
    assert root.cls == "EnvSum"
    dtype = np.complex64 if env.is_complex() else np.float32
    parts = []
    for term in root.children:
        t_env = rc.build(term)
        if dtype == np.complex64 and not t_env.is_complex():
            # a real term of a complex sum renders through its complex path
            t_env = t_env * (1 + 0j)
        start, wave = wm.decode_envelope(t_env, wc)
        parts.append((start, wave.astype(dtype)))
    t0, n = grid.sum_extent([s for s, _ in parts], [len(w) for _, w in parts], wc)
    out = np.zeros(n, dtype)
    for s, w in parts:
        k = grid.term_position(s, t0, wc)
        if 0 <= k < n and len(w):
            m = min(len(w), n - k)
            out[k:k + m] = w[:m] + out[k:k + m]
    return t0, out


def reference_cut(t0, samples, start, end, wc):
    """The window rules applied to a whole rendering."""
    s, offset, length = grid.decode_window(t0, len(samples), start, end, wc)
    out = np.zeros(length, samples.dtype)
    lo, hi = max(0, -offset), min(length, len(samples) - offset)
    out[lo:hi] = samples[lo + offset:hi + offset]
    return s, out


CASES = [case for case in rc.corpus(seed=31, trees_per_resolution=25)
         if rc.parse(wm.serialization(case[1])).cls == "EnvSum"]


@pytest.mark.parametrize("label, env, res, windows", CASES, ids=[c[0] for c in CASES])
def test_sum_matches_terms_rendered_one_by_one(label, env, res, windows):
    wc = wm.WaveCache(res)
    try:
        expected = reference_sum(env, wc)
    except RuntimeError as e:
        with pytest.raises(RuntimeError, match=re.escape(str(e))):
            wm.decode_envelope(env, wc)
        return
    t0, wave = wm.decode_envelope(env, wc)
    assert t0 == expected[0]
    assert wave.dtype == expected[1].dtype
    assert np.array_equal(wave, expected[1])
    for a, b in windows:
        try:
            cut = reference_cut(t0, wave, a, b, wc)
        except RuntimeError as e:
            with pytest.raises(RuntimeError, match=f"^{re.escape(str(e))}$"):
                wm.decode_envelope(env, wc, a, b)
            continue
        s, window = wm.decode_envelope(env, wc, a, b)
        assert s == cut[0]
        assert np.array_equal(window, cut[1]), (a, b)




@pytest.mark.parametrize("res", [1.0, 0.25, 0.3])
def test_window_of_a_long_train_is_the_cut_of_the_whole(res):
    rng = np.random.default_rng(5)
    n = 2000
    dt = np.sort(rng.uniform(0, 40 * n, n)) * res
    amp = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    g = wm.GaussianDRAG(10.0 * res, 3.0 * res, 1.0, 0.3, 0.02, 0.5)
    env = wm.mix(wm.align(g, dt, amp), -0.03, 1.2, False)
    wc = wm.WaveCache(res)
    t0, whole = wm.decode_envelope(env, wc)
    for a, b in [(dt[500], dt[520]), (dt[0] - 7.3, dt[3]), (dt[-3], dt[-1] + 100.0),
                 (dt[100] + 0.123, dt[100] + 0.124), (t0, t0 + len(whole) * res)]:
        s, window = wm.decode_envelope(env, wc, a, b)
        cut = reference_cut(t0, whole, a, b, wc)
        assert s == cut[0]
        assert np.array_equal(window, cut[1])


def nested_sum_file(depth, rect_length):
    """`depth` sums, each holding the next one twice, over one shared Rect."""
    node = rect(0.0, rect_length, 1.0)
    for _ in range(depth):
        node = env_sum(node, node)
    return write_tree(node)


def test_shared_nested_sums_render_once_per_shift():
    data = nested_sum_file(19, 1e7)
    assert len(data) == 352
    code = ("import sys, numpy as np, wavemint as wm\n"
            "env = wm.deserialization(sys.stdin.buffer.read())\n"
            "t0, wave = wm.decode_envelope(env, wm.WaveCache(1.0))\n"
            "_, rect = wm.decode_envelope(wm.Rect(0.0, 1e7, 1.0), wm.WaveCache(1.0))\n"
            "print(t0, len(wave), np.array_equal(wave, rect * np.float32(2.0**19)))\n")
    # Walking all 2^19 paths would take hours; the limit only guards against a hang.
    out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr.decode()[-2000:]
    t0, n, equal = out.stdout.split()
    assert float(t0) == 0.0 and int(n) == 10**7 + 2
    assert equal == b"True"


def test_shared_sum_under_different_shifts():
    x = rc.env_sum(rc.leaf(wm.Rect(0.3, 2.0, 1.0)), rc.leaf(wm.Gaussian(1.0, 0.5, 0.5)))
    tree = rc.env_sum(x, rc.shift(x, 1.0), rc.shift(x, 0.25), rc.real_prod(x, -2.0), x)
    env = rc.build(tree)
    wc = wm.WaveCache(0.5)
    t0, wave = wm.decode_envelope(env, wc)
    expected = reference_sum(env, wm.WaveCache(0.5))
    assert t0 == expected[0] and np.array_equal(wave, expected[1])
