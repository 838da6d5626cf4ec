"""wavemint_inspect: the graph read back from serialized bytes, the summary of
a render that is never made, sample times and the plot."""
import re
import subprocess
import sys

import numpy as np
import pytest

import wavemint as wm
import wavemint_inspect as wi

import helpers
import render_corpus as rc
from conftest import parse_cache_repr
from helpers import (complex_prod, custom, env_mix, env_sum, gaussian, mix_exp, mixexp, real_prod,
                     rect, run_child, shift)
from wavemint_inspect import Record


def f32(x):
    return float(np.float32(x))


G = wm.Gaussian(0.5, 1.25, 0.3)
RAMP = np.array([0.0, 0.25, 1.0, 0.5], dtype=np.float32)

# (envelope, class, parameters read back). Amplitudes come back as the float32
# the object stores.
SHAPES = [
    (wm.Gaussian(0.5, 1.25, 0.3), "Gaussian", dict(t0=0.5, w=1.25, amp=f32(0.3))),
    (wm.GaussianDRAG(1.5, 2.0, 0.7, 0.3, 0.02, 1.1), "GaussianDRAG",
     dict(t0=1.5, w=2.0, amp=f32(0.7), coef=0.3, df=0.02, phase=1.1)),
    (wm.CosineDRAG(-3.25, 8.0, 0.9, -0.4, 0.125, -0.5), "CosineDRAG",
     dict(t0=-3.25, w=8.0, amp=f32(0.9), coef=-0.4, df=0.125, phase=-0.5)),
    (wm.Triangle(2.3, 4.0, 0.5, True), "Triangle", dict(t0=2.3, tlen=4.0, amp=0.5, fall=True)),
    (wm.Triangle(2.3, 4.0, 0.5, False), "Triangle",
     dict(t0=2.3, tlen=4.0, amp=0.5, fall=False)),
    (wm.Rect(2.3, 4.0, 0.1), "Rect", dict(t0=2.3, tlen=4.0, amp=f32(0.1))),
    (wm.Flattop(10.0, 40.0, 3.0, 6.5, 0.8), "Flattop",
     dict(t0=10.0, tlen=40.0, w_left=3.0, w_right=6.5, amp=f32(0.8))),
    (wm.RippleRect(10.0, 40.0, 1.0, 3.0, 0.05, 0.1, -0.05, 0.2), "RippleRect",
     dict(t0=10.0, tlen=40.0, amp=1.0, w=3.0, ripple0=0.05, ripple1=0.1, ripple2=-0.05,
          ripple3=0.2)),
    (wm.PowerSineCosine(1.0, 40.0, 0.6, 2, -1, 1.5, 0.25), "PowerSineCosine",
     dict(t0=1.0, tlen=40.0, amp=f32(0.6), m=2, n=-1, k=1.5, phase=0.25)),
    (wm.GaussianXPower(30.0, 6.0, 0.1, -3), "GaussianXPower",
     dict(t0=30.0, w=6.0, amp=f32(0.1), m=-3)),
    (wm.Custom(10.0, 4.0, RAMP), "Custom",
     dict(start=10.0, dt=4.0, count=4, dtype="float32")),
    (wm.Custom(-1.5, 0.25, np.array([1 + 2j, 3.5 - 1j])), "Custom",
     dict(start=-1.5, dt=0.25, count=2, dtype="complex64")),
]


@pytest.mark.parametrize("env,cls,params", SHAPES, ids=[f"{c}-{i}" for i, (_, c, _) in
                                                         enumerate(SHAPES)])
def test_tree_reads_back_every_shape(env, cls, params):
    t = wi.tree(env)
    assert t["class"] == cls == type(env).__name__
    assert t["params"] == params
    assert all(type(t["params"][k]) is type(v) for k, v in params.items())
    assert t["children"] == [] and t["node"] == 0 and not t["shared"]


# (envelope, class, parameters, child classes)
COMPOSITES = [
    (G * 2.5, "RealEnvProd", dict(amp=2.5), ["Gaussian"]),
    (G * (0.5 - 1.5j), "COMPLEXEnvProd", dict(amp=0.5 - 1.5j), ["Gaussian"]),
    (G >> 1.75, "EnvShift", dict(dt=1.75), ["Gaussian"]),
    (G + wm.Rect(9.0, 1.0, 1.0), "EnvSum", {}, ["Gaussian", "Rect"]),
    (wm.mix(G, 0.03, 0.7, False), "EnvMix", dict(df=0.03, phase=0.7, dynamical=False),
     ["Gaussian", "MixExp"]),
    (wm.mix(G, -0.25, 0.0, True), "EnvMix", dict(df=-0.25, phase=0.0, dynamical=True),
     ["Gaussian", "MixExp"]),
    (wm.align(wm.Custom(0.0, 1.0, RAMP), [0.0, 5.0]), "EnvSum", {}, ["EnvShift", "EnvShift"]),
]


@pytest.mark.parametrize("env,cls,params,kids", COMPOSITES,
                         ids=[f"{c}-{i}" for i, (_, c, _, _) in enumerate(COMPOSITES)])
def test_tree_reads_back_composites_and_their_children(env, cls, params, kids):
    t = wi.tree(env)
    assert t["class"] == cls == type(env).__name__
    assert t["params"] == params
    assert [c["class"] for c in t["children"]] == kids
    leaf = t["children"][0]
    while leaf["children"]:
        leaf = leaf["children"][0]
    assert leaf["class"] in ("Gaussian", "Custom")
    # Bytes give the same tree, and so does the graph rebuilt from them.
    data = wm.serialization(env)
    assert wi.tree(data) == t == wi.tree(wm.deserialization(data))


def test_mix_exp_carries_the_span_and_mixing_of_its_operand():
    env = wm.mix(G >> 3.0, 0.02, 0.4, True)
    mix_exp = wi.tree(env)["children"][1]
    assert mix_exp["class"] == "MixExp"
    assert mix_exp["params"] == dict(start=env.start(), end=env.end(), df=0.02, phase=0.4,
                                     dynamical=True)


def test_products_keep_their_float32_factor():
    t = wi.tree((G * 0.1) * (0.3 + 0.7j))
    assert t["class"] == "COMPLEXEnvProd"
    factor = complex(np.complex64(np.float32(0.1) * np.complex64(0.3 + 0.7j)))
    assert t["params"]["amp"] == pytest.approx(factor, rel=1e-6)
    assert t["params"]["amp"] == complex(np.complex64(t["params"]["amp"]))


def test_a_node_held_twice_is_shown_once_and_marked_shared():
    env = (G >> 1.0) + (G >> 2.0) + G
    t = wi.tree(env)
    first = t["children"][0]["children"][0]
    assert first["class"] == "Gaussian" and first["shared"] and not first["repeat"]
    assert first["params"]["w"] == 1.25
    later = [t["children"][1]["children"][0], t["children"][2]]
    for node in later:
        assert node == {"class": "Gaussian", "node": first["node"], "shared": True,
                        "repeat": True}
    assert not t["children"][0]["shared"]
    assert str(t).count("(shared, shown above)") == 2


def test_the_same_term_twice_in_a_sum():
    t = wi.tree(G + G)
    assert [c["repeat"] for c in t["children"]] == [False, True]
    assert all(c["shared"] for c in t["children"])


def test_long_sums_print_their_ends_and_a_count():
    train = wm.mix(wm.align(G, np.arange(10_000) * 10.0), 0.01, 0.0, True)
    text = str(wi.tree(train))
    lines = text.splitlines()
    assert len(lines) < 40
    assert lines[0].startswith("EnvSum #0 10000 terms: 10000 EnvMix")
    assert "... 9995 more terms (9995 EnvMix) ..." in text
    assert text.count("EnvShift") == 3 + 2
    assert "dt=99990" in text


def test_tree_refuses_what_is_not_an_envelope():
    with pytest.raises(TypeError, match="wavemint envelope"):
        wi.tree("Gaussian")


# ----------------------------------------------------------------- malformed bytes

GAUSS = gaussian(0.0, 1.0, 1.0)
MIXEXP = mixexp(-3.0, 3.0, 0.1, 0.0, True)
UNKNOWN = Record("", raw=bytes([helpers.UNKNOWN_CODE]) + bytes(20))


def floats(*values):
    return np.float32(values).tobytes()


def module_error(data):
    """(class, text) the module raises reading `data`, or None."""
    try:
        wm.deserialization(data)
    except Exception as e:
        return type(e), str(e)
    return None


def assert_read_as_the_module_reads(data):
    """inspect refuses `data` with the module's class and text, or reads it
    when the module does (to a graph of the same nodes)."""
    expected = module_error(data)
    if expected is None:
        # The same graph: written from the root, as the module writes it again.
        ours = wi.read_records(wi.write_tree(wi.read_tree(data)))
        theirs = wi.read_records(wm.serialization(wm.deserialization(data)))
        assert [(r.cls, r.children) for r in ours] == [(r.cls, r.children) for r in theirs]
        return
    with pytest.raises(wi.MalformedEnvelopeError) as info:
        wi.read_graph(data)
    assert isinstance(info.value, expected[0])
    assert str(info.value) == expected[1]


def cut(record, keep):
    return Record("", raw=wi.payload(record)[:keep])


def nodes(*records, count=None, index=None, trailing=b""):
    return wi.write_records(records, count=count, index=index, trailing=trailing)


def shift_chain(depth, trailing=b""):
    return nodes(*[shift(1.0)] * depth, GAUSS, index=range(1, depth + 1), trailing=trailing)


BAD_BYTES = [
    ("empty", b""),
    ("short header", b"\x01\x00\x00"),
    ("no nodes", nodes(GAUSS, count=0)),
    ("count beyond input", nodes(GAUSS, count=100)),
    ("cut Gaussian", nodes(cut(GAUSS, -1))),
    ("cut Rect", nodes(cut(rect(), 12))),
    ("cut DRAG", nodes(cut(Record("CosineDRAG", dict(t0=0.0, w=1.0, amp=1.0, coef=0.1, df=0.0,
                                                     phase=0.0)), 30))),
    ("cut type code", nodes(GAUSS, count=2)),
    ("cut shift", nodes(cut(shift(1.0), 4))),
    ("cut product variant", nodes(cut(real_prod(2.0), 1))),
    ("cut complex factor", nodes(cut(complex_prod(1j), 9))),
    ("cut sum count", nodes(cut(env_sum(count=1), 6))),
    ("cut Custom parameters", nodes(cut(custom(1, samples=floats(1.0)), 17))),
    ("cut Custom count", nodes(cut(custom(1, samples=floats(1.0)), 20))),
    ("unknown code", nodes(UNKNOWN)),
    ("unknown code after a sum", nodes(env_sum(1), UNKNOWN)),
    ("sum count beyond input", nodes(env_sum(count=1000), GAUSS)),
    ("index section cut", nodes(shift(1.0), GAUSS, trailing=b"\x01\x00")),
    ("index outside table", nodes(shift(1.0, 2), GAUSS)),
    ("mix factor not a MixExp", nodes(env_mix(1, 2), GAUSS, GAUSS)),
    # Several faults: the module checks node by node and reports the first.
    ("mix factor, then a bad index", nodes(env_mix(2, 2), shift(1.0, 9), GAUSS)),
    ("bad index, then a mix factor", nodes(shift(1.0, 9), env_mix(2, 2), GAUSS)),
    ("cycle", nodes(shift(1.0, 1), real_prod(2.0, 0))),
    ("self link", nodes(env_sum(0))),
    ("cycle under a deep chain", nodes(*[shift(1.0)] * 1001, shift(1.0, 1002), real_prod(2.0, 1001),
                                       index=range(1, 1002))),
    ("deep chain beside a cycle", nodes(shift(1.0, 2), shift(1.0, 1), *[shift(1.0)] * 1000, GAUSS,
                                        index=[2, 1, *range(3, 1003)])),
    ("cycle before a deep chain", nodes(shift(1.0), *[shift(1.0)] * 1000, GAUSS,
                                        index=[0, *range(2, 1002)])),
    ("custom without samples", nodes(custom(0))),
    ("custom dt 0", nodes(custom(1, dt=0.0, samples=floats(1.0)))),
    ("custom dt NaN", nodes(custom(1, dt=float("nan"), samples=floats(1.0)))),
    ("custom dt inf", nodes(custom(1, dt=float("inf"), samples=floats(1.0)))),
    ("custom count beyond input", nodes(custom(2, samples=floats(1.0)))),
    ("complex custom count beyond input", nodes(custom(2, 1, samples=floats(1.0, 2.0, 3.0)))),
    # Flag bytes are 0 or 1; the first fault of the payload pass is reported.
    ("Triangle flag 2", nodes(Record("Triangle", dict(t0=0.0, tlen=1.0, amp=1.0, fall=2)))),
    ("MixExp flag 0xff", nodes(Record("MixExp", dict(start=0.0, end=1.0, df=0.1, phase=0.0,
                                                     dynamical=0xFF)))),
    ("Custom flag 7", nodes(custom(1, 7, samples=floats(1.0, 2.0)))),
    ("Custom flag 7, count beyond input", nodes(custom(2, 7, samples=floats(1.0, 2.0, 3.0)))),
    ("cut after a Custom flag 2", nodes(cut(custom(1, 2, samples=floats(1.0)), 20))),
    ("product variant 2", nodes(Record("COMPLEXEnvProd", dict(amp=1j, variant=2), [1]), GAUSS)),
    ("cut after a product variant 2", nodes(cut(Record("COMPLEXEnvProd", dict(amp=1j, variant=2)),
                                                4))),
    ("bad index, then a flag", nodes(shift(1.0, 9), Record("Triangle", dict(
        t0=0.0, tlen=1.0, amp=1.0, fall=3)))),
    ("sum count beyond input, then a flag", nodes(env_sum(count=1000), Record("Triangle", dict(
        t0=0.0, tlen=1.0, amp=1.0, fall=3)))),
    ("too deep", shift_chain(1000)),
    ("unfolds too far", nodes(*[env_sum(i + 1, i + 1) for i in range(20)], GAUSS)),
]


@pytest.mark.parametrize("data", [c[1] for c in BAD_BYTES], ids=[c[0] for c in BAD_BYTES])
def test_malformed_bytes_are_refused_as_the_module_refuses_them(data):
    expected = module_error(data)
    assert expected is not None and expected[0] is RuntimeError
    assert_read_as_the_module_reads(data)
    with pytest.raises(RuntimeError, match=f"^{re.escape(expected[1])}$"):
        wi.summary(data, 1.0)


# One node of every kind, and graphs that hold them.
EVERY_KIND = [
    wm.Gaussian(0.5, 1.25, 0.3), wm.GaussianDRAG(1.5, 2.0, 0.7, 0.3, 0.02, 1.1),
    wm.CosineDRAG(-3.25, 8.0, 0.9, -0.4, 0.125, -0.5), wm.Triangle(2.3, 4.0, 0.5, True),
    wm.Rect(2.3, 4.0, 0.1), wm.Flattop(10.0, 40.0, 3.0, 6.5, 0.8),
    wm.RippleRect(10.0, 40.0, 1.0, 3.0, 0.05, 0.1, -0.05, 0.2),
    wm.PowerSineCosine(1.0, 40.0, 0.6, 2, -1, 1.5, 0.25), wm.GaussianXPower(30.0, 6.0, 0.1, -3),
    wm.Custom(10.0, 4.0, np.float32([0.0, 0.25, 1.0])), wm.Custom(-1.5, 0.25, np.complex64([1j, 2])),
    mix_exp(-1.0, 3.0, 0.25, 0.5, True), wm.mix(G >> 2.0, 0.03, 0.7, False), G * 2.5,
    G * (0.5 - 1.5j), G + (G >> 3.0) + wm.Rect(9.0, 1.0, 1.0),
]


@pytest.mark.parametrize("env", EVERY_KIND, ids=lambda e: type(e).__name__)
def test_every_cut_of_a_graph_reads_as_in_the_module(env):
    data = wm.serialization(env)
    for keep in range(len(data) + 1):
        assert_read_as_the_module_reads(data[:keep])


def test_mutated_graphs_read_as_in_the_module():
    """Random flips, cuts and splices of valid graphs: inspect accepts what
    the module accepts and refuses the rest with the module's text."""
    rng = np.random.default_rng(20240611)
    seeds = [wm.serialization(e) for e in EVERY_KIND]
    refused = 0
    for _ in range(3000):
        buf = bytearray(seeds[rng.integers(len(seeds))])
        for _ in range(rng.integers(1, 4)):
            pos = int(rng.integers(len(buf))) if buf else 0
            op = rng.integers(3)
            if op == 0 and buf:
                buf[pos] = int(rng.integers(256))
            elif op == 1:
                del buf[pos:]
            else:
                buf[pos:pos] = rng.integers(0, 256, int(rng.integers(1, 8))).astype(np.uint8).tobytes()
        data = bytes(buf)
        refused += module_error(data) is not None
        assert_read_as_the_module_reads(data)
    assert 500 < refused < 3000


def test_the_deepest_accepted_nesting_and_trailing_bytes_read():
    data = shift_chain(999, trailing=b"trailing")
    g = wi.read_graph(data)
    assert g.depth == 1000 and len(g) == 1000
    assert wi.summary(data, 1.0).start == wm.deserialization(data).start()
    assert str(wi.tree(data)).count("EnvShift") == 999


def test_shared_children_reached_through_a_lower_index_are_not_a_cycle():
    # Node 2 links back to node 1, which node 0 reached first.
    data = nodes(env_sum(1, 2), GAUSS, shift(4.0, 1))
    t = wi.tree(data)
    assert [c["class"] for c in t["children"]] == ["Gaussian", "EnvShift"]
    assert t["children"][1]["children"][0]["repeat"]


def test_flag_bytes_read_as_bools():
    tri = Record("Triangle", dict(t0=0.0, tlen=1.0, amp=1.0, fall=1))
    assert wi.tree(nodes(tri))["params"]["fall"] is True
    assert wi.tree(nodes(custom(1, 1, samples=bytes(8))))["params"]["dtype"] == "complex64"


def test_records_read_and_write_back_every_kind():
    for env in EVERY_KIND:
        data = wm.serialization(env)
        assert wi.write_records(wi.read_records(data)) == data
        assert wi.write_tree(wi.read_tree(data)) == data


# ----------------------------------------------------------------- summary

def train(n, spacing=48.0, offset=0.37):
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    amps = np.where(np.arange(n) % 2 == 0, 1.0, 0.5).astype(np.float32)
    return wm.mix(wm.align(drag, np.arange(n) * spacing + offset, amps), 0.01, 0.25, True)


def rendered(env, res):
    wc = wm.WaveCache(res)
    start, wave = wm.decode_envelope(env, wc)
    cache = parse_cache_repr(repr(wc))
    entries = sum(len(keys) for section in cache.values() for phases in section.values()
                  for keys in phases.values())
    return start, wave, entries


def test_summary_of_a_long_train_counts_without_rendering():
    env = train(100_000)
    s = wi.summary(env, 1e-5)
    assert (s.root, s.terms, s.nodes) == ("EnvSum", 100_000, 400_002)
    assert s.classes == {"EnvSum": 1, "EnvMix": 100_000, "RealEnvProd": 100_000,
                         "EnvShift": 100_000, "MixExp": 100_000, "GaussianDRAG": 1}
    assert s.is_complex and s.dtype == "complex64" and s.pulses == 1
    assert (s.start, s.end) == (env.start(), env.end())
    # At this resolution a render would need terabytes.
    assert s.samples == round((env.end() - env.start()) / 1e-5) + 2
    assert s.nbytes == 8 * s.samples > 3 * 10**12
    # One grid phase per pulse (spacing 48 is a whole number of quanta), one
    # phasor table for all of them.
    assert (s.pulse_phases, s.phasor_tables, s.cache_entries) == (1, 1, 2)
    text = str(s)
    assert "100000 terms" in text and "EnvMix" in text and "TiB" not in text


def test_summary_of_a_long_train_agrees_with_its_render():
    env = train(100_000, spacing=48.3)
    s = wi.summary(env, 4.0)
    start, wave, entries = rendered(env, 4.0)
    assert (s.first_sample, s.samples, s.nbytes) == (start, len(wave), wave.nbytes)
    assert s.cache_entries == entries
    # Spacing 48.3 on a grid of 4 gives 40 phases; the first pulse starts
    # before 0 and so has a phase of its own sign.
    assert s.pulse_phases == 41


def _every_leaf_sum():
    return sum((e for e, _, _ in SHAPES[1:]), SHAPES[0][0])


# Graphs and resolutions on which summary must match what a render fills.
RENDERS = [
    ("rect", lambda: wm.Rect(2.3, 4.0, 0.5), [1.0, 0.3]),
    ("negative start", lambda: wm.Gaussian(-0.7, 1.0, 1.0) + (wm.Gaussian(-0.7, 1.0, 1.0) >> 5.3),
     [1.0, 0.5, 0.7]),
    ("every leaf", _every_leaf_sum, [1.0, 0.25]),
    ("scaled shifted mix", lambda: (wm.mix(G >> 0.3, 0.05, 0.1, False) >> 2.2) * 3.0,
     [1.0, 0.1]),
    ("align of a sum", lambda: wm.align(G + wm.Rect(0.1, 2.0, 1.0), [0.0, 1.3, 2.6, -4.05],
                                        np.float32([1, 2, 3, 4])), [1.0, 0.4]),
    ("mix of mixes", lambda: wm.mix(wm.mix(wm.align(G, [0.0, 7.7]), 0.1, 0.0, True) * 2j,
                                    0.02, 1.0, False), [1.0, 0.35]),
    ("mixed durations", lambda: wm.mix(wm.align(wm.Rect(0.0, 2.5, 1.0), [0.0, 1.0, 2.25])
                                       + wm.Rect(0.5, 2.500004, 1.0), 0.1, 0.0, True), [1.0]),
    # Equal phasor keys, operands of 4 and 5 samples: a second, longer table.
    ("phasors of two lengths", lambda: wm.mix(wm.Rect(0.0, 2.5 - 1e-9, 1.0)
                                              + wm.Rect(0.5, 2.5 + 1e-9, 1.0), 0.1, 0.0, True),
     [1.0]),
    ("real sum of customs", lambda: wm.align(wm.Custom(0.1, 0.5, RAMP), np.arange(5) * 0.77)
     + wm.Custom(3.0, 1.5, RAMP), [1.0, 0.2]),
]


@pytest.mark.parametrize("make,resolutions", [c[1:] for c in RENDERS], ids=[c[0] for c in RENDERS])
def test_summary_matches_the_render(make, resolutions):
    env = make()
    for res in resolutions:
        s = wi.summary(env, wm.WaveCache(res))
        start, wave, entries = rendered(env, res)
        assert (s.first_sample, s.samples, s.nbytes) == (start, len(wave), wave.nbytes), res
        assert s.cache_entries == entries, res
        assert s.is_complex == env.is_complex() == np.iscomplexobj(wave)
        assert (s.start, s.end) == (env.start(), env.end())


def test_summary_of_a_nested_sum_read_from_bytes():
    # Only a byte string makes a sum inside a sum; the walk handles it.
    inner = nodes(env_sum(1, 3), env_sum(2, 3), GAUSS, shift(10.5, 2))
    env = wm.deserialization(inner)
    s = wi.summary(inner, 1.0)
    start, wave, entries = rendered(env, 1.0)
    assert (s.first_sample, s.samples, s.cache_entries) == (start, len(wave), entries)
    assert (s.start, s.end) == (env.start(), env.end())
    assert s.classes == {"EnvSum": 2, "Gaussian": 1, "EnvShift": 1}


def test_summary_of_placements_on_either_side_of_a_quantum_boundary():
    # One shared sum under shifts around half a quantum: some move its
    # leaves to the next quantum (and grid phase), some do not.
    inner = env_sum(gaussian(0.3, 0.5, 1.0), rect(1.0, 2.0, 0.5))
    shifts = [5e-6 + k * 1e-12 for k in range(-3, 4)] + [0.0, 1e-9, 2.5e-6, 5e-6, 7.5e-6, 1.5e-5]
    root = env_sum(*(shift(dt, inner) for dt in shifts), inner)
    data = wi.write_tree(root)
    env = wm.deserialization(data)
    for res in (1.0, 1e-5, 2e-5):
        s = wi.summary(data, res)
        start, wave, entries = rendered(env, res)
        assert (s.first_sample, s.samples, s.cache_entries) == (start, len(wave), entries), res


# Envelopes that fail to render, or render although a part of them would
# fail alone; built from records where the operators would not build them.
BAD = float("inf")
FAILING = [
    ("length 1e300", lambda: wm.Rect(0.0, 1e300, 1.0), 1.0),
    ("infinite length", lambda: wm.Rect(0.0, BAD, 1.0), 1.0),
    ("NaN length", lambda: wm.Rect(0.0, float("nan"), 1.0), 1.0),
    ("negative length", lambda: wm.Rect(0.0, -5.0, 1.0), 1.0),
    ("NaN width", lambda: wm.Gaussian(0.0, float("nan"), 1.0), 1.0),
    ("start beyond the grid", lambda: wm.Rect(1e300, 1.0, 1.0), 1.0),
    ("NaN start", lambda: wm.Rect(float("nan"), 1.0, 1.0), 1.0),
    ("bad second term", lambda: G + wm.Rect(20.0, BAD, 1.0), 1.0),
    ("bad start, then bad length", lambda: wm.Rect(1e300, 1.0, 1.0) + wm.Rect(0.0, BAD, 1.0), 1.0),
    ("bad length, then bad start", lambda: wm.Rect(0.0, BAD, 1.0) + wm.Rect(1e300, 1.0, 1.0), 1.0),
    # The second length alone gives no count, but its key is the first's.
    ("length of a quantum-close key", lambda: wm.Rect(0.0, 1e14, 1.0) + wm.Rect(0.0, BAD, 1.0),
     1e13),
    ("mix of a bad length", lambda: wm.mix(wm.Rect(0.0, BAD, 1.0), 0.1, 0.0, True), 1.0),
    ("aligned bad length", lambda: wm.align(wm.Rect(0.0, 1e300, 1.0), [0.0, 3.0]), 1.0),
    ("sum longer than int64 quanta", lambda: wm.Rect(-9e13, 1.0, 1.0) + wm.Rect(9e13, 1.0, 1.0),
     1e-5),
    ("bare MixExp of infinite span", lambda: mix_exp(0.0, BAD, 0.1, 0.0, True), 1.0),
    ("shift beyond the grid in a nested sum", lambda: wm.deserialization(wi.write_tree(env_sum(
        env_sum(rect(), shift(1e300, rect())), rect()))), 1.0),
    ("bad length in a nested sum", lambda: wm.deserialization(wi.write_tree(env_sum(
        env_sum(rect(0.0, 2.0), rect(1.0, BAD)), rect()))), 1.0),
]


@pytest.mark.parametrize("make, res", [c[1:] for c in FAILING], ids=[c[0] for c in FAILING])
def test_summary_raises_what_rendering_raises(make, res):
    env = make()
    expected = outcome(lambda: len(wm.decode_envelope(env, wm.WaveCache(res))[1]))
    for source in (env, wm.serialization(env)):
        assert outcome(lambda: wi.summary(source, res).samples) == expected


def many_paths(kind):
    """The graphs whose renders have astronomically many paths through few
    nodes: 19 sums each holding the next twice over one Rect (352 bytes);
    S_j = S_{j-1} shifted by 0 plus S_{j-1} shifted by 2**-(30+j), 18 levels
    (803 bytes); S_j = M + M with M four mixes over S_{j-1} sharing one
    MixExp, 15 levels (858 bytes)."""
    node = rect(0.0, 1e4 if kind != "doubling" else 1e7, 1.0)
    factor = mixexp(0.0, 1e4, 0.01, 0.0, True)
    for j in range(1, {"doubling": 19, "shifts": 18, "mixes": 15}[kind] + 1):
        if kind == "doubling":
            node = env_sum(node, node)
        elif kind == "shifts":
            node = env_sum(shift(0.0, node), shift(2.0 ** -(30 + j), node))
        else:
            m = node
            for _ in range(4):
                m = env_mix(m, factor)
            node = env_sum(m, m)
    return wi.write_tree(node)


@pytest.mark.parametrize("kind, size, expected", [
    ("doubling", 352, "2 0.0 10000002 1 0 False"),
    ("shifts", 803, "2 0.0 10002 1 0 False"),
    ("mixes", 858, "2 0.0 10002 1 1 True"),
])
def test_summary_of_graphs_with_astronomically_many_paths(kind, size, expected):
    data = many_paths(kind)
    assert len(data) == size
    code = """
        import sys, wavemint_inspect as wi
        data = sys.stdin.buffer.read()
        s = wi.summary(data, 1.0)
        assert wi.summary(data).start == s.start
        print(s.terms, s.first_sample, s.samples, s.pulse_phases, s.phasor_tables, s.is_complex)
    """
    # A walk of every path would take hours; the limit only guards against a hang.
    assert run_child(code, stdin=data, timeout=300).strip() == expected


def test_summary_of_many_paths_agrees_with_the_render():
    env = wm.deserialization(many_paths("mixes"))
    s = wi.summary(env, 1.0)
    start, wave, entries = rendered(env, 1.0)
    assert (s.first_sample, s.samples, s.cache_entries) == (start, len(wave), entries)


CORPUS = rc.corpus(seed=11, trees_per_resolution=30)


@pytest.mark.parametrize("label, env, res, windows", CORPUS, ids=[c[0] for c in CORPUS])
def test_summary_agrees_with_the_render_of_random_graphs(label, env, res, windows):
    # Nested and shared sums, shifts, products and mixes of every class.
    expected = outcome(lambda: rendered(env, res))
    got = outcome(lambda: wi.summary(env, res))
    if expected[0] != "ok":
        assert got == expected
        return
    start, wave, entries = expected[1]
    s = got[1]
    assert (s.first_sample, s.samples, s.cache_entries) == (start, len(wave), entries)
    assert (s.start, s.end, s.is_complex) == (env.start(), env.end(), env.is_complex())


def test_summary_without_resolution_and_of_an_empty_sum():
    s = wi.summary(train(3))
    assert s.samples is None and s.cache_entries is None and s.terms == 3
    assert "resolution" not in str(s)
    empty = wi.summary(wm.align(G, np.zeros(0)), 1.0)
    assert (empty.terms, empty.samples, empty.cache_entries, empty.start) == (0, 0, 0, 0.0)


# Resolutions the module refuses, and some it takes.
RESOLUTIONS = [0.0, -1.0, -np.inf, 5e-6, 9.9e-6, np.nan, np.inf, 1e300, 9.3e13, 9e13, 1e-5,
               1.5e-5, 1.0, np.float32(0.5), 3, True, "1.0"]


def outcome(call):
    try:
        return ("ok", call())
    except Exception as e:
        return (type(e), str(e))


@pytest.mark.parametrize("res", RESOLUTIONS, ids=repr)
def test_resolutions_are_refused_as_wave_cache_refuses_them(res):
    expected = outcome(lambda: wm.WaveCache(res).resolution())
    for call in (lambda: wi.grid.check_resolution(res), lambda: wi.summary(G, res).resolution,
                 lambda: wi.times(0.0, 2, res)[1]):
        got = outcome(call)
        if expected[0] == "ok":
            assert got == ("ok", expected[1])
        elif expected[0] is TypeError:
            assert got[0] is TypeError
        else:
            assert got == expected


# ----------------------------------------------------------------- grid

@pytest.mark.parametrize("res", [1.0, 0.3, 0.07, 1.5e-5, 2e-5])
@pytest.mark.parametrize("t0", [2.3, 0.0, -0.7, -13.33, 4.999995e-6, -4.999995e-6, 1e6 + 0.25])
def test_place_is_where_the_module_renders(res, t0):
    env = wm.Triangle(t0, 17.3 * res, 1.0, False)
    wc = wm.WaveCache(res)
    start, wave = wm.decode_envelope(env, wc)
    p = wi.grid.place(env.start(), env.end() - env.start(), res)
    assert (p.first, p.count) == (start, len(wave))
    assert list(parse_cache_repr(repr(wc))["real"]["Triangle"]) == [p.phase]


@pytest.mark.parametrize("env", [wm.Rect(0.0, 1e300, 1.0), wm.Rect(0.0, float("inf"), 1.0),
                                 wm.Rect(0.0, float("nan"), 1.0), wm.Rect(0.0, -3.0, 1.0),
                                 wm.Rect(1e300, 1.0, 1.0), wm.Rect(float("nan"), 1.0, 1.0),
                                 wm.Rect(0.0, -2.4, 1.0), wm.Rect(-9.2e13, 1.0, 1.0)], ids=repr)
def test_place_refuses_what_a_render_refuses(env):
    expected = outcome(lambda: len(wm.decode_envelope(env, wm.WaveCache(1.0))[1]))
    got = outcome(lambda: wi.grid.place(env.start(), env.end() - env.start(), 1.0).count)
    assert got == expected


# ----------------------------------------------------------------- times

@pytest.mark.parametrize("res", [1.0, 0.5, 0.3, 0.07, 2e-5])
@pytest.mark.parametrize("t0", [2.3, 0.04, -0.7, -13.33])
def test_times_place_samples_where_the_module_evaluates_them(res, t0):
    tlen = 40 * res
    start, wave = wm.decode_envelope(wm.Triangle(t0, tlen, 1.0, False), wm.WaveCache(res))
    t = wi.times(start, wave, res)
    assert t.dtype == np.float64 and t.shape == wave.shape
    # A rising ramp's value is its time since t0 over its length.
    inside = wave > 0
    assert inside.sum() >= 38
    err = t[inside] - (t0 + wave[inside].astype(np.float64) * tlen)
    assert np.max(np.abs(err)) < 1e-5 + 1e-6 * tlen
    # Samples before the start (as rounded to the quantum) are zero.
    assert np.all(wave[t < t0 - 1e-5] == 0)


@pytest.mark.parametrize("window", [(0.0, 10.0), (3.0, 5.0), (-2.2, 7.65)])
def test_times_of_a_windowed_decode(window):
    wc = wm.WaveCache(0.5)
    env = wm.Rect(2.3, 4.0, 0.5)
    start, wave = wm.decode_envelope(env, wc, *window)
    t = wi.times(start, wave, wc)
    assert t[0] == start
    assert np.all((wave != 0) == ((t >= 2.3 - 0.25) & (t < 6.3 - 0.25)))


def test_times_take_a_count_and_refuse_bad_input():
    assert wi.times(1.0, 3, 0.5).tolist() == [1.0, 1.5, 2.0]
    with pytest.raises(ValueError):
        wi.times(0.0, -1, 1.0)
    with pytest.raises(ValueError):
        wi.times(0.0, 3, 0.0)


# ----------------------------------------------------------------- plot

@pytest.fixture
def agg():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    yield plt
    plt.close("all")


@pytest.mark.parametrize("env,lines", [(wm.Rect(2.3, 4.0, 0.5), 1), (train(4), 3)])
def test_plot_draws_steps_in_grid_units(agg, env, lines):
    fig, ax = agg.subplots()
    assert wi.plot(env, 0.5, ax=ax) is ax
    assert len(ax.lines) == lines
    assert "grid" in ax.get_xlabel() and "0.5" in ax.get_xlabel()
    start, wave = wm.decode_envelope(env, wm.WaveCache(0.5))
    x = ax.lines[0].get_xdata()
    assert x[0] == start / 0.5 and len(x) == len(wave) + 1
    if lines == 3:
        assert [l.get_label() for l in ax.lines] == ["real", "imag", "|z|"]
        assert np.allclose(ax.lines[2].get_ydata()[:-1], np.abs(wave))
    fig.savefig(__import__("io").BytesIO(), format="png")


def test_plot_of_a_window_on_a_new_axes(agg):
    ax = wi.plot(wm.Gaussian(10.0, 2.0, 1.0), wm.WaveCache(0.25), window=(8.0, 12.0))
    assert len(ax.lines[0].get_xdata()) == 16 + 1
    assert ax.lines[0].get_xdata()[0] == 8.0 / 0.25


@pytest.mark.parametrize("window", [None, (30.0, 60.0)])
def test_plot_in_your_time_unit_with_a_grid(agg, window):
    """At 2.4 GS/s on the sample grid, a pulse at 30 ns is drawn at 30 ns
    (not at sample 72), the window is in ns and the axis says so."""
    import wavemint_awg as wa

    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    env = wm.Gaussian(grid.to_grid(40.0), grid.duration(4.0), 1.0)
    ax = wi.plot(env, grid=grid, window=window)
    assert ax.get_xlabel() == "time / ns"
    if window is None:
        start, wave = wm.decode_envelope(env, grid.cache)
    else:
        start, wave = wm.decode_envelope(env, grid.cache, *grid.to_grid(list(window)))
    x, y = ax.lines[0].get_xdata(), ax.lines[0].get_ydata()
    assert np.array_equal(x, grid.to_time(start + np.arange(len(wave) + 1)))
    assert np.array_equal(y[:-1], wave)
    assert x[np.argmax(y)] == pytest.approx(40.0, abs=0.5 / 2.4)
    if window is not None:
        assert x[0] == 30.0 and len(x) == 72 + 1


def test_plot_in_the_envelope_unit_and_refused_combinations(agg):
    env = wm.Rect(2.3, 4.0, 0.5)
    ax = wi.plot(env, 0.5, unit="ns")
    assert ax.get_xlabel() == "time / ns"
    start, wave = wm.decode_envelope(env, wm.WaveCache(0.5))
    assert np.array_equal(ax.lines[0].get_xdata(), start + 0.5 * np.arange(len(wave) + 1))
    import wavemint_awg as wa

    with pytest.raises(TypeError, match="not both"):
        wi.plot(env, 0.5, grid=wa.Grid(2e9, "ns"))
    with pytest.raises(TypeError, match="not both"):
        wi.plot(env, grid=wa.Grid(2e9, "ns"), unit="ns")
    with pytest.raises(TypeError, match="needs a resolution"):
        wi.plot(env)


def test_the_module_imports_without_matplotlib():
    code = ("import sys; sys.modules['matplotlib'] = None; import wavemint_inspect as wi, "
            "wavemint as wm; print(wi.summary(wm.Rect(0, 1, 1), 1.0).samples)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "3"
