"""EnvSum: bounds, names and rendering of sums of envelopes."""
import math

import numpy as np
import pytest

import wavemint as wm
from helpers import render, view
from wavemint_inspect import grid


def empty_sum():
    return wm.align(wm.Gaussian(0.0, 1.0, 1.0), np.array([], dtype=np.float64))


def accumulate(parts, dt, dtype):
    """Reference sum: each (start, samples) added in order at its grid offset."""
    t0, n = grid.sum_extent([t for t, _ in parts], [len(w) for _, w in parts], dt)
    out = np.zeros(n, dtype)
    for t, w in parts:
        k = grid.term_position(t, t0, dt)
        out[k:k + len(w)] += w.astype(dtype)
    return t0, out


def render_terms_and_sum(terms, wc):
    s = sum(terms)
    dtype = np.complex64 if s.is_complex() else np.float32
    parts = [render(term, wc) for term in terms]
    return render(s, wc), accumulate(parts, wc.resolution(), dtype)


# ---------------------------------------------------------------------------
# Bounds, names, complexity
# ---------------------------------------------------------------------------


def test_bounds_are_the_extreme_term_bounds():
    a = wm.Gaussian(5.0, 1.0, 1.0)      # [2, 8]
    b = wm.Rect(-1.5, 2.0, 1.0)          # [-1.5, 0.5]
    c = wm.Rect(3.0, 10.0, 1.0) >> 0.25  # [3.25, 13.25]
    for order in ([a, b, c], [c, a, b], [b, c, a]):
        s = sum(order)
        assert (s.start(), s.end()) == (-1.5, 13.25)


def test_bounds_follow_in_place_growth():
    s = wm.Rect(0.0, 1.0, 1.0) + wm.Rect(2.0, 1.0, 1.0)
    assert (s.start(), s.end()) == (0.0, 3.0)
    s += wm.Rect(-4.0, 20.0, 1.0)
    assert (s.start(), s.end()) == (-4.0, 16.0)


@pytest.mark.parametrize("first, second", [(0.0, -0.0), (-0.0, 0.0)])
def test_equal_bounds_come_from_the_earliest_term(first, second):
    # +0.0 and -0.0 compare equal; the sign shows which term was consulted
    s = wm.Rect(first, first, 1.0) + wm.Rect(second, second, 1.0)
    assert math.copysign(1.0, s.start()) == math.copysign(1.0, first)
    assert math.copysign(1.0, s.end()) == math.copysign(1.0, first)


@pytest.mark.parametrize("terms, complex_", [
    (lambda g, d: [g, g * 2], False),
    (lambda g, d: [g, d], True),
    (lambda g, d: [d, g], True),
    (lambda g, d: [g, g * 1j, g], True),
    (lambda g, d: [g, wm.mix(g, 0.1, 0.0, True) * 2], True),
])
def test_sum_is_complex_when_any_term_is(terms, complex_):
    g = wm.Gaussian(0.0, 1.0, 1.0)
    d = wm.GaussianDRAG(3.0, 1.0, 1.0, 0.2, 0.0, 0.0)
    assert sum(terms(g, d)).is_complex() is complex_


def test_repr_lists_term_names_in_order():
    g, r = wm.Gaussian(0.0, 1.0, 1.0), wm.Rect(0.0, 1.0, 1.0)
    assert repr(g + r * 2) == "EnvSum(Gaussian, EnvProd(Rect))"
    assert repr((g + r) >> 1) == "EnvSum(EnvShift(Gaussian), EnvShift(Rect))"
    assert repr(wm.mix(g + r, 0.1, 0.0, True)) == "EnvSum(EnvMix(Gaussian), EnvMix(Rect))"


def test_empty_sum(wc):
    s = empty_sum()
    assert type(s) is wm.EnvSum
    assert repr(s) == "EnvSum()"
    assert (s.start(), s.end()) == (0.0, 0.0)
    assert s.is_complex() is False
    t, wave = wm.decode_envelope(s, wc)
    assert t == 0.0
    assert wave.dtype == np.float32 and wave.shape == (0,)
    with pytest.raises(RuntimeError):
        wm.decode_envelope(s, wc, 0.0, 10.0)


def test_empty_sum_takes_terms_in_place(wc):
    s = empty_sum()
    r = wm.Rect(2.0, 3.0, 1.0)
    s += r
    assert view(s, r=r) == ("Sum", "r")
    assert (s.start(), s.end()) == (2.0, 5.0)
    assert render(s, wc)[0] == 2.0


def test_operators_on_an_empty_sum_give_empty_sums():
    s = empty_sum()
    for result in (s * 2, s * 1j, s >> 3, s + s, wm.mix(s, 0.1, 0.0, True), s.copy()):
        assert type(result) is wm.EnvSum and repr(result) == "EnvSum()"
        assert result is not s


# ---------------------------------------------------------------------------
# Rendering
# ---------------------------------------------------------------------------

RENDER_CASES = {
    "overlapping": lambda: [wm.Rect(0.0, 5.0, 1.0), wm.Rect(2.0, 5.0, 0.25)],
    "far apart": lambda: [wm.Rect(0.0, 2.0, 1.0), wm.Rect(40.0, 2.0, 2.0)],
    "unordered": lambda: [wm.Gaussian(30.0, 2.0, 1.0), wm.Rect(-7.3, 3.0, 0.5),
                          wm.Triangle(3.6, 4.0, 1.0, False)],
    "nested": lambda: [wm.Rect(0.0, 30.0, 0.5), wm.Gaussian(12.0, 1.0, 1.0) * 2,
                       wm.Triangle(8.5, 5.0, 1.0, True) >> 1.25],
    "negative times": lambda: [wm.Gaussian(-20.0, 1.5, 1.0), wm.Rect(-3.7, 2.0, 1.0) * -1],
    "same pulse on many grid phases": lambda: [wm.Gaussian(0.5, 2.0, 1.0) >> (0.37 * i)
                                               for i in range(12)],
    "real and complex": lambda: [wm.Rect(0.0, 10.0, 1.0),
                                 wm.GaussianDRAG(5.0, 1.0, 0.8, 0.5, 0.05, 0.3)],
    "complex products": lambda: [wm.Gaussian(2.0, 1.0, 1.0) * (0.3 - 0.4j),
                                 wm.Gaussian(4.5, 1.0, 1.0) * (1 + 1j), wm.Rect(0.0, 9.0, 0.1)],
    "mixed terms": lambda: [wm.mix(wm.Gaussian(3.0, 1.0, 1.0), 0.1, 0.2, True),
                            wm.mix(wm.Rect(1.25, 6.0, 0.5), -0.07, 0.0, False) >> 2.5],
}


@pytest.mark.parametrize("case", RENDER_CASES)
@pytest.mark.parametrize("resolution", [1.0, 0.25])
def test_sum_renders_terms_added_at_their_positions(case, resolution):
    wc = wm.WaveCache(resolution)
    terms = RENDER_CASES[case]()
    (t, wave), (t_ref, ref) = render_terms_and_sum(terms, wc)
    assert t == t_ref
    assert wave.dtype == ref.dtype
    np.testing.assert_array_equal(wave, ref)


def test_overlap_adds_and_gaps_stay_zero(wc):
    a, b = wm.Rect(0.0, 3.0, 1.0), wm.Rect(2.0, 3.0, 0.5)
    t, wave = render(a + b, wc)
    assert t == 0.0
    np.testing.assert_array_equal(wave, [1, 1, 1.5, 0.5, 0.5, 0, 0])
    t, wave = render(a + (b >> 6), wc)
    assert t == 0.0
    np.testing.assert_array_equal(wave, [1, 1, 1, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0, 0])


def test_length_spans_the_first_sample_to_the_latest_end(wc):
    # Rendered ranges: [2, 8) and [33, 39) on the 1.0 grid.
    s = wm.Rect(2.3, 4.0, 1.0) + wm.Rect(33.5, 4.0, 1.0)
    t, wave = render(s, wc)
    assert t == 2.0
    assert len(wave) == 37


def test_term_ending_early_does_not_set_the_end(wc):
    # the longest term is first and the latest start is not the latest end
    s = wm.Rect(0.0, 50.0, 1.0) + wm.Rect(10.0, 2.0, 1.0)
    assert len(render(s, wc)[1]) == 52


def test_single_term_sum_equals_the_term(wc):
    p = (wm.Gaussian(4.0, 1.5, 0.7) >> 0.3) * -1.25
    t, wave = render(p, wc)
    single = wm.align(p, np.array([0.0]))
    assert type(single) is wm.EnvSum
    ts, wave_s = render(single, wc)
    assert ts == t
    np.testing.assert_array_equal(wave_s, wave)


def test_same_term_twice_renders_twice_its_samples(wc):
    g = wm.GaussianDRAG(2.0, 1.0, 0.9, 0.3, 0.1, 0.5)
    t, wave = render(g, wc)
    ts, twice = render(g + g, wc)
    assert ts == t
    np.testing.assert_array_equal(twice, wave + wave)


def test_real_term_lands_in_the_real_parts(wc):
    r = wm.Rect(0.0, 4.0, 0.5)
    m = wm.mix(wm.Rect(10.0, 2.0, 1.0), 0.25, 0.0, True)
    t, wave = render(r + m, wc)
    assert wave.dtype == np.complex64
    np.testing.assert_array_equal(wave[:6].real, [0.5, 0.5, 0.5, 0.5, 0, 0])
    np.testing.assert_array_equal(wave[:6].imag, 0)


def test_rendering_allocates_a_fresh_buffer(wc):
    s = wm.Rect(0.0, 3.0, 1.0) + wm.Rect(1.0, 3.0, 1.0)
    t, first = wm.decode_envelope(s, wc)
    expected = first.copy()
    first[:] = 123.0
    _, again = wm.decode_envelope(s, wc)
    np.testing.assert_array_equal(again, expected)
    np.testing.assert_array_equal(render(wm.Rect(0.0, 3.0, 1.0), wc)[1], [1, 1, 1, 0, 0])


def test_shifted_and_scaled_sum_renders_its_distributed_terms(wc):
    a, b = wm.Gaussian(3.0, 1.0, 1.0), wm.Rect(-2.0, 3.0, 0.5)
    t, wave = render(((a + b) * (0.5 - 1j)) >> 2.5, wc)
    t_ref, ref = render((a >> 2.5) * (0.5 - 1j) + (b >> 2.5) * (0.5 - 1j), wc)
    assert t == t_ref
    np.testing.assert_array_equal(wave, ref)


@pytest.mark.parametrize("tlen", [2e-5, 0.02, 0.05])
def test_samples_beyond_the_buffer_are_dropped(tlen):
    # Near 9e13 a float64 step is 1/64, far coarser than the 1e-5 grid, so
    # a term's end time rounds and can fall before its last sample. Those
    # samples must be dropped rather than written past the buffer.
    wc = wm.WaveCache(1e-5)
    base = 9e13
    a = wm.Rect(base, 2e-5, 1.0)
    b = wm.Rect(float(np.nextafter(base, np.inf)), tlen, 2.0)
    t_a, wave_a = render(a, wc)
    t_b, wave_b = render(b, wc)
    _, n = grid.sum_extent([t_a, t_b], [len(wave_a), len(wave_b)], wc)
    k = grid.term_position(t_b, t_a, wc)
    assert k + len(wave_b) > n  # the situation this test is about
    t, wave = render(a + b, wc)
    assert t == t_a
    assert len(wave) == n
    expected = np.zeros(n + len(wave_b), np.float32)
    expected[:len(wave_a)] += wave_a
    expected[k:k + len(wave_b)] += wave_b
    np.testing.assert_array_equal(wave, expected[:n])
    # a term whose end rounds onto its own start renders nothing
    assert len(render(a + a, wc)[1]) == 0
