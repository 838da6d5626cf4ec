"""Pulse trains held as runs, and sums that share their term lists.

align and mix build a train's terms in bulk and hold them as columns (a run);
the same train built one term at a time with `>>` and `*` is held as heap
nodes. Both are one graph: node identity shows in the serialized bytes (a
node reached twice is written once), so the twins must give the same bytes,
pickles, reprs, bounds and samples, and so must everything built from them
by mix, align, `*`, `>>`, `+`, `+=`, split and copy, alone or with node terms
beside them. The samples are also checked against wavemint_reference.

Sums share term lists: `a + b` reuses a's list, `+=` appends in place, and
a sum never sees what another sum appended. Copies unfold composites as
defined (leaves copied once and shared, composites copied once per path, a
new MixExp for every mix), whatever runs the source holds. `sum(list)` of
10**5 envelopes runs in a child process whose timeout is a hang guard.
"""
import pickle

import numpy as np
import pytest

import helpers
import wavemint as wm
import wavemint_reference as ref
from wavemint_inspect import read_records


def train_twins(seed, n, amps):
    """(run-held, node-held) twins of one train of n >= 2 pulses (Python builds
    no sum of one node term)."""
    rng = np.random.default_rng(seed)
    g = [wm.GaussianDRAG(0.0, 3.0, 1.0, 0.3, 0.01, 0.2), wm.Gaussian(0.2, 1.5, 0.8),
         wm.Rect(0.0, 4.0, 0.5)][seed % 3]
    dt = np.sort(rng.uniform(0.0, 25.0 * n, n))
    if seed % 2:
        dt = np.round(dt)
    if amps == "none":
        return wm.align(g, dt), sum(g >> float(t) for t in dt)
    if amps == "real":
        a = rng.uniform(-2, 2, n).astype(np.float32)
        return wm.align(g, dt, a), sum((g >> float(t)) * float(x) for t, x in zip(dt, a))
    z = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    return wm.align(g, dt, z), sum((g >> float(t)) * complex(x) for t, x in zip(dt, z))


R = wm.Rect(1.0, 6.0, 0.75)
G = wm.Gaussian(3.0, 1.0, -1.25)


def grown(e):
    s = e + (G >> 2.0)
    s += s
    return s


def split_blocks(e):
    s, t = e.start(), e.end()
    try:
        return wm.split(e, [s - 10.0, t + 10.0], [t + 10.0, t + 20.0])
    except RuntimeError as err:
        return str(err)


# Operations applied to both twins; each gives an envelope, a list of them or
# an error text.
OPERATIONS = {
    "itself": lambda e: e,
    "mix": lambda e: wm.mix(e, 0.0137, 0.3, True),
    "mix-static": lambda e: wm.mix(e, -0.02, 1.1, False),
    "mix-of-mix": lambda e: wm.mix(wm.mix(e, 0.01, 0.0, True), 0.05, -0.4, False),
    "times-real": lambda e: e * 2.0,
    "times-complex": lambda e: e * (1 - 2j),
    "shifted": lambda e: e >> 1.5,
    "shifted-times": lambda e: (wm.mix(e, 0.01, 0.2, False) >> 0.5) * 3.0,
    "align": lambda e: wm.align(e, [0.0, 3.0]),
    "align-real": lambda e: wm.align(e, [0.0, 3.0], np.array([1.0, -0.5], np.float32)),
    "align-complex": lambda e: wm.align(e, [1.0, 2.5], np.array([0.5j, 2], np.complex64)),
    "e+e": lambda e: e + e,
    "e+mix(e)": lambda e: e + wm.mix(e, 0.02, 0.0, True),
    "e+e*2": lambda e: e + e * 2.0,
    "e+(e>>1)": lambda e: e + (e >> 1.0),
    "with-nodes": lambda e: (G >> 3.0) + e + R * 2.0 + wm.mix(e, 0.01, 0.0, False) + (G >> 7.0),
    "s+=s": grown,
    "split": split_blocks,
    "copy": lambda e: e.copy(),
    "copy(e+e)": lambda e: (e + e).copy(),
    "copy(e+mix(e))": lambda e: (e + wm.mix(e, 0.03, 0.0, True)).copy(),
    "mix(split)": lambda e: [wm.mix(b, 0.02, 0.5, False) for b in split_blocks(e)]
    if not isinstance(split_blocks(e), str) else "refused",
}


def seen(env, res=0.5):
    """What Python sees of an envelope, samples included."""
    if isinstance(env, str):
        return env
    if isinstance(env, list):
        return [seen(e, res) for e in env]
    s, e = env.start(), env.end()
    t0, whole = wm.decode_envelope(env, wm.WaveCache(res))
    window = (s + 0.3 * (e - s), s + 0.6 * (e - s) + res)
    w0, cut = wm.decode_envelope(env, wm.WaveCache(res), *window)
    return dict(bytes=wm.serialization(env), pickle=pickle.dumps(env), repr=repr(env),
                bounds=(s, e, env.is_complex()), whole=(t0, whole.tobytes()),
                window=(w0, cut.tobytes()))


TWINS = [(seed, n, amps) for seed in range(3) for n in (2, 9, 60)
         for amps in ("none", "real", "complex")]


@pytest.mark.parametrize("op", list(OPERATIONS))
@pytest.mark.parametrize("seed, n, amps", TWINS, ids=[f"{s}-{n}-{a}" for s, n, a in TWINS])
def test_runs_and_node_terms_are_the_same_graph(seed, n, amps, op):
    run, nodes = train_twins(seed, n, amps)
    assert seen(OPERATIONS[op](run)) == seen(OPERATIONS[op](nodes))


@pytest.mark.parametrize("op", list(OPERATIONS))
@pytest.mark.parametrize("amps", ["none", "complex"])
def test_runs_render_as_the_time_functions(amps, op):
    run, _ = train_twins(1, 9, amps)
    result = OPERATIONS[op](run)
    for env in result if isinstance(result, list) else [] if isinstance(result, str) else [result]:
        data = wm.serialization(env)
        for res in (1.0, 0.3):
            t0, wave = wm.decode_envelope(env, wm.WaveCache(res))
            t_ref, expected = ref.decode(data, res)
            assert t0 == t_ref and wave.dtype == expected.dtype
            assert wave.tobytes() == expected.tobytes()


# --- copies -----------------------------------------------------------------------------

COMPOSITES = {"EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"}


def copied_node_count(data):
    """Nodes in the copy of the graph of `data`, as copy is defined: a
    composite is copied once for every path that reaches it, an EnvMix makes
    a new MixExp of its own, and any other leaf is copied once and shared."""
    records = read_records(data)
    leaves = set()
    count = 0
    stack = [0]
    while stack:
        i = stack.pop()
        r = records[i]
        if r.cls == "EnvMix":
            count += 2  # itself and its new MixExp
            stack.append(r.children[0])
        elif r.cls in COMPOSITES:
            count += 1
            stack.extend(r.children)
        else:
            leaves.add(i)
    return count + len(leaves)


@pytest.mark.parametrize("op", ["itself", "mix", "e+e", "e+mix(e)", "e+e*2", "e+(e>>1)",
                                "with-nodes", "s+=s", "shifted-times", "align"])
@pytest.mark.parametrize("amps", ["none", "real", "complex"])
def test_copy_unfolds_composites_as_defined(op, amps):
    run, _ = train_twins(2, 9, amps)
    env = OPERATIONS[op](run)
    dup = env.copy()
    assert len(read_records(wm.serialization(dup))) == copied_node_count(wm.serialization(env))
    assert helpers.disjoint(env, dup)
    for res in (1.0, 0.3):
        a, b = wm.decode_envelope(env, wm.WaveCache(res)), wm.decode_envelope(dup, wm.WaveCache(res))
        assert a[0] == b[0] and a[1].tobytes() == b[1].tobytes()


def test_copy_of_a_doubled_mixed_train_counts():
    """(m + m).copy() for a mixed train of n pulses with complex amplitudes:
    every term's chain (product, mix, shift) is copied for each of the two
    paths, each mix with a new MixExp, over one shared pulse copy."""
    run, _ = train_twins(0, 9, "complex")
    m = wm.mix(run, 0.02, 0.1, True)
    assert repr(m).startswith("EnvSum(EnvProd(EnvMix(EnvShift(GaussianDRAG))), ")
    data = wm.serialization((m + m).copy())
    assert len(read_records(data)) == 1 + 2 * 9 * 4 + 1
    # the original shares every term node between its two paths
    assert len(read_records(wm.serialization(m + m))) == 1 + 9 * 4 + 1


# --- shared term lists ------------------------------------------------------------------


def state(env):
    return wm.serialization(env), repr(env)


@pytest.mark.parametrize("which", ["a", "b", "c"])
def test_sum_is_unchanged_by_appends_through_another(which):
    """c = a + b reuses a's term list; appending to any of the three later
    changes that one alone."""
    run, _ = train_twins(0, 7, "real")
    a = run + (G >> 1.0)
    b = wm.mix(run, 0.01, 0.0, True) + R
    c = a + b
    before = {k: state(v) for k, v in dict(a=a, b=b, c=c).items()}
    target = dict(a=a, b=b, c=c)[which]
    target += wm.Triangle(2.0, 3.0, 1.0, True)
    target += run
    for k, v in dict(a=a, b=b, c=c).items():
        if k == which:
            assert state(v) != before[k]
            assert repr(v).count("Triangle") == 1
        else:
            assert state(v) == before[k], k


def test_sums_built_from_one_sum_see_their_own_terms():
    """t = s + x and u = s + y both start from s's list: neither sees the
    other's term, and s sees neither; then s += s doubles s alone."""
    run, _ = train_twins(0, 5, "complex")
    s = run + R
    s_before = state(s)
    t = s + G
    u = s + (G >> 5.0)
    assert repr(t).endswith("Rect, Gaussian)") and repr(u).endswith("Rect, EnvShift(Gaussian))")
    assert state(s) == s_before
    t_before, u_before = state(t), state(u)
    s += s
    assert repr(s).count("Rect") == 2 and repr(s).count("GaussianDRAG") == 10
    assert state(t) == t_before and state(u) == u_before
    # s += s holds each term node twice and writes it once
    assert len(read_records(wm.serialization(s))) == len(read_records(s_before[0]))
    data = wm.serialization(s)
    t0, wave = wm.decode_envelope(s, wm.WaveCache(0.5))
    t_ref, expected = ref.decode(data, 0.5)
    assert t0 == t_ref and wave.tobytes() == expected.tobytes()


def test_in_place_sum_of_itself_through_another_reference():
    s = G + R
    alias = s
    alias += s
    assert alias is s and repr(s) == "EnvSum(Gaussian, Rect, Gaussian, Rect)"
    s += wm.mix(s, 0.1, 0.0, True)
    assert repr(s).count("EnvMix") == 4 and repr(s).count("(") == 5


def test_sum_of_a_long_list_finishes():
    """sum() of 10**5 shifted pulses: linear in the terms (a quadratic copy of
    term lists would take hours; the timeout only guards against that). The
    result is the train align builds, byte for byte."""
    out = helpers.run_child("""
        import numpy as np
        import wavemint as wm
        g = wm.Gaussian(0.0, 1.0, 1.0)
        n = 10**5
        s = sum([g >> float(t) for t in range(n)])
        t = wm.align(g, np.arange(n, dtype=np.float64))
        assert wm.serialization(s) == wm.serialization(t)
        w1, w2 = (wm.decode_envelope(e, wm.WaveCache(1.0), 5000.0, 5010.0)[1] for e in (s, t))
        assert np.array_equal(w1, w2)
        print(repr(s).count("EnvShift"))
    """, timeout=300)
    assert out.split() == [str(10**5)]


# --- split of runs ----------------------------------------------------------------------


@pytest.mark.parametrize("amps", ["none", "real", "complex"])
def test_split_of_a_run_selects_its_terms(amps):
    """Blocks of a mixed train hold the train's own term nodes, in order: the
    blocks added back together are the train, byte for byte; each block
    renders as the reference renders it."""
    run, _ = train_twins(4, 60, amps)
    m = wm.mix(run, 0.02, 0.3, False)
    s, e = m.start(), m.end()
    # block edges in the middle of the three widest gaps between pulses
    records = read_records(wm.serialization(m))
    dts = sorted(r.params["dt"] for r in records if r.cls == "EnvShift")
    before, after = s - dts[0], e - dts[-1]  # a pulse's extent around its shift
    gaps = sorted(np.argsort(np.diff(dts))[-3:])
    edges = [s - 1.0] + [(dts[k] + after + dts[k + 1] + before) / 2 for k in gaps] + [e + 1.0]
    blocks = wm.split(m, edges[:-1], edges[1:])
    assert len(blocks) == 4
    joined = blocks[0]
    for b in blocks[1:]:
        joined = joined + b
    assert wm.serialization(joined) == wm.serialization(m)
    assert all(not helpers.disjoint(b, m) for b in blocks)
    for b in blocks:
        t0, wave = wm.decode_envelope(b, wm.WaveCache(1.0))
        t_ref, expected = ref.decode(wm.serialization(b), 1.0)
        assert t0 == t_ref and wave.tobytes() == expected.tobytes()
