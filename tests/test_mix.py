"""Frequency mixing: `mix`, EnvMix and the MixExp phasor tables."""
import math

import numpy as np
import pytest

import wavemint as wm
from helpers import mix_factors, mixexp_bytes, node_count, render, view
from wavemint_inspect.grid import COEF_QUANTUM, grid_slot, quantize, sample_count

TWO_PI = 6.283185307179586


def oscillation(times, df, phase):
    return np.exp(1j * (-TWO_PI * df * np.asarray(times) + phase))


def mixed_reference(operand, df, phase, dynamical, shift, wc):
    """Samples of mix(operand, ...) >> shift, from the operand's own samples."""
    t, w = render(operand >> shift, wc)
    times = t + np.arange(len(w)) * wc.resolution()
    origin = 0.0 if dynamical else shift
    return t, w.astype(np.complex128) * oscillation(times - origin, df, phase)


def assert_mixed(env, ref, wc):
    t_ref, expected = ref
    t, wave = render(env, wc)
    assert t == t_ref
    assert wave.dtype == np.complex64
    assert wave.shape == expected.shape
    scale = max(1.0, np.abs(expected).max())
    np.testing.assert_allclose(wave, expected, rtol=0, atol=4e-6 * scale)


# ---------------------------------------------------------------------------
# What mix builds
# ---------------------------------------------------------------------------


MIX_STRUCTURE = [
    ("shape", lambda g, h: g, ("Mix", "g")),
    ("shift", lambda g, h: g >> 1, ("Mix", ("Shift", 1.0, "g"))),
    ("real product", lambda g, h: g * 2, ("Prod", 2.0, ("Mix", "g"))),
    ("complex product", lambda g, h: g * 2j, ("CProd", 2j, ("Mix", "g"))),
    ("product over shift", lambda g, h: (g >> 3) * -1.5, ("Prod", -1.5, ("Mix", ("Shift", 3.0, "g")))),
    ("sum", lambda g, h: g + h, ("Sum", ("Mix", "g"), ("Mix", "h"))),
    ("sum of mixed kinds", lambda g, h: g * 2 + (h >> 1) + h * 1j,
     ("Sum", ("Prod", 2.0, ("Mix", "g")), ("Mix", ("Shift", 1.0, "h")), ("CProd", 1j, ("Mix", "h")))),
    ("mix", lambda g, h: wm.mix(g, 0.3, 0.0, True), ("Mix", ("Mix", "g"))),
    ("product over a mix", lambda g, h: wm.mix(g, 0.3, 0.0, True) * 2,
     ("Prod", 2.0, ("Mix", ("Mix", "g")))),
    ("shifted mix", lambda g, h: wm.mix(g, 0.3, 0.0, True) >> 2,
     ("Mix", ("Shift", 2.0, ("Mix", "g")))),
]


@pytest.mark.parametrize("build, expected", [c[1:] for c in MIX_STRUCTURE],
                         ids=[c[0] for c in MIX_STRUCTURE])
@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_pushes_below_sums_and_products(g, h, build, expected, dynamical):
    env = build(g, h)
    before = wm.serialization(env)
    mixed = wm.mix(env, 0.125, -0.75, dynamical)
    assert view(mixed, g=g, h=h) == expected
    assert wm.serialization(env) == before
    new = [f for f in mix_factors(mixed) if f not in mix_factors(env)]
    assert new and all(f[2:] == (0.125, -0.75, dynamical) for f in new)


def test_mix_shares_shifts_and_mixes_below_it(g):
    s = g >> 1.5
    assert view(wm.mix(s, 0.1, 0.0, True), s=s) == ("Mix", "s")
    m = wm.mix(g, 0.1, 0.0, True)
    assert view(wm.mix(m, 0.2, 0.0, True), m=m) == ("Mix", "m")
    total = (g >> 1) + (g >> 2)
    assert node_count(wm.mix(total, 0.1, 0.0, True)) == 1 + 2 * 3 + 1  # one Gaussian


def test_mix_factor_takes_the_bounds_of_its_operand(g, h):
    mixed = wm.mix((g >> 2) * 3 + h, 0.2, 0.1, False)
    assert sorted(mix_factors(mixed)) == sorted([
        (g.start() + 2, g.end() + 2, 0.2, 0.1, False),
        (h.start(), h.end(), 0.2, 0.1, False),
    ])


def test_mix_of_an_empty_sum_is_a_new_empty_sum():
    empty = wm.align(wm.Gaussian(0.0, 1.0, 1.0), [])
    mixed = wm.mix(empty, 0.1, 0.0, True)
    assert type(mixed) is wm.EnvSum and mixed is not empty
    assert repr(mixed) == "EnvSum()"


def test_mix_node_basics(g):
    m = wm.mix(g >> 2, 0.1, 0.0, True)
    assert type(m) is wm.EnvMix
    assert repr(m) == "EnvMix(EnvShift(Gaussian))"
    assert (m.start(), m.end()) == (g.start() + 2, g.end() + 2)
    assert m.is_complex() is True
    assert wm.mix(g * 2, 0.1, 0.0, True).is_complex() is True
    assert type(wm.mix(g * 2, 0.1, 0.0, True)) is wm.RealEnvProd


def test_mix_rejects_a_missing_envelope():
    with pytest.raises(TypeError):
        wm.mix(None, 0.1, 0.0, True)


# ---------------------------------------------------------------------------
# Rendering against the formula env(t) * exp(i(-2 pi df t + phase))
# ---------------------------------------------------------------------------

OPERANDS = {
    "gaussian": lambda: wm.Gaussian(0.5, 1.0, 0.75),
    "gaussian off grid": lambda: wm.Gaussian(3.3, 2.0, 1.0) >> 0.45,
    "rect": lambda: wm.Rect(2.3, 7.0, 0.5),
    "drag": lambda: wm.GaussianDRAG(4.0, 1.5, 0.8, 0.4, 0.03, 0.7),
    "complex product": lambda: wm.Gaussian(6.0, 1.0, 1.0) * (0.6 - 0.8j),
    "negative times": lambda: wm.Triangle(-12.6, 5.0, 1.0, False),
    "mixed already": lambda: wm.mix(wm.Gaussian(1.0, 2.0, 1.0), -0.05, 0.3, True),
}


@pytest.mark.parametrize("operand", OPERANDS)
@pytest.mark.parametrize("df, phase", [(0.1, 0.0), (-0.237, 1.3), (0.0, -2.0), (1.75, 0.5)])
@pytest.mark.parametrize("dynamical", [True, False])
@pytest.mark.parametrize("shift", [0.0, 3.0, -7.4, 123.25])
def test_mixed_rendering_matches_the_formula(operand, df, phase, dynamical, shift, wc):
    op = OPERANDS[operand]()
    env = wm.mix(op, df, phase, dynamical) >> shift
    assert_mixed(env, mixed_reference(op, df, phase, dynamical, shift, wc), wc)


@pytest.mark.parametrize("resolution", [0.5, 0.1, 2.0])
def test_mixed_rendering_at_other_resolutions(resolution):
    wc = wm.WaveCache(resolution)
    op = wm.Gaussian(4.0, 1.0, 1.0)
    for dynamical in (True, False):
        env = wm.mix(op, 0.21, 0.4, dynamical) >> 2.3
        assert_mixed(env, mixed_reference(op, 0.21, 0.4, dynamical, 2.3, wc), wc)


# A static mix moves its samples unchanged; a dynamical one follows absolute
# time, so its samples turn by the carrier's phase over the shift.
@pytest.mark.parametrize("dynamical", [False, True], ids=["static", "dynamical"])
def test_shifted_mix(wc, dynamical):
    df = 0.17
    m = wm.mix(wm.Gaussian(5.0, 1.0, 0.9), df, 0.6, dynamical)
    t, base = render(m, wc)
    for steps in (1, 4, 37):
        ts, wave = render(m >> steps, wc)
        assert ts == t + steps
        if dynamical:
            np.testing.assert_allclose(wave, base * np.exp(-1j * TWO_PI * df * steps),
                                       atol=4e-6)
            assert np.abs(wave - base).max() > 0.1
        else:
            np.testing.assert_array_equal(wave, base)


@pytest.mark.parametrize("phase", [0.0, 0.4, -2.5])
@pytest.mark.parametrize("dynamical", [True, False])
def test_zero_frequency_mix_applies_the_phase_only(wc, phase, dynamical):
    g = wm.Gaussian(3.0, 1.0, 0.75)
    _, unit = render(wm.Gaussian(3.0, 1.0, 1.0), wc)
    t, wave = render(wm.mix(g, 0.0, phase, dynamical) >> 4.0, wc)
    f = np.float32
    np.testing.assert_array_equal(wave.real, unit * (f(0.75) * f(math.cos(phase))))
    np.testing.assert_array_equal(wave.imag, unit * (f(0.75) * f(math.sin(phase))))


def test_product_over_a_mix_scales_it(wc):
    g = wm.Gaussian(3.0, 1.0, 1.0)
    _, base = render(wm.mix(g, 0.3, 0.2, True), wc)
    _, halved = render(wm.mix(g * 0.5, 0.3, 0.2, True), wc)
    np.testing.assert_array_equal(halved, base * np.float32(0.5))
    _, turned = render(wm.mix(g * 1j, 0.3, 0.2, True), wc)
    np.testing.assert_allclose(turned, base * 1j, atol=1e-7)


def test_mix_leaves_the_input_rendering_unchanged(wc):
    env = wm.Gaussian(3.0, 1.0, 1.0) * 2 + wm.Rect(1.0, 3.0, 1.0)
    before = render(env, wc)
    wm.mix(env, 0.3, 0.2, True)
    after = render(env, wc)
    assert before[0] == after[0]
    np.testing.assert_array_equal(before[1], after[1])


def test_real_rendering_of_a_sum_with_a_mix_goes_complex(wc):
    s = wm.Rect(0.0, 3.0, 1.0) + wm.mix(wm.Rect(1.0, 2.0, 1.0), 0.25, 0.0, True)
    t, wave = render(s, wc)
    assert wave.dtype == np.complex64


# ---------------------------------------------------------------------------
# Phasor tables in the cache
# ---------------------------------------------------------------------------


@pytest.fixture
def mixexp_keys(cache_entries):
    """WaveCache -> {grid phase: [MixExp table keys]}."""
    return lambda wc: {phase: sorted(keys) for phase, keys in
                       cache_entries(wc)["complex"].get("MixExp", {}).items()}


def test_phasor_table_is_keyed_by_frequency_and_duration(wc, mixexp_keys):
    g = wm.Gaussian(0.5, 1.0, 1.0)
    render(wm.mix(g, 0.1, 0.3, True), wc)
    assert mixexp_keys(wc) == {0: [(10000, 600000000)]}
    # same duration and frequency: other phase, time, flag and shape share it
    render(wm.mix(g, 0.1, -1.0, False), wc)
    render(wm.mix(g >> 7.3, 0.1, 2.0, True), wc)
    render(wm.mix(wm.Rect(-40.0, 6.0, 1.0), 0.1, 0.0, False) >> 3, wc)
    render(wm.mix(g, 0.1 + 2e-6, 0.3, True), wc)  # rounds to the same frequency key
    assert mixexp_keys(wc) == {0: [(10000, 600000000)]}
    render(wm.mix(g, -0.2, 0.3, True), wc)
    render(wm.mix(wm.Gaussian(0.0, 2.0, 1.0), 0.1, 0.3, True), wc)
    assert mixexp_keys(wc) == {0: sorted([(10000, 600000000), (-20000, 600000000),
                                          (10000, 1200000000)])}


# Keys round as C llround does, which the grid module's quantize follows: the
# double just below 0.5 gives 0, and 2**52 + 1 stays itself (adding 0.5 and
# flooring would give 1 and 2**52 + 2).
@pytest.mark.parametrize("quotient", [0.49999999999999994, float(2**52 + 1)])
def test_phasor_keys_round_like_c_llround(wc, mixexp_keys, quotient):
    # The frequency key is llround(df / 1e-5), the length key llround(duration / 1e-8).
    quantum = 1e-8 if quotient < 1 else 1e-5
    near = np.float64(quotient * quantum).view(np.int64) + np.arange(-5000, 5000)
    values = near.view(np.float64)
    value = float(values[values / quantum == quotient][0])
    df, end = (0.0, value) if quotient < 1 else (value, 4.0)
    render(wm.deserialization(mixexp_bytes(0.0, end, df, 0.0, True)), wc)
    key = quantize(df), quantize(end, COEF_QUANTUM)
    assert key == ((0, 0) if quotient < 1 else (2**52 + 1, 400000000))
    assert mixexp_keys(wc) == {0: [key]}


def test_mixes_differing_in_phase_differ_only_by_a_constant_factor(wc, mixexp_keys):
    g = wm.Gaussian(0.5, 1.0, 1.0)
    _, a = render(wm.mix(g, 0.1, 0.3, True), wc)
    _, b = render(wm.mix(g, 0.1, 1.3, True), wc)
    np.testing.assert_allclose(b, a * np.exp(1j), atol=1e-6)
    assert len(mixexp_keys(wc)[0]) == 1


# A Gaussian of width 10.25 lasts exactly 61.5 steps at resolution 1.0: its
# count of samples depends on which way the duration rounds, and shifting its
# end points can tip the rounding.
W_HALF_STEP = 10.25


def tipping_shifts():
    g = wm.Gaussian(0.0, W_HALF_STEP, 1.0)
    start, end = g.start(), g.end()
    assert sample_count(end - start, 1.0) == 64
    candidates = [float(s) for s in np.arange(0.0, 1.0, 0.01)]
    candidates += [float(s) for s in np.arange(0.0, 400.0, 0.37)]
    candidates += [float(-s) for s in np.arange(0.0, 400.0, 0.37)]
    return [s for s in candidates if sample_count((end + s) - (start + s), 1.0) != 64]


def test_tipping_shifts_exist():
    assert len(tipping_shifts()) > 10


@pytest.mark.parametrize("shift", [0.1, 0.25, 0.75] + tipping_shifts()[::6])
@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_of_a_shifted_half_step_pulse(shift, dynamical):
    wc = wm.WaveCache(1.0)
    g = wm.Gaussian(0.0, W_HALF_STEP, 1.0)
    for env, ref in [
        (wm.mix(g >> shift, 0.05, 0.3, dynamical),
         mixed_reference(g >> shift, 0.05, 0.3, dynamical, 0.0, wc)),
        (wm.mix(g, 0.05, 0.3, dynamical) >> shift,
         mixed_reference(g, 0.05, 0.3, dynamical, shift, wc)),
    ]:
        assert len(ref[1]) == 64
        assert_mixed(env, ref, wc)


def test_mix_after_the_table_was_made_for_another_length():
    # Both widths give the same cache keys, but their durations round to
    # different sample counts; they start on different grid phases, so each
    # renders its own samples while both would use one phasor table.
    w1, w2 = W_HALF_STEP, W_HALF_STEP - 4e-10
    g1, g2 = wm.Gaussian(0.0, w1, 1.0), wm.Gaussian(0.3, w2, 0.5)
    d1, d2 = g1.end() - g1.start(), g2.end() - g2.start()
    assert quantize(w1) == quantize(w2)
    assert quantize(d1, COEF_QUANTUM) == quantize(d2, COEF_QUANTUM)
    assert sample_count(d1, 1.0) != sample_count(d2, 1.0)
    for order in ([g1, g2], [g2, g1]):
        wc = wm.WaveCache(1.0)
        for g in order + order:
            assert_mixed(wm.mix(g, 0.07, 0.2, True), mixed_reference(g, 0.07, 0.2, True, 0.0, wc), wc)
        total = wm.mix(g1 + g2, 0.07, 0.2, False)
        t, wave = render(total, wc)
        assert wave.dtype == np.complex64


def test_align_then_mix_renders_the_same_for_either_flag(wc):
    g = wm.GaussianDRAG(0.0, 1.0, 1.0, 0.3, 0.0, 0.0)
    train = wm.align(g, np.array([3.0, 10.4, 25.7, 41.0]), np.array([1, -0.5, 2, 1j], np.complex64))
    t1, a = render(wm.mix(train, 0.11, 0.4, True), wc)
    t2, b = render(wm.mix(train, 0.11, 0.4, False), wc)
    assert t1 == t2
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("dynamical", [True, False])
def test_aligning_a_mixed_pulse(wc, dynamical):
    df, phase = 0.11, 0.4
    m = wm.mix(wm.Gaussian(0.0, 1.0, 1.0), df, phase, dynamical)
    t0, single = render(m, wc)
    shifts = [20.0, 45.0, 83.0]
    t, train = render(wm.align(m, np.array(shifts)), wc)
    assert t == t0 + shifts[0]
    n = len(single)
    for s in shifts:
        k = int(s - shifts[0])
        pulse = train[k:k + n]
        if dynamical:
            np.testing.assert_allclose(pulse, single * np.exp(-1j * TWO_PI * df * s), atol=4e-6)
        else:
            np.testing.assert_array_equal(pulse, single)


# ---------------------------------------------------------------------------
# A MixExp on its own (as rebuilt from bytes)
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("start, end, df, phase", [
    (0.0, 6.0, 0.1, 0.0),
    (2.3, 9.8, -0.25, 1.0),
    (-7.5, -1.0, 0.03, -0.5),
])
@pytest.mark.parametrize("dynamical", [True, False])
@pytest.mark.parametrize("shift", [0.0, 4.0])
def test_mixexp_renders_unit_phasors(start, end, df, phase, dynamical, shift, wc, mixexp_keys):
    e = wm.deserialization(mixexp_bytes(start, end, df, phase, dynamical))
    assert type(e) is wm.MixExp and repr(e) == "MixExp"
    assert isinstance(e, wm.AbstractEnvelope) and not isinstance(e, wm.Envelope)
    assert (e.start(), e.end(), e.is_complex()) == (start, end, True)
    t, wave = render(e >> shift, wc)
    assert t == grid_slot(start + shift, 1.0)[0]
    assert len(wave) == sample_count(end - start, 1.0)
    times = t + np.arange(len(wave))
    origin = 0.0 if dynamical else shift
    np.testing.assert_allclose(wave, oscillation(times - origin, df, phase), atol=3e-7)
    assert mixexp_keys(wc) == {0: [(quantize(df), quantize(end - start, COEF_QUANTUM))]}


def test_zero_frequency_mixexp_is_all_ones(wc):
    e = wm.deserialization(mixexp_bytes(1.0, 9.0, 0.0, 0.0, True))
    t, wave = render(e, wc)
    np.testing.assert_array_equal(wave, np.ones(10, np.complex64))
