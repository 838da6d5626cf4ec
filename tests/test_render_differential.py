"""The module's decode against independent reference renderings, bit for bit.

The reference is the test-only module wavemint_reference: it reads the same
serialized bytes with its own copy of the reader and renders them through the
nodes' own time functions (a sum root: its terms rendered node by node and
added in term order; any other root: its lazy array evaluated), cutting
windows from the whole rendering. Decoding renders through the render plan
instead, which shares renderings of a sub-sum reached at shifts that place
it alike, computes cache entries only where a window needs them and keeps
window indices; none of that may change a sample. Compared: start times and
samples by their bits (so -0.0 and +0.0 differ), dtypes, lengths and error
texts, for whole graphs (sums and single envelopes) and windows, on fresh
caches and on caches warmed by the same graph, over
- the random graphs of render_corpus (every class, nested and shared
  composites, sums under shifts, products and mixes);
- random graphs where one sub-sum is reached at shifts that differ by
  2**-30 ... 2**-50, or that straddle half-quantum and half-step boundaries
  of its leaves' starts, with mixes of either `dynamical` value above and
  below the shared sub-sum.

Also, with a second, plainer reference: sums against their terms decoded
one by one and added with NumPy at the positions the grid rules give, and
windows against a NumPy mirror of the cut; and a tiny serialized file whose
19 nested sums each hold the next one twice over one long Rect (2^19 paths
through 20 nodes), rendered in a child process with a hang guard only."""
import re
import subprocess
import sys

import numpy as np
import pytest

import render_corpus as rc
import wavemint as wm
import wavemint_reference as ref
from wavemint_inspect import grid, write_tree
from helpers import SHAPE_ARGS, env_sum, rect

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


# --- against the time functions (wavemint_reference) ------------------------------------


def outcome(render, *args):
    """(start, samples) of a render, or its error as "Class: text"."""
    try:
        result = render(*args)
    except (RuntimeError, ValueError) as e:
        return f"{type(e).__name__}: {e}"
    return result[0], np.array(result[1])


def assert_identical(got, want, what):
    """Same error text, or the same start time and samples bit for bit."""
    if isinstance(got, str) or isinstance(want, str):
        assert got == want, what
        return
    assert np.float64(got[0]).tobytes() == np.float64(want[0]).tobytes(), (what, got[0], want[0])
    assert got[1].dtype == want[1].dtype, what
    assert got[1].shape == want[1].shape, (what, got[1].shape, want[1].shape)
    bits = {np.dtype(np.float32): np.uint32, np.dtype(np.complex64): np.uint64}[want[1].dtype]
    differ = np.flatnonzero(got[1].view(bits) != want[1].view(bits))
    assert differ.size == 0, (
        f"{what}: {differ.size} of {want[1].size} samples differ, first at {differ[0]}: "
        f"{got[1][differ[0]]!r} instead of {want[1][differ[0]]!r}")


def check_against_reference(data, res, windows):
    """Decodes the graph of `data` whole and in windows, on a fresh cache, on
    the cache warmed by that render, and each window first on a fresh cache,
    against the reference rendering of the same bytes."""
    env = wm.deserialization(data)
    whole = outcome(ref.decode, data, res)
    wc = wm.WaveCache(res)
    assert_identical(outcome(wm.decode_envelope, env, wc), whole, "whole")
    for a, b in windows:
        want = outcome(ref.decode, data, res, a, b)
        assert_identical(outcome(wm.decode_envelope, env, wc, a, b), want, ("warm", a, b))
        fresh = wm.WaveCache(res)
        assert_identical(outcome(wm.decode_envelope, env, fresh, a, b), want, ("first", a, b))
        # and the whole rendering after that window is the one a fresh cache gives
        assert_identical(outcome(wm.decode_envelope, env, fresh), whole, ("after", a, b))
    # a second whole render reuses the cache entries and window indices
    assert_identical(outcome(wm.decode_envelope, env, wc), whole, "again")


CORPUS = rc.corpus(seed=31, trees_per_resolution=25)


@pytest.mark.parametrize("label, env, res, windows", CORPUS, ids=[c[0] for c in CORPUS])
def test_random_graphs_match_the_time_functions(label, env, res, windows):
    check_against_reference(wm.serialization(env), res, windows)


def every_shape_in(make):
    """make(shape) for an example of every shape class of the module."""
    shapes = [getattr(wm, name)(**args) for name, args in SHAPE_ARGS.items()]
    shapes += [wm.Custom(0.3, 0.7, np.float32([0.5, -1.0, 2.0])),
               wm.Custom(-1.1, 0.4, np.complex64([1 + 1j, -0.5, 2j]))]
    return [(type(s).__name__, wm.serialization(make(s))) for s in shapes]


SHAPE_GRAPHS = [
    (f"{name}-{form}", data)
    for form, make in [
        ("alone", lambda s: s),
        ("shifted and scaled", lambda s: (s >> 0.35) * -1.5),
        ("aligned", lambda s: wm.align(s, [0.0, 7.25, 13.5, 13.5], np.float32([1, -2, 0.5, 3]))),
        ("mixed train", lambda s: wm.mix(wm.align(s, [0.0, 9.3, 21.7]), 0.013, 0.4, False)),
        ("in a sum", lambda s: s + (s >> 2.5) + wm.Rect(1.0, 3.0, 0.25)),
    ]
    for name, data in every_shape_in(make)
]


@pytest.mark.parametrize("label, data", SHAPE_GRAPHS, ids=[g[0] for g in SHAPE_GRAPHS])
@pytest.mark.parametrize("res", [1.0, 0.3])
def test_every_shape_class_renders_as_the_time_functions(label, data, res):
    # Every shape of the module (helpers.SHAPE_ARGS has one of each), in the
    # forms the operators build, whole and in windows.
    env = wm.deserialization(data)
    a, b = env.start(), env.end()
    check_against_reference(data, res, [(a + 0.4 * (b - a), b - 1.1), (a - 3.0, a + 2.0)])


def random_df(rng):
    """A mixing frequency: small, or large enough that a shift of 2**-40
    changes the phase of a mix with dynamical False in float32."""
    return float(rng.uniform(-0.3, 0.3) if rng.random() < 0.5 else rng.uniform(-400.0, 400.0))


def random_mix(rng, node):
    return rc.env_mix(node, random_df(rng), float(rng.uniform(-3, 3)), bool(rng.integers(2)))


def random_sub_sum(rng, res, nested=True):
    """A sum of a plain leaf (first, so its start is the sum's reference
    point) and up to three more leaves, some under a mix (either dynamical
    value), a product or a shift; sometimes holding a nested sum itself at
    two shifts one tiny step apart."""
    terms = [rc.leaf(rc.random_leaf(rng))]
    for _ in range(int(rng.integers(0, 4))):
        node = rc.leaf(rc.random_leaf(rng))
        r = rng.random()
        if r < 0.4:
            node = random_mix(rng, node)
        elif r < 0.55:
            node = rc.real_prod(node, float(rng.uniform(-2, 2)))
        elif r < 0.65:
            node = rc.shift(node, float(rng.uniform(-3, 3)))
        terms.append(node)
    if nested and rng.random() < 0.4:
        inner = random_sub_sum(rng, res, nested=False)
        terms += [inner, rc.shift(inner, 2.0 ** -float(rng.integers(30, 51)))]
    return rc.env_sum(*terms)


def over_paths(rng, shared, shifts):
    """A sum reaching `shared` once per shift; some paths go on through a mix
    (either dynamical value), a complex product or another shift."""
    paths = []
    for s in shifts:
        node = rc.shift(shared, s)
        r = rng.random()
        if r < 0.3:
            node = random_mix(rng, node)
        elif r < 0.45:
            node = rc.complex_prod(node, complex(*rng.uniform(-2, 2, 2)))
        elif r < 0.55:
            node = rc.shift(node, float(rng.integers(-3, 4)) * 0.5)
        paths.append(node)
    if rng.random() < 0.5:
        paths.append(shared)
    rng.shuffle(paths)
    return rc.env_sum(*paths)


def tiny_shift_graph(rng, res):
    """A shared sub-sum reached at a base shift (zero, whole steps or any) and
    at that shift plus or minus 2**-30 ... 2**-50."""
    shared = random_sub_sum(rng, res)
    base = [0.0, float(rng.integers(-20, 20)) * res, float(rng.uniform(-20, 20))][rng.integers(3)]
    exps = rng.choice(np.arange(30, 51), size=int(rng.integers(2, 6)), replace=False)
    shifts = [base] + [base + float(rng.choice([-1.0, 1.0])) * 2.0 ** -float(e) for e in exps]
    return over_paths(rng, shared, shifts)


def ulps(x, k):
    """x moved by k units in the last place."""
    step = np.inf if k > 0 else -np.inf
    for _ in range(abs(k)):
        x = float(np.nextafter(x, step))
    return x


def boundary_graph(rng, res):
    """A shared sub-sum reached at shifts that bring its first leaf's start
    onto a half-quantum boundary (anywhere, or half a quantum before a grid
    point, where the grid index changes) or a half step, and at a few units
    in the last place and 2**-45 either side of that shift."""
    shared = random_sub_sum(rng, res)
    first = rc.build(shared.children[0]).start()
    k = float(rng.integers(-200, 200))
    target = [round(first) + (k + 0.5) * grid.QUANTUM, k * res - 0.5 * grid.QUANTUM,
              (k + 0.5) * res][rng.integers(3)]
    s = target - first
    shifts = {s, *(ulps(s, int(d)) for d in rng.choice([-4, -2, -1, 1, 2, 4], size=3)),
              s + 2.0 ** -45, s - 2.0 ** -45}
    return over_paths(rng, shared, sorted(shifts))


def half_step_windows(rng, env, res):
    """Windows whose edges lie half a step off the grid, and a unit in the
    last place either side of that."""
    s, e = env.start(), env.end()
    out = []
    for _ in range(2):
        a = (np.floor(float(rng.uniform(s, e)) / res) + 0.5) * res
        b = a + (float(rng.integers(1, 6)) + 0.5) * res
        k = int(rng.integers(-1, 2))
        out.append((ulps(a, k), ulps(b, -k)))
    return out


def placement_cases(make, seed, per_resolution):
    rng = np.random.default_rng(seed)
    out = []
    for res in rc.RESOLUTIONS:
        for i in range(per_resolution):
            tree = make(rng, res)
            data = write_tree(tree)
            env = wm.deserialization(data)
            windows = rc.random_windows(rng, env, res) + half_step_windows(rng, env, res)
            out.append((f"{make.__name__}-{res}-{i}", data, res, windows))
    return out


PLACEMENT_CASES = (placement_cases(tiny_shift_graph, 77, 30)
                   + placement_cases(boundary_graph, 78, 30))


@pytest.mark.parametrize("label, data, res, windows", PLACEMENT_CASES,
                         ids=[c[0] for c in PLACEMENT_CASES])
def test_shared_sums_at_nearly_equal_shifts_match_the_time_functions(label, data, res, windows):
    check_against_reference(data, res, windows)


def edge_sum(dynamical, res):
    """A Triangle starting at 0 (whose samples change with the quantum its
    start falls on), a Rect, and a Gaussian mixed at a high frequency, so that
    a shift of 2**-40 changes its phase when dynamical is False; a few dozen
    steps long."""
    mixed = rc.env_mix(rc.leaf(wm.Gaussian(10 * res, 2 * res, 0.5)), 250.37, 0.4, dynamical)
    return rc.env_sum(rc.leaf(wm.Triangle(0.0, 10 * res, 1.5, True)),
                      rc.leaf(wm.Rect(5 * res, 7 * res, 1.0)), mixed)


# Shifts of one shared sub-sum whose first leaf starts at 0 (a half quantum
# lies within two units in the last place of 0.5e-5 and -0.5e-5). Each entry: the
# shifts for a resolution, and whether those shifts place the sub-sum
# differently ("differ") or alike ("alike": unless the mix inside it has
# dynamical False; "either": not checked).
EDGE_SHIFTS = [
    ("tiny", lambda res: [0.0, 2.0 ** -30, -(2.0 ** -34), 2.0 ** -40, 2.0 ** -50], "alike"),
    ("half-quantum", lambda res: [ulps(0.5e-5, k) for k in (-2, -1, 0, 1, 2)], "differ"),
    ("half-quantum-negative", lambda res: [ulps(-0.5e-5, k) for k in (-2, -1, 0, 1, 2)],
     "differ"),
    ("before-grid-point", lambda res: [ulps(res - 0.5e-5, k) for k in (-2, -1, 0, 1, 2)],
     "differ"),
    ("half-step", lambda res: [ulps(0.5 * res, k) for k in (-1, 0, 1)] + [0.5 * res + 2.0 ** -45],
     "either"),
]


@pytest.mark.parametrize("dynamical", [True, False])
@pytest.mark.parametrize("outer_mix", [None, True, False])
@pytest.mark.parametrize("label, make_shifts, placed", EDGE_SHIFTS, ids=[e[0] for e in EDGE_SHIFTS])
@pytest.mark.parametrize("res", [0.3, 1e-5, 0.5])
def test_shared_sum_at_edge_shifts(res, label, make_shifts, placed, dynamical, outer_mix):
    """One sub-sum (with a mix of the given dynamical value inside) reached at
    each shift; with `outer_mix` every path goes through a mix of its own.
    The fixture is checked to show a fault: where the shifts place the
    sub-sum differently, the reference renderings of the paths differ, so
    a rendering shared between them would show."""
    shifts = make_shifts(res)
    shared = edge_sum(dynamical, res)
    paths = []
    for s in shifts:
        node = rc.shift(shared, s)
        if outer_mix is not None:
            node = rc.env_mix(node, -250.11, 1.1, outer_mix)
        paths.append(node)
    alone = {ref.decode(write_tree(p), res)[1].tobytes() for p in paths}
    # A mix over the shifted sub-sum counts its phase from the pulse's own
    # time (the shift lies below it), so only the mix inside sees tiny shifts.
    if placed == "differ" or (placed == "alike" and not dynamical):
        assert len(alone) > 1
    elif placed == "alike":
        assert len(alone) == 1
    data = write_tree(rc.env_sum(*paths, *paths[::-1]))
    env = wm.deserialization(data)
    s, e = env.start(), env.end()
    check_against_reference(data, res, [(s, e), (s + 10 * res, s + 13 * res), (e - res, e),
                                        (s + 0.5 * res, e - 1.5 * res)])


@pytest.mark.parametrize("res", [1.0, 0.25, 0.3])
def test_window_of_a_long_train_matches_the_time_functions(res):
    rng = np.random.default_rng(6)
    n = 300
    dt = np.sort(rng.uniform(0, 40 * n, n)) * res
    amp = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    g = wm.GaussianDRAG(10.0 * res, 3.0 * res, 1.0, 0.3, 0.02, 0.5)
    train = wm.mix(wm.align(g, dt, amp), -0.03, 1.2, False)
    env = train + (wm.mix(train, 0.01, 0.0, True) >> 0.5 * res) * 0.5
    windows = [(dt[50], dt[52]), (dt[0] - 7.3, dt[3]), (dt[-3], dt[-1] + 100.0),
               (dt[100] + 0.123, dt[100] + 0.124)]
    for label, e in (("train", train), ("sum", env)):
        check_against_reference(wm.serialization(e), res, windows)


NON_SUMS = [
    ("shape", wm.Gaussian(0.35, 1.2, -0.8)),
    ("shift", wm.Rect(0.1, 3.0, 1.0) >> 0.77),
    ("product", wm.Triangle(0.0, 4.0, 1.0, True) * (0.5 - 1.5j)),
    ("mix-dynamical", wm.mix(wm.GaussianDRAG(1.0, 2.0, 1.0, 0.3, 0.01, 0.2), 0.05, 0.3, True)),
    ("mix-static", wm.mix(wm.Flattop(0.3, 4.0, 1.0, 1.0, 1.0) >> 0.01, -0.02, 1.0, False)),
    ("custom-complex", wm.Custom(0.2, 0.7, (np.arange(9) - 4j).astype(np.complex64)) >> 1.3),
]


@pytest.mark.parametrize("label, env", NON_SUMS, ids=[c[0] for c in NON_SUMS])
@pytest.mark.parametrize("res", [1.0, 0.3, 0.07])
def test_single_envelopes_and_sums_nested_under_them(label, env, res):
    """A single envelope as the root, and under a shift, product and mix of a
    sum that holds it (a sum below the root renders into a buffer of its own)."""
    s, e = env.start(), env.end()
    windows = [(s, e), (s - 1.0, s + 2 * res), (e - res, e + 3.0), (s + 0.5, s + 0.5)]
    check_against_reference(wm.serialization(env), res, windows)
    inner = rc.env_sum(rc.leaf(env), rc.shift(rc.leaf(env), 0.5 * res))
    for tree in (rc.shift(inner, 0.25), rc.real_prod(inner, -1.5),
                 rc.env_mix(rc.complex_prod(inner, 1j), 0.02, 0.0, False)):
        check_against_reference(write_tree(tree), res, windows)


def test_work_counter_counts_a_render():
    """The reference module's plan_decode reports the work of the render it
    made (for the cost tests of other modules): a Rect of n samples computes
    and writes n samples, and a second render on the same cache computes none."""
    data = wm.serialization(wm.Rect(0.0, 98.0, 1.0))
    cache = ref.Cache(1.0)
    t0, wave, work = cache.plan_decode(data)
    assert (t0, len(wave)) == (0.0, 100)
    assert work["samples_computed"] == 100 and work["samples_accumulated"] == 100
    _, again, work2 = cache.plan_decode(data)
    assert work2["samples_computed"] == 0 and work2["samples_accumulated"] == 100
    assert np.array_equal(wave, again)
    assert set(ref.render_work()) == {"samples_computed", "samples_accumulated", "nodes_visited"}
