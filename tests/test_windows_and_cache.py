"""Decode windows and what they leave in a WaveCache.

A window renders only the terms that reach it, yet every cache entry is
fixed (its sample count and what it is computed from) by the first rendering
of its key in term order, exactly as a whole render would fix it. So after
any window, every later render on that cache gives what it would give after
a whole render. Keys within half a quantum of each other make that visible:
they share an entry, and the first rendering decides its sample count.

Sequences of windows and whole renders on one cache are compared with
wavemint_reference replaying the same sequence on its own cache (its
windows are cut from whole renderings through the time functions), bit for
bit, together with the caches' reprs. Also: windows of one sum on two caches
in turn, windows of many sums on one cache (each keeps its index), sums that grow by
`+=` or share their terms with another sum after a window, windows of runs
(align, mix) mixed with node terms, and the window errors, which must not
change once a sum has a window index."""
import numpy as np
import pytest

import render_corpus as rc
import wavemint as wm
import wavemint_reference as ref
from wavemint_inspect import write_tree


def bits(result):
    t0, wave = result[0], np.asarray(result[1])
    return np.float64(t0).tobytes(), wave.dtype.str, wave.tobytes()


def outcome(render, *args):
    try:
        return bits(render(*args))
    except (RuntimeError, ValueError) as e:
        return f"{type(e).__name__}: {e}"


# --- keys within half a quantum --------------------------------------------------------

# Rect lengths 2.499996 and 2.500004 quantize to one key (250000 quanta); on
# a grid of 1 the first renders 4 samples and the second 5, so whichever is
# rendered first into a cache decides for both.
EARLY = wm.Rect(0.0, 2.499996, 1.0)
LATE = wm.Rect(10.0, 2.500004, 0.5)


def test_quantum_close_lengths_share_the_first_rendering():
    assert len(wm.decode_envelope(LATE, wm.WaveCache(1.0))[1]) == 5
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(EARLY, wc)
    assert len(wm.decode_envelope(LATE, wc)[1]) == 4


# Windows of EARLY + LATE: over the late term only, the early one only, the
# gap between them, both, and one sample of each.
WINDOWS = [(10.0, 16.0), (0.0, 3.0), (4.0, 9.0), (-2.0, 20.0), (11.0, 12.0), (1.0, 2.0)]


@pytest.mark.parametrize("window", WINDOWS, ids=[f"{a}-{b}" for a, b in WINDOWS])
def test_window_first_leaves_the_cache_as_a_whole_render_would(window):
    """A window of the sum first, then the whole sum and each term alone, on a
    fresh cache: the same as the whole sum first, and the same cache."""
    s = EARLY + LATE
    whole_first = wm.WaveCache(1.0)
    expected = [bits(wm.decode_envelope(s, whole_first))]
    expected.append(bits(wm.decode_envelope(s, whole_first, *window)))
    expected += [bits(wm.decode_envelope(e, whole_first)) for e in (s, LATE, EARLY)]

    window_first = wm.WaveCache(1.0)
    got = [bits(wm.decode_envelope(s, window_first, *window))]
    got.insert(0, bits(wm.decode_envelope(s, window_first)))
    got += [bits(wm.decode_envelope(e, window_first)) for e in (s, LATE, EARLY)]
    assert got == expected
    assert len(np.frombuffer(got[3][2], np.float32)) == 4  # LATE took EARLY's count
    assert repr(window_first) == repr(whole_first)


@pytest.mark.parametrize("window", WINDOWS, ids=[f"{a}-{b}" for a, b in WINDOWS])
def test_window_first_then_the_late_term_alone(window):
    """Only a window of the sum has been rendered when the late term is
    rendered alone: it takes the count the sum's first term fixed."""
    s = EARLY + LATE
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(s, wc, *window)
    t0, wave = wm.decode_envelope(LATE, wc)
    assert (t0, len(wave)) == (10.0, 4)
    replay = ref.Cache(1.0)
    replay.decode(wm.serialization(s), *window)
    assert bits((t0, wave)) == bits(replay.decode(wm.serialization(LATE)))


def quantum_close_leaf(rng, res, base_len):
    """A Rect, Triangle, Flattop or mixed Rect whose length is within a
    quantum of `base_len` (a half step off the grid), at a grid-phase-0 start."""
    tlen = base_len + float(rng.choice([-4e-6, -1e-6, 0.0, 2e-6, 4e-6]))
    t0 = float(rng.integers(-30, 30)) * res
    kind = rng.integers(4)
    if kind == 0:
        return rc.leaf(wm.Rect(t0, tlen, float(rng.uniform(-2, 2))))
    if kind == 1:
        return rc.leaf(wm.Triangle(t0, tlen, float(rng.uniform(-2, 2)), bool(rng.integers(2))))
    if kind == 2:
        return rc.leaf(wm.Flattop(t0, tlen + 2 * res, 0.5 * res, 0.5 * res, 1.0))
    # a MixExp spanning a quantum-close length: its phasor table key is shared too
    return rc.env_mix(rc.leaf(wm.Rect(t0, tlen, 1.0)), 0.013, 0.2, bool(rng.integers(2)))


def quantum_close_sums(rng, res, count):
    """Sums (some nested under shifts and products) of leaves whose keys lie
    within a quantum of each other, plus a random tree now and then."""
    base_len = (float(rng.integers(2, 8)) + 0.5) * res
    out = []
    for _ in range(count):
        terms = [quantum_close_leaf(rng, res, base_len) for _ in range(int(rng.integers(1, 5)))]
        if rng.random() < 0.3:
            terms.append(rc.random_tree(rng, res))
        tree = rc.env_sum(*terms)
        if rng.random() < 0.3:
            tree = rc.env_sum(rc.shift(tree, float(rng.integers(-5, 5)) * res),
                              rc.real_prod(tree, -0.5), quantum_close_leaf(rng, res, base_len))
        out.append(write_tree(tree))
    return out


def sequence_case(seed, res):
    rng = np.random.default_rng(seed)
    graphs = quantum_close_sums(rng, res, 4)
    envs = [wm.deserialization(d) for d in graphs]
    steps = []
    for _ in range(14):
        i = int(rng.integers(len(graphs)))
        if rng.random() < 0.25:
            steps.append((i, None))
            continue
        s, e = envs[i].start(), envs[i].end()
        a = float(rng.uniform(s - 3 * res, e))
        b = a + float(rng.uniform(0.0, e - s + 3 * res))
        if rng.random() < 0.5:
            a, b = round(a / res) * res, round(b / res) * res
        steps.append((i, (a, b)))
    return graphs, envs, steps


SEQUENCES = [(seed, res) for res in (1.0, 0.5, 0.3, 0.07) for seed in range(12)]


@pytest.mark.parametrize("seed, res", SEQUENCES, ids=[f"{r}-{s}" for s, r in SEQUENCES])
def test_window_sequences_match_the_reference_replay(seed, res):
    """Windows and whole renders of four sums over quantum-close keys, in a
    random order on one cache: each result and the final cache as the
    reference gives them replaying the same order on its own cache."""
    graphs, envs, steps = sequence_case(seed * 101 + int(res * 100), res)
    wc, replay = wm.WaveCache(res), ref.Cache(res)
    for i, window in steps:
        args = () if window is None else window
        got = outcome(wm.decode_envelope, envs[i], wc, *args)
        want = outcome(replay.decode, graphs[i], *args)
        assert got == want, (i, window)
    assert repr(wc) == repr(replay)


# --- window indices ---------------------------------------------------------------------


def long_train(res, n=200, seed=3):
    rng = np.random.default_rng(seed)
    dt = np.sort(rng.uniform(0.0, 30.0 * n, n)) * res
    amp = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    g = wm.GaussianDRAG(0.0, 3.0 * res, 1.0, 0.2, 0.01, 0.3)
    return wm.mix(wm.align(g, dt, amp), 0.02, 0.5, False), dt


def window_list(env, res, rng, count=12):
    s, e = env.start(), env.end()
    out = []
    for _ in range(count):
        a = float(rng.uniform(s - 5 * res, e))
        out.append((a, a + float(rng.uniform(0, 40 * res))))
    return out


def test_windows_on_two_caches_in_turn():
    """One sum, windows alternating between caches of two resolutions (and a
    third cache of the first resolution): every window as the reference
    cuts it from a whole render on a cache of its own resolution."""
    train, dt = long_train(1.0)
    env = train + (wm.Rect(dt[10], 50.0, 0.5) >> 0.3)
    data = wm.serialization(env)
    caches = [(wm.WaveCache(1.0), 1.0), (wm.WaveCache(0.3), 0.3), (wm.WaveCache(1.0), 1.0)]
    rng = np.random.default_rng(8)
    for k, (a, b) in enumerate(window_list(env, 1.0, rng, 30)):
        wc, res = caches[k % 3]
        assert outcome(wm.decode_envelope, env, wc, a, b) == outcome(ref.decode, data, res, a, b)
    for wc, res in caches:
        assert outcome(wm.decode_envelope, env, wc) == outcome(ref.decode, data, res)


def planned_nodes(cache, graph, a, b):
    """Graph nodes (a run's term counting once per level) that one window
    of `graph` on `cache` plans, through the test-only module's render."""
    try:
        return cache.plan_decode(graph, a, b)[2]["nodes_visited"]
    except (RuntimeError, ValueError):
        return 0


def test_windows_of_many_sums_on_one_cache_stay_cheap():
    """Forty sums windowed in turn on one cache, then each again: every
    window right, and every later window of a sum plans only the terms
    that reach it, however many sums took windows on that cache."""
    res = 0.5
    rng = np.random.default_rng(4)
    sums = []
    for i in range(40):
        train, _ = long_train(res, n=200, seed=i)
        sums.append(train + wm.Gaussian(float(i), 1.0, 1.0))
    windows = [window_list(s, res, rng, 3) for s in sums]
    graphs = [ref.Graph(wm.serialization(s)) for s in sums]
    wc, counted = wm.WaveCache(res), ref.Cache(res)
    whole = planned_nodes(ref.Cache(res), graphs[0], -1e6, 1e6)  # every term, once
    for again in (False, True):
        for s, g, ws in zip(sums, graphs, windows):
            data = wm.serialization(s)
            for a, b in ws:
                assert outcome(wm.decode_envelope, s, wc, a, b) == \
                    outcome(ref.decode, data, res, a, b)
                if again:
                    assert planned_nodes(counted, g, a, b) < whole / 20
                else:
                    planned_nodes(counted, g, a, b)


@pytest.mark.parametrize("grow", ["term", "sum", "itself", "run"])
def test_sum_grown_after_a_window(grow):
    """A window keeps an index of the sum's terms; the sum then grows in
    place. Later windows and the whole render include the new terms."""
    res = 1.0
    train, dt = long_train(res, n=60)
    s = train + wm.Rect(dt[5], 20.0, 1.0)
    wc = wm.WaveCache(res)
    a, b = float(dt[20]), float(dt[40])
    wm.decode_envelope(s, wc, a, b)
    extra = {"term": wm.Gaussian(float(dt[30]), 4.0, 2.0),
             "sum": wm.Rect(float(dt[25]), 30.0, 0.5) + (wm.Triangle(dt[35], 9.0, 1.0, True) >> 0.5),
             "itself": s,
             "run": wm.align(wm.Rect(0.0, 3.0, 1.0), np.ascontiguousarray(dt[18:45:3]) + 0.25)}[grow]
    s += extra
    data = wm.serialization(s)
    for window in [(a, b), (a - 7.0, b + 13.0), (float(dt[30]) - 1.0, float(dt[30]) + 9.0)]:
        assert outcome(wm.decode_envelope, s, wc, *window) == outcome(ref.decode, data, res, *window)
    assert outcome(wm.decode_envelope, s, wc) == outcome(ref.decode, data, res)


def test_sums_sharing_a_term_list_after_windows():
    """`t = s + x` shares s's terms; windows of s before and after, and of t,
    each see their own terms only."""
    res = 0.5
    train, dt = long_train(res, n=50)
    s = train + wm.Rect(float(dt[3]), 10.0, 1.0)
    wc = wm.WaveCache(res)
    window = (float(dt[10]), float(dt[30]))
    before = outcome(wm.decode_envelope, s, wc, *window)
    t = s + wm.Gaussian(float(dt[20]), 3.0, 5.0)
    u = s + wm.Gaussian(float(dt[22]), 3.0, -5.0)
    for env in (s, t, u, s):
        assert outcome(wm.decode_envelope, env, wc, *window) == \
            outcome(ref.decode, wm.serialization(env), res, *window)
    assert outcome(wm.decode_envelope, s, wc, *window) == before


def runs_and_nodes(res):
    rng = np.random.default_rng(12)
    n = 80
    dt = np.sort(rng.uniform(0.0, 25.0 * n, n)) * res
    g = wm.Gaussian(0.0, 2.0 * res, 1.0)
    r = wm.Rect(0.0, 5.0 * res, 0.5)
    a = wm.align(g, dt, rng.uniform(-1, 1, n).astype(np.float32))
    m = wm.mix(a, 0.03, 0.1, True)
    out = {
        "align": a,
        "mix": m,
        "runs and nodes": (g >> float(dt[7]) + 0.1) + m + (r >> float(dt[40])) + a * 2.0,
        "product of a run": (m >> 1.5 * res) * (0.5 - 1j),
        "mix of a mix": wm.mix(m, -0.01, 0.7, False) + (r >> float(dt[60])),
        "align of a sum": wm.align(g + (r >> 3.0 * res), np.ascontiguousarray(dt[::7])),
    }
    k = int(np.argmax(np.diff(dt[:70])))  # the widest gap: a block edge fits there
    mid = float(dt[k] + dt[k + 1]) / 2
    blocks = wm.split(a + (r >> float(dt[75])), [-100.0, mid], [mid, float(dt[-1]) + 100.0])
    out["split block"] = blocks[1]
    return out


@pytest.mark.parametrize("res", [1.0, 0.3])
@pytest.mark.parametrize("label", list(runs_and_nodes(1.0)))
def test_windows_of_runs_and_node_terms(label, res):
    env = runs_and_nodes(res)[label]
    data = wm.serialization(env)
    rng = np.random.default_rng(len(label))
    windows = window_list(env, res, rng, 10) + [(env.start(), env.end())]
    wc, replay = wm.WaveCache(res), ref.Cache(res)
    for a, b in windows:
        assert outcome(wm.decode_envelope, env, wc, a, b) == outcome(replay.decode, data, a, b)
    assert outcome(wm.decode_envelope, env, wc) == outcome(replay.decode, data)
    assert repr(wc) == repr(replay)


# --- window errors ----------------------------------------------------------------------

def window_errors(env):
    s, e = env.start(), env.end()
    return [(e + 5.0, e + 9.0), (s - 9.0, s - 5.0), (s + 3.0, s + 1.0), (e + 9.0, s - 9.0),
            (float("nan"), e), (s, float("inf")), (-float("inf"), e), (1e300, 2e300),
            (s + 2.0, s + 2.0), (s + 2.0, s + 1.9999)]


@pytest.mark.parametrize("label", ["sum", "train", "leaf"])
def test_window_errors_are_the_same_with_and_without_a_window_index(label):
    """Each error (and each empty window) as the reference cut gives it: on a
    fresh cache, and again once the sum has a window index on that cache."""
    train, dt = long_train(1.0, n=30)
    env = {"sum": train + wm.Rect(float(dt[0]) - 20.0, 4.0, 1.0), "train": train,
           "leaf": wm.Rect(3.3, 7.0, 1.0)}[label]
    data = wm.serialization(env)
    for bad in window_errors(env):
        want = outcome(ref.decode, data, 1.0, *bad)
        assert outcome(wm.decode_envelope, env, wm.WaveCache(1.0), *bad) == want, bad
        wc = wm.WaveCache(1.0)
        wm.decode_envelope(env, wc, env.start() + 1.0, env.start() + 5.0)
        assert outcome(wm.decode_envelope, env, wc, *bad) == want, bad
        assert outcome(wm.decode_envelope, env, wc, *bad) == want, bad
