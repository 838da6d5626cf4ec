"""Envelope operators: what `+`, `+=`, `*`, `>>` and `copy` build, and how the
shift and product nodes render.

Python cannot see node internals, so the graph is read back from
`wavemint.serialization`: `parse_graph` reads its records and `view` turns an
envelope into nested tuples, naming the nodes that are the very objects
passed as references (helpers.py).
"""
import copy

import numpy as np
import pytest

import wavemint as wm
from helpers import (cmul32, complex_prod, disjoint, env_sum, gaussian, mix_factors, node_count,
                     parse_graph, real_prod, render, shift, view)
from wavemint_inspect import write_records

# ---------------------------------------------------------------------------
# Fixtures
# ---------------------------------------------------------------------------


@pytest.fixture
def k():
    return wm.Triangle(-3.0, 2.0, 1.5, True)


@pytest.fixture
def q():
    return wm.Gaussian(20.0, 2.0, 1.0)


# One envelope of every kind that the operators treat differently.
KINDS = {
    "shape": lambda g: g,
    "shift": lambda g: g >> 1.5,
    "real product": lambda g: g * 2.0,
    "complex product": lambda g: g * 2j,
    "sum": lambda g: g + wm.Rect(0.0, 1.0, 1.0),
    "mix": lambda g: wm.mix(g, 0.1, 0.2, True),
}


# ---------------------------------------------------------------------------
# Adding constants
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("zero", [0, 0.0, -0.0, False])
def test_adding_zero_returns_the_same_object(g, kind, zero):
    env = KINDS[kind](g)
    assert (env + zero) is env
    assert (zero + env) is env


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("c", [1, -1, 0.5, 1e-300, -1e-300, 5e-324, float("nan"), float("inf"),
                               True])
def test_adding_a_nonzero_constant_fails(g, kind, c):
    env = KINDS[kind](g)
    before = wm.serialization(env)
    with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
        env + c
    with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
        c + env
    assert wm.serialization(env) == before


def test_rejected_operand_types(g, h):
    env = g
    with pytest.raises(TypeError):
        env += 0
    with pytest.raises(TypeError):
        g * h
    with pytest.raises(TypeError):
        g >> 1j
    with pytest.raises(TypeError):
        g + None


# ---------------------------------------------------------------------------
# What each operator builds, by class of the left operand
# ---------------------------------------------------------------------------

MERGE_TABLE = [
    # shapes: the defaults
    ("shape >> dt", lambda g, h, k, q: g >> 1.5, ("Shift", 1.5, "g")),
    ("shape * r", lambda g, h, k, q: g * 2, ("Prod", 2.0, "g")),
    ("r * shape", lambda g, h, k, q: 2.0 * g, ("Prod", 2.0, "g")),
    ("shape * z", lambda g, h, k, q: g * (1 + 2j), ("CProd", 1 + 2j, "g")),
    ("z * shape", lambda g, h, k, q: (1 + 2j) * g, ("CProd", 1 + 2j, "g")),
    ("shape * real-valued complex", lambda g, h, k, q: g * complex(3, 0), ("CProd", 3 + 0j, "g")),
    ("shape + shape", lambda g, h, k, q: g + h, ("Sum", "g", "h")),
    ("shape + itself", lambda g, h, k, q: g + g, ("Sum", "g", "g")),
    ("shape + sum", lambda g, h, k, q: g + (h + k), ("Sum", "g", "h", "k")),
    ("radd of an envelope", lambda g, h, k, q: g.__radd__(h), ("Sum", "g", "h")),
    # shifts merge shifts and take the default for everything else
    ("shift >> dt", lambda g, h, k, q: (g >> 1) >> 2, ("Shift", 3.0, "g")),
    ("shift * r", lambda g, h, k, q: (g >> 1) * 2, ("Prod", 2.0, ("Shift", 1.0, "g"))),
    ("shift * z", lambda g, h, k, q: (g >> 1) * 2j, ("CProd", 2j, ("Shift", 1.0, "g"))),
    ("shift + shape", lambda g, h, k, q: (g >> 1) + h, ("Sum", ("Shift", 1.0, "g"), "h")),
    # real products merge factors and push shifts into their operand
    ("real * r", lambda g, h, k, q: (g * 2) * 3, ("Prod", 6.0, "g")),
    ("real * z", lambda g, h, k, q: (g * 2) * 1j, ("CProd", 2j, "g")),
    ("real >> dt", lambda g, h, k, q: (g * 2) >> 1, ("Prod", 2.0, ("Shift", 1.0, "g"))),
    ("real over shift >> dt", lambda g, h, k, q: ((g >> 1) * 2) >> 3,
     ("Prod", 2.0, ("Shift", 4.0, "g"))),
    ("real + shape", lambda g, h, k, q: (g * 2) + h, ("Sum", ("Prod", 2.0, "g"), "h")),
    # complex products likewise
    ("complex * r", lambda g, h, k, q: (g * 2j) * 3, ("CProd", 6j, "g")),
    ("complex * z", lambda g, h, k, q: (g * (1 + 2j)) * (3 - 1j), ("CProd", 5 + 5j, "g")),
    ("complex >> dt", lambda g, h, k, q: (g * 2j) >> 1, ("CProd", 2j, ("Shift", 1.0, "g"))),
    ("complex over shift >> dt", lambda g, h, k, q: ((g >> 1) * 2j) >> -3,
     ("CProd", 2j, ("Shift", -2.0, "g"))),
    ("complex + shape", lambda g, h, k, q: (g * 2j) + h, ("Sum", ("CProd", 2j, "g"), "h")),
    # sums distribute everything over their terms and stay flat
    ("sum * r", lambda g, h, k, q: (g + h) * 2, ("Sum", ("Prod", 2.0, "g"), ("Prod", 2.0, "h"))),
    ("sum * z", lambda g, h, k, q: (g + h) * 2j, ("Sum", ("CProd", 2j, "g"), ("CProd", 2j, "h"))),
    ("sum >> dt", lambda g, h, k, q: (g + h) >> 1, ("Sum", ("Shift", 1.0, "g"), ("Shift", 1.0, "h"))),
    ("sum of products * r", lambda g, h, k, q: (g * 2 + (h >> 1) * 3j) * 2,
     ("Sum", ("Prod", 4.0, "g"), ("CProd", 6j, ("Shift", 1.0, "h")))),
    ("sum of products >> dt", lambda g, h, k, q: (g * 2 + h) >> 1,
     ("Sum", ("Prod", 2.0, ("Shift", 1.0, "g")), ("Shift", 1.0, "h"))),
    ("sum + sum", lambda g, h, k, q: (g + h) + (k + q), ("Sum", "g", "h", "k", "q")),
    ("sum + shape", lambda g, h, k, q: (g + h) + k, ("Sum", "g", "h", "k")),
    ("sum + itself", lambda g, h, k, q: (lambda s: s + s)(g + h), ("Sum", "g", "h", "g", "h")),
    ("sum radd", lambda g, h, k, q: (g + h).__radd__(k), ("Sum", "g", "h", "k")),
    ("builtin sum", lambda g, h, k, q: sum([g, h, k]), ("Sum", "g", "h", "k")),
    ("builtin sum of sums", lambda g, h, k, q: sum([g + h, k + q]), ("Sum", "g", "h", "k", "q")),
    # no other simplification
    ("factor one", lambda g, h, k, q: g * 1, ("Prod", 1.0, "g")),
    ("factor zero", lambda g, h, k, q: g * 0, ("Prod", 0.0, "g")),
    ("zero shift", lambda g, h, k, q: g >> 0, ("Shift", 0.0, "g")),
    ("shifts cancelling", lambda g, h, k, q: (g >> 1) >> -1, ("Shift", 0.0, "g")),
]


@pytest.mark.parametrize("build, expected", [row[1:] for row in MERGE_TABLE],
                         ids=[row[0] for row in MERGE_TABLE])
def test_operator_results(g, h, k, q, build, expected):
    assert view(build(g, h, k, q), g=g, h=h, k=k, q=q) == expected


MIX_ROWS = [
    ("mix >> dt", lambda m, h: m >> 1, ("Shift", 1.0, "m")),
    ("mix * r", lambda m, h: m * 2, ("Prod", 2.0, "m")),
    ("mix * z", lambda m, h: m * 1j, ("CProd", 1j, "m")),
    ("mix + shape", lambda m, h: m + h, ("Sum", "m", "h")),
    ("mix shifted twice", lambda m, h: (m >> 1) >> 2, ("Shift", 3.0, "m")),
]


@pytest.mark.parametrize("build, expected", [row[1:] for row in MIX_ROWS],
                         ids=[row[0] for row in MIX_ROWS])
def test_operators_on_a_mix_take_the_defaults(g, h, build, expected):
    m = wm.mix(g, 0.05, 0.0, False)
    assert view(build(m, h), m=m, h=h) == expected


def test_operators_never_change_their_operands(g, h):
    operands = [g, g >> 1, g * 2, g * 2j, g + h, wm.mix(g, 0.1, 0.0, True)]
    before = [wm.serialization(e) for e in operands]
    for e in operands:
        e + h, h + e, e * 3, e * (1 + 1j), e >> 2, e + 0, e.copy()
    assert [wm.serialization(e) for e in operands] == before


@pytest.mark.parametrize("kind", KINDS)
def test_unit_factor_and_zero_shift_build_new_objects(g, kind):
    env = KINDS[kind](g)
    for result in (env * 1, env * 1.0, env * complex(1, 0), env >> 0, env >> -0.0):
        assert result is not env


@pytest.mark.parametrize("build, cls", [
    (lambda g: g >> 1, wm.EnvShift),
    (lambda g: g * 2, wm.RealEnvProd),
    (lambda g: 2 * g, wm.RealEnvProd),
    (lambda g: g * True, wm.RealEnvProd),
    (lambda g: g * 2j, wm.COMPLEXEnvProd),
    (lambda g: (g * 2) * 1j, wm.COMPLEXEnvProd),
    (lambda g: (g * 2j) * 2, wm.COMPLEXEnvProd),
    (lambda g: g + g, wm.EnvSum),
    (lambda g: wm.mix(g, 0.1, 0.0, True), wm.EnvMix),
])
def test_python_class_of_results(g, build, cls):
    result = build(g)
    assert type(result) is cls
    assert isinstance(result, wm.AbstractEnvelope)
    assert not isinstance(result, wm.Envelope)


@pytest.mark.parametrize("cls", [wm.EnvSum, wm.EnvShift, wm.RealEnvProd, wm.COMPLEXEnvProd,
                                 wm.EnvMix, wm.MixExp])
def test_composites_have_no_python_constructor(cls):
    with pytest.raises(TypeError):
        cls()


# ---------------------------------------------------------------------------
# Factor and shift arithmetic
# ---------------------------------------------------------------------------

F = np.float32

FACTOR_CASES = [
    # Python numbers are rounded to float32 before anything else.
    ("g * 0.1", lambda g: g * 0.1, F(0.1)),
    ("g * 1e39 overflows", lambda g: g * 1e39, F(np.inf)),
    # merged real factors are one float32 product of the float32 factors
    ("(g * 0.1) * 0.1", lambda g: (g * 0.1) * 0.1, F(0.1) * F(0.1)),
    ("(g * 0.3) * 0.7", lambda g: (g * 0.3) * 0.7, F(0.3) * F(0.7)),
    ("three real factors", lambda g: ((g * 0.1) * 0.3) * 0.7, (F(0.1) * F(0.3)) * F(0.7)),
    # a real factor into a complex one: one float32 product per part
    ("(g * 0.1) * z", lambda g: (g * 0.1) * (0.3 + 0.7j), (F(0.1) * F(0.3), F(0.1) * F(0.7))),
    ("(g * z) * 0.1", lambda g: (g * (0.3 + 0.7j)) * 0.1, (F(0.3) * F(0.1), F(0.7) * F(0.1))),
    # complex factors: (z.re*w.re - z.im*w.im, z.im*w.re + z.re*w.im) in float32
    ("(g * w) * z, imaginary part rounds", lambda g: (g * (0.7 - 1.9j)) * (1.1 + 2.3j),
     (F(1.1) * F(0.7) - F(2.3) * F(-1.9), F(2.3) * F(0.7) + F(1.1) * F(-1.9))),
    ("(g * w) * z, real part rounds", lambda g: (g * (3.7 + 1.3j)) * (0.3 + 0.1j),
     (F(0.3) * F(3.7) - F(0.1) * F(1.3), F(0.1) * F(3.7) + F(0.3) * F(1.3))),
    ("g * 2i * 3", lambda g: (g * 2j) * 3, (F(0.0), F(6.0))),
    ("g * 2 * i", lambda g: (g * 2) * 1j, (F(0.0), F(2.0))),
]


@pytest.mark.parametrize("build, expected", [c[1:] for c in FACTOR_CASES],
                         ids=[c[0] for c in FACTOR_CASES])
def test_factor_arithmetic_is_float32(g, build, expected):
    (node,) = [n for n in parse_graph(wm.serialization(build(g))) if "Prod" in n.cls]
    if isinstance(expected, tuple):
        assert node.cls == "COMPLEXEnvProd"
        assert node.params["amp"] == complex(float(expected[0]), float(expected[1]))
    else:
        assert node.cls == "RealEnvProd"
        assert node.params["amp"] == float(expected)


def test_float32_merging_differs_from_double_rounding(g):
    # Guards the cases above against being vacuous.
    assert F(0.1) * F(0.1) != F(0.1 * 0.1)
    z = complex(F(1.1), F(2.3)) * complex(F(0.7), F(-1.9))
    assert F(2.3) * F(0.7) + F(1.1) * F(-1.9) != F(z.imag)
    z = complex(F(0.3), F(0.1)) * complex(F(3.7), F(1.3))
    assert F(0.3) * F(3.7) - F(0.1) * F(1.3) != F(z.real)


@pytest.mark.parametrize("build, expected", [
    (lambda g: (g >> 0.1) >> 0.2, 0.1 + 0.2),
    (lambda g: ((g >> 0.1) >> 0.2) >> 0.3, (0.1 + 0.2) + 0.3),
    (lambda g: (g >> 1e16) >> 1.0, 1e16 + 1.0),
    (lambda g: (g >> 1.0) >> 1e-17, 1.0),
    (lambda g: ((g * 2) >> 0.1) >> 0.2, 0.1 + 0.2),
    (lambda g: ((g * 2j) >> 0.1) >> 0.2, 0.1 + 0.2),
    (lambda g: (g >> 0.1) * 2 >> 0.2, 0.1 + 0.2),
])
def test_shift_amounts_add_in_float64(g, build, expected):
    (node,) = [n for n in parse_graph(wm.serialization(build(g))) if n.cls == "EnvShift"]
    assert node.params["dt"] == expected


def test_shift_keeps_a_float64_amount(g):
    assert view(g >> 0.1, g=g) == ("Shift", 0.1, "g")
    assert view(g >> (1 + 2**-40), g=g) == ("Shift", 1 + 2**-40, "g")


# ---------------------------------------------------------------------------
# In-place addition
# ---------------------------------------------------------------------------


def test_iadd_on_a_sum_appends_in_place(g, h, k):
    s = g + h
    alias = s
    s += k
    assert s is alias
    assert view(s, g=g, h=h, k=k) == ("Sum", "g", "h", "k")
    s += h + g
    assert s is alias
    assert view(s, g=g, h=h, k=k) == ("Sum", "g", "h", "k", "h", "g")


def test_iadd_of_a_sum_to_itself_doubles_its_terms(g, h, k):
    s = g + (h >> 1) + k * 2
    before = view(s, g=g, h=h, k=k)
    alias = s
    s += s
    assert s is alias
    assert view(s, g=g, h=h, k=k) == ("Sum", *before[1:], *before[1:])
    # the terms are the same objects, not copies
    assert node_count(s) == node_count(g + (h >> 1) + k * 2)


@pytest.mark.parametrize("kind", ["shape", "shift", "real product", "complex product", "mix"])
def test_iadd_on_a_non_sum_builds_a_new_sum(g, h, kind):
    a = KINDS[kind](g)
    original = a
    before = wm.serialization(a)
    a += h
    assert a is not original
    assert type(a) is wm.EnvSum
    assert view(a, original=original, h=h) == ("Sum", "original", "h")
    assert wm.serialization(original) == before


def test_sum_built_from_another_sum_holds_its_terms(g, h, k):
    s = g + h
    t = s + k
    u = s * 2
    v = s >> 1
    s += k
    assert view(t, g=g, h=h, k=k) == ("Sum", "g", "h", "k")
    assert view(u, g=g, h=h) == ("Sum", ("Prod", 2.0, "g"), ("Prod", 2.0, "h"))
    assert view(v, g=g, h=h) == ("Sum", ("Shift", 1.0, "g"), ("Shift", 1.0, "h"))


# ---------------------------------------------------------------------------
# Names, bounds and complexity of the shift and product nodes
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("build, text", [
    (lambda g, h: g >> 1.5, "EnvShift(Gaussian)"),
    (lambda g, h: g * 2, "EnvProd(Gaussian)"),
    (lambda g, h: g * 2j, "EnvProd(Gaussian)"),
    (lambda g, h: (g >> 1) * 2, "EnvProd(EnvShift(Gaussian))"),
    (lambda g, h: (g * 2) >> 1, "EnvProd(EnvShift(Gaussian))"),
    (lambda g, h: g + h * 2, "EnvSum(Gaussian, EnvProd(Rect))"),
    (lambda g, h: wm.mix(g, 0.1, 0.0, True) >> 1, "EnvShift(EnvMix(Gaussian))"),
    (lambda g, h: wm.mix(g, 0.1, 0.0, True) * 2, "EnvProd(EnvMix(Gaussian))"),
])
def test_repr_names_classes_only(g, h, build, text):
    env = build(g, h)
    assert repr(env) == text
    assert str(env) == text


@pytest.mark.parametrize("dt", [1.5, -2.25, 0.1, 1e6])
def test_shift_moves_start_and_end(g, dt):
    s = g >> dt
    assert s.start() == g.start() + dt
    assert s.end() == g.end() + dt
    assert (s >> dt).start() == g.start() + (dt + dt)


@pytest.mark.parametrize("build", [lambda e: e * 3, lambda e: e * (1 - 1j)])
def test_products_keep_the_bounds_of_their_operand(g, build):
    for operand in (g, g >> 2.5, wm.mix(g >> 1, 0.1, 0.0, False)):
        p = build(operand)
        assert (p.start(), p.end()) == (operand.start(), operand.end())


@pytest.mark.parametrize("build, complex_", [
    (lambda g, d: g >> 1, False),
    (lambda g, d: d >> 1, True),
    (lambda g, d: g * 2, False),
    (lambda g, d: d * 2, True),
    (lambda g, d: g * 2j, True),
    (lambda g, d: g * complex(2, 0), True),
    (lambda g, d: wm.mix(g, 0.1, 0.0, True) * 2, True),
    (lambda g, d: g + g * 2, False),
    (lambda g, d: g + d, True),
])
def test_is_complex(g, build, complex_):
    d = wm.GaussianDRAG(0.0, 1.0, 1.0, 0.5, 0.1, 0.0)
    assert build(g, d).is_complex() is complex_


# ---------------------------------------------------------------------------
# Rendering products and shifts
# ---------------------------------------------------------------------------


def unit_samples(wc, t0=0.5, w=1.0):
    """The cached unit-amplitude samples of Gaussian(t0, w) and their start."""
    return render(wm.Gaussian(t0, w, 1.0), wc)


@pytest.mark.parametrize("factor", [0.3, -2.5, 1e-3, 0.0])
def test_real_product_scales_real_samples(g, wc, factor):
    t, unit = unit_samples(wc)
    tp, wave = render(g * factor, wc)
    assert tp == t and wave.dtype == np.float32
    np.testing.assert_array_equal(wave, unit * (F(factor) * F(0.75)))


@pytest.mark.parametrize("z", [0.3 - 1.7j, 2j, -1.0 + 0j, 1.1 + 2.3j])
def test_complex_product_renders_complex_samples(g, wc, z):
    t, unit = unit_samples(wc)
    tp, wave = render(g * z, wc)
    assert tp == t and wave.dtype == np.complex64
    scale = cmul32(np.complex64(0.75), np.complex64(z))
    np.testing.assert_array_equal(wave, cmul32(unit.astype(np.complex64), scale))


@pytest.mark.parametrize("z", [0.3 - 1.7j, 1.1 + 2.3j])
def test_merged_complex_product_renders_like_its_factor(g, wc, z):
    direct = render(g * complex(F(z.real) * F(0.3), F(z.imag) * F(0.3)), wc)[1]
    merged = render(((g >> 2) * z) * 0.3 >> -2, wc)[1]
    np.testing.assert_array_equal(direct, merged)


@pytest.mark.parametrize("factor", [0.5, -2.0, 0.3])
def test_real_product_over_a_complex_operand_scales_both_parts(wc, factor):
    d = wm.GaussianDRAG(0.0, 2.0, 0.8, 0.7, 0.05, 0.3)
    t, base = render(d, wc)
    assert np.abs(base.imag).max() > 0.1
    p = d * factor
    assert p.is_complex()
    tp, wave = render(p, wc)
    assert tp == t and wave.dtype == np.complex64
    if factor in (0.5, -2.0):  # powers of two scale exactly
        np.testing.assert_array_equal(wave.real, base.real * F(factor))
        np.testing.assert_array_equal(wave.imag, base.imag * F(factor))
    else:
        np.testing.assert_allclose(wave, base * factor, rtol=0, atol=1e-6)


def test_real_product_over_a_mix_renders_complex(g, wc):
    m = wm.mix(g, 0.13, 0.4, True)
    _, base = render(m, wc)
    _, wave = render(m * -0.5, wc)
    np.testing.assert_array_equal(wave, base * np.float32(-0.5))


def test_products_sharing_an_operand_render_independently(g, wc, cache_entries):
    p, q = g * 2, g * -3j
    first = render(p, wc)[1]
    other = render(q, wc)[1]
    again = render(p, wc)[1]
    np.testing.assert_array_equal(first, again)
    np.testing.assert_array_equal(render(g, wc)[1] * F(2), first)
    np.testing.assert_allclose(other.imag, render(g, wc)[1] * -3, rtol=1e-6)
    # amplitudes never reach the cache: one entry per rendering kind
    assert cache_entries(wc) == {"real": {"Gaussian": {-50000: [(100000,)]}},
                                 "complex": {"Gaussian": {-50000: [(100000,)]}}}


def test_cached_samples_are_shared_across_amplitudes(wc):
    one = wm.Gaussian(0.5, 1.0, 1.0)
    render(one, wc)
    before = repr(wc)
    render(wm.Gaussian(0.5, 1.0, 0.2) * 3, wc)
    assert repr(wc) == before


@pytest.mark.parametrize("steps", [1, 3, -2, 250])
def test_whole_step_shift_moves_the_same_samples(wc, steps, cache_entries):
    p = wm.Gaussian(5.5, 1.0, 0.75) * 2
    t, base = render(p, wc)
    ts, wave = render(p >> steps, wc)
    assert ts == t + steps
    np.testing.assert_array_equal(wave, base)
    assert cache_entries(wc) == {"real": {"Gaussian": {50000: [(100000,)]}}, "complex": {}}


def test_shift_by_a_fraction_of_a_step_renders_another_grid_phase(wc, cache_entries):
    r = wm.Rect(2.3, 4.0, 0.5)
    assert render(r, wc)[0] == 2.0
    t, wave = render(r >> 0.5, wc)  # starts at 2.8
    assert t == 2.0
    np.testing.assert_array_equal(wave, np.array([0, 0.5, 0.5, 0.5, 0.5, 0], np.float32))
    t, wave = render(r >> 0.8, wc)  # starts at 3.1, before the grid point 4.0
    assert t == 3.0
    np.testing.assert_array_equal(wave, np.array([0, 0.5, 0.5, 0.5, 0.5, 0], np.float32))
    # three grid phases: 0.3, 0.8 and 0.1 steps
    phases = cache_entries(wc)["real"]["Rect"]
    assert phases == {30000: [(400000,)], 80000: [(400000,)], 10000: [(400000,)]}


def test_shift_renders_like_the_shape_built_there(wc):
    # accumulated shifts reach the leaf as one float64 sum
    shifted = ((wm.Gaussian(0.0, 1.5, 1.0) * 2) >> 0.25) >> 7.5
    built = wm.Gaussian(0.0 + (0.25 + 7.5), 1.5, 1.0) * 2
    assert render(shifted, wc)[0] == render(built, wc)[0]
    np.testing.assert_array_equal(render(shifted, wc)[1], render(built, wc)[1])


def test_complex_product_over_a_shifted_drag(wc):
    d = wm.GaussianDRAG(0.0, 2.0, 1.0, 0.3, 0.02, 0.1)
    z = 0.6 - 0.8j
    t, base = render(d >> 3.0, wc)
    tp, wave = render((d * z) >> 3.0, wc)
    assert tp == t
    np.testing.assert_allclose(wave, base * np.complex64(z), rtol=0, atol=2e-6)


# ---------------------------------------------------------------------------
# Deep copies
# ---------------------------------------------------------------------------


def leaves_of(env):
    return [n for n in parse_graph(wm.serialization(env))
            if n.cls not in ("EnvSum", "EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvMix")]


COPY_CASES = {
    "shift": lambda g, h: g >> 1.5,
    "real product": lambda g, h: (g >> 1) * 2,
    "complex product": lambda g, h: (g >> 1) * (1 - 2j),
    "real product over a mix": lambda g, h: wm.mix(g >> 1, 0.1, 0.2, False) * 0.5,
    "complex product over a real one": lambda g, h: wm.mix(g, 0.1, 0.2, True) * 1j,
    "mix of a mix": lambda g, h: wm.mix(wm.mix(g, 0.1, 0.2, True), -0.05, 1.0, False),
    "sum": lambda g, h: g * 2 + (h >> 3) + wm.mix(g, 0.1, 0.0, True),
    "shifted mix": lambda g, h: wm.mix(g, 0.1, 0.0, False) >> 4,
}


@pytest.mark.parametrize("case", COPY_CASES)
@pytest.mark.parametrize("how", ["method", "dunder", "copy module"])
def test_copy_rebuilds_the_graph_without_sharing_nodes(g, h, wc, case, how):
    env = COPY_CASES[case](g, h)
    dup = {"method": env.copy, "dunder": env.__copy__, "copy module": lambda: copy.copy(env)}[how]()
    assert dup is not env
    assert type(dup) is type(env)
    assert repr(dup) == repr(env)
    assert mix_factors(dup) == mix_factors(env)
    assert_same_copy(dup, env, wc)


def assert_same_copy(dup, env, wc):
    """A copy has the source's structure, no node of it, and its samples."""
    assert view(dup) == view(env)
    assert disjoint(dup, env)
    t, wave = render(env, wc)
    td, wave_dup = render(dup, wc)
    assert td == t
    np.testing.assert_array_equal(wave_dup, wave)


def test_copy_shares_a_copied_leaf_where_the_source_shares_it(g):
    s = g * 2 + g * 3
    dup = s.copy()
    assert node_count(s) == 4 and node_count(dup) == 4
    assert view(dup) == view(s)
    (leaf,) = leaves_of(dup)
    assert leaf.cls == "Gaussian"
    assert view(dup, g=g) == view(dup)  # the shared leaf is a new Gaussian


def test_copy_duplicates_a_composite_reached_twice(g):
    p = (g >> 1) * 2
    s = p + p
    assert node_count(s) == 4  # sum, product, shift, Gaussian
    dup = s.copy()
    assert view(dup) == view(s)
    # one product and one shift per term, one Gaussian shared by both
    assert node_count(dup) == 6
    assert len(leaves_of(dup)) == 1


def test_copy_of_a_mix_takes_its_factor_from_the_copied_operand(g):
    m = wm.mix(g >> 2, 0.25, -0.5, False)
    dup = m.copy()
    assert mix_factors(dup) == [(g.start() + 2, g.end() + 2, 0.25, -0.5, False)]
    assert type(dup) is wm.EnvMix


def test_copy_keeps_the_kind_of_each_product(g):
    over_complex = wm.mix(g, 0.1, 0.0, True) * 2
    assert type(over_complex.copy()) is wm.RealEnvProd
    assert view(over_complex.copy()) == ("Prod", 2.0, ("Mix", ("Gaussian", 0.5, 1.0, 0.75)))
    real_valued = g * complex(2, 0)
    assert type(real_valued.copy()) is wm.COMPLEXEnvProd


def test_copy_is_independent_of_later_in_place_additions(g, h):
    s = g + h
    dup = s.copy()
    s += g
    assert len(view(dup)) == 3
    dup += h
    assert view(s, g=g, h=h) == ("Sum", "g", "h", "g")


NESTED_GRAPHS = {
    "product over a product": [real_prod(0.5, 1), real_prod(2.0, 2), gaussian()],
    "complex over real product": [complex_prod(1j, 1), real_prod(2.0, 2), gaussian()],
    "shift over a shift": [shift(1.0, 1), shift(2.0, 2), gaussian()],
    "product over a sum": [real_prod(3.0, 1), env_sum(2, 3), gaussian(), shift(4.0, 2)],
    "shift over a sum": [shift(3.0, 1), env_sum(2, 2), gaussian()],
}


@pytest.mark.parametrize("case", NESTED_GRAPHS)
def test_copy_rebuilds_nesting_the_operators_would_merge(case, wc):
    env = wm.deserialization(write_records(NESTED_GRAPHS[case]))
    dup = env.copy()
    assert node_count(dup) == node_count(env)
    assert_same_copy(dup, env, wc)


def test_copy_of_a_shape_is_a_new_equal_shape(g):
    dup = g.copy()
    assert dup is not g and type(dup) is wm.Gaussian
    assert view(dup) == view(g)
    assert node_count(dup + g) == 3


def test_copy_of_an_empty_sum():
    empty = wm.align(wm.Gaussian(0.0, 1.0, 1.0), np.array([], dtype=np.float64))
    dup = empty.copy()
    assert dup is not empty and repr(dup) == "EnvSum()"
    assert dup.start() == 0.0 and dup.end() == 0.0
