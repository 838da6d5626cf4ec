"""Analytic pulse shapes: rendered samples against float64 references, and each
shape's start, end, kind, repr, copy, docstrings and cache key."""
import copy
import math

import numpy as np
import pytest

import wavemint as wm

TWO_PI = 2 * math.pi
SQRT_8LN2 = math.sqrt(8 * math.log(2))
KAPPA_PER_W = 2 * math.sqrt(math.log(2))  # kappa * w of an erf edge
erf = np.vectorize(math.erf, otypes=[float])


# --- float64 references, evaluated at the sample points of a Grid ----------------------
# Local time tau is measured from the (quantized) start; the carrier of the DRAG
# pulses follows absolute grid time.

def rect_ref(tlen):
    return lambda gr: ((gr.local >= 0) & (gr.local < tlen)).astype(float)


def triangle_ref(tlen, fall):
    def f(gr):
        inside = (gr.local >= 0) & (gr.local < tlen)
        ramp = 1 - gr.local / tlen if fall else gr.local / tlen
        return np.where(inside, ramp, 0.0)
    return f


def gaussian_ref(w, m=0):
    sigma = w / SQRT_8LN2

    def f(gr):
        u = gr.local - 3 * w
        return np.exp(-u ** 2 / (2 * sigma ** 2)) * u ** m
    return f


def carrier(gr, df, phase):
    return np.exp(1j * (phase - TWO_PI * df * gr.times))


def gaussian_drag_ref(w, coef, df, phase):
    sigma = w / SQRT_8LN2

    def f(gr):
        u = gr.local - 3 * w
        g = np.exp(-u ** 2 / (2 * sigma ** 2))
        return g * (1 - 1j * coef * u / sigma ** 2) * carrier(gr, df, phase)
    return f


def cosine_drag_ref(w, coef, df, phase):
    def f(gr):
        v = gr.local - w / 2
        inside = np.abs(v) < w / 2
        c = (1 + np.cos(TWO_PI * v / w)) / 2
        dc = -(math.pi / w) * np.sin(TWO_PI * v / w)
        return np.where(inside, (c + 1j * coef * dc), 0) * carrier(gr, df, phase)
    return f


def power_sine_cosine_ref(tlen, m, n, k, phase):
    def f(gr):
        beta = k * math.pi * gr.local / tlen + phase
        return np.sin(beta) ** float(m) * np.cos(beta) ** float(n)
    return f


def flattop_ref(tlen, wl, wr):
    def f(gr):
        x = gr.local - 3 * wl  # time since the rising edge
        return 0.5 * (erf(KAPPA_PER_W / wl * x) + erf(KAPPA_PER_W / wr * (tlen - x)))
    return f


def ripple_shape(x, tlen, r):
    """The unsmoothed ripple rectangle at time x since its rising edge."""
    d = x - tlen / 2
    p = np.pi * d / tlen
    body = ((1 - r[1] - r[3]) + r[0] * np.sin(p) + r[1] * np.cos(p)
            + r[2] * np.sin(2 * p) + r[3] * np.cos(2 * p))
    return np.where((x >= 0) & (x < tlen), body, 0.0)


def ripple_rect_ref(tlen, w, r, nodes=16, segments=24):
    """Numerical convolution of the ripple rectangle with the normalized Gaussian
    kernel of FWHM w: Gauss-Legendre quadrature over the part of the rectangle
    within 12 sigma of each sample, so the integrand is smooth on every piece."""
    sigma = w / SQRT_8LN2
    xg, wg = np.polynomial.legendre.leggauss(nodes)

    def f(gr):
        t = gr.local - 3 * w
        lo = np.clip(t - 12 * sigma, 0, tlen)
        hi = np.clip(t + 12 * sigma, 0, tlen)
        edges = lo[:, None] + (hi - lo)[:, None] * np.linspace(0, 1, segments + 1)
        a, b = edges[:, :-1, None], edges[:, 1:, None]
        x = (a + b) / 2 + (b - a) / 2 * xg
        weight = (b - a) / 2 * wg
        x_in = np.minimum(x, np.nextafter(tlen, 0))  # quadrature nodes never reach tlen
        kernel = np.exp(-(t[:, None, None] - x) ** 2 / (2 * sigma ** 2))
        kernel /= math.sqrt(2 * math.pi) * sigma
        return np.sum(weight * kernel * ripple_shape(x_in, tlen, r), axis=(1, 2))
    return f


# --- the table of shapes ------------------------------------------------------------------
# (id, constructor taking the time parameter t0, reference at unit amplitude, amplitude)

CASES = [
    ("rect", lambda t: wm.Rect(t, 7.3, 0.75), rect_ref(7.3), 0.75),
    ("rect-neg-len", lambda t: wm.Rect(t, -0.3, 1.0), rect_ref(-0.3), 1.0),
    ("triangle-rise", lambda t: wm.Triangle(t, 9.0, 1.5, False), triangle_ref(9.0, False), 1.5),
    ("triangle-fall", lambda t: wm.Triangle(t, 9.0, -2.0, True), triangle_ref(9.0, True), -2.0),
    ("gaussian", lambda t: wm.Gaussian(t, 3.7, 0.5), gaussian_ref(3.7), 0.5),
    ("gaussian-narrow", lambda t: wm.Gaussian(t, 0.8, 1.0), gaussian_ref(0.8), 1.0),
    ("gaussian-xpower-1", lambda t: wm.GaussianXPower(t, 3.0, 0.25, 1), gaussian_ref(3.0, 1), 0.25),
    ("gaussian-xpower-3", lambda t: wm.GaussianXPower(t, 2.0, 1.0, 3), gaussian_ref(2.0, 3), 1.0),
    ("gaussian-xpower-0", lambda t: wm.GaussianXPower(t, 2.0, 1.0, 0), gaussian_ref(2.0, 0), 1.0),
    ("power-sine-cosine", lambda t: wm.PowerSineCosine(t, 12.0, 0.5, 2, 1, 1.5, 0.3),
     power_sine_cosine_ref(12.0, 2, 1, 1.5, 0.3), 0.5),
    ("power-sine-cosine-odd", lambda t: wm.PowerSineCosine(t, 10.0, 1.0, 3, 0, 2.0, -0.2),
     power_sine_cosine_ref(10.0, 3, 0, 2.0, -0.2), 1.0),
    ("flattop", lambda t: wm.Flattop(t, 10.0, 1.5, 3.0, 0.75), flattop_ref(10.0, 1.5, 3.0), 0.75),
    ("flattop-short", lambda t: wm.Flattop(t, 1.0, 2.0, 2.0, 1.0), flattop_ref(1.0, 2.0, 2.0), 1.0),
    ("ripple-rect", lambda t: wm.RippleRect(t, 30.0, 1.0, 3.0, 0.2, -0.15, 0.1, 0.05),
     ripple_rect_ref(30.0, 3.0, (0.2, -0.15, 0.1, 0.05)), 1.0),
    ("ripple-rect-sine0", lambda t: wm.RippleRect(t, 16.0, 0.5, 2.0, 0.6, 0.0, 0.0, 0.0),
     ripple_rect_ref(16.0, 2.0, (0.6, 0, 0, 0)), 0.5),
    ("ripple-rect-cosine1", lambda t: wm.RippleRect(t, 16.0, 1.0, 2.0, 0.0, 0.5, 0.0, 0.0),
     ripple_rect_ref(16.0, 2.0, (0, 0.5, 0, 0)), 1.0),
    ("ripple-rect-sine2", lambda t: wm.RippleRect(t, 16.0, 1.0, 2.0, 0.0, 0.0, 0.4, 0.0),
     ripple_rect_ref(16.0, 2.0, (0, 0, 0.4, 0)), 1.0),
    ("ripple-rect-cosine3", lambda t: wm.RippleRect(t, 16.0, 1.0, 2.0, 0.0, 0.0, 0.0, 0.3),
     ripple_rect_ref(16.0, 2.0, (0, 0, 0, 0.3)), 1.0),
    ("gaussian-drag", lambda t: wm.GaussianDRAG(t, 2.5, 0.75, 0.8, 0.07, 0.4),
     gaussian_drag_ref(2.5, 0.8, 0.07, 0.4), 0.75),
    ("gaussian-drag-negative-df", lambda t: wm.GaussianDRAG(t, 1.5, 1.0, -0.3, -0.21, -1.0),
     gaussian_drag_ref(1.5, -0.3, -0.21, -1.0), 1.0),
    ("cosine-drag", lambda t: wm.CosineDRAG(t, 9.0, 0.5, 1.2, 0.05, 0.9),
     cosine_drag_ref(9.0, 1.2, 0.05, 0.9), 0.5),
    ("cosine-drag-negative-df", lambda t: wm.CosineDRAG(t, 6.0, 1.0, -0.4, -0.13, 2.0),
     cosine_drag_ref(6.0, -0.4, -0.13, 2.0), 1.0),
]
STARTS = [0.0, 13.37, -7.61, 1234.56789]
RESOLUTIONS = [1.0, 0.25]


@pytest.mark.parametrize("res", RESOLUTIONS)
@pytest.mark.parametrize("t", STARTS)
@pytest.mark.parametrize("make, ref, amp", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_samples_match_reference(make, ref, amp, t, res, grid, assert_f32):
    env = make(t)
    gr = grid(env.start(), env.end() - env.start(), res)
    t_first, a = wm.decode_envelope(env, wm.WaveCache(res))
    assert t_first == gr.first
    expected = amp * ref(gr)
    if env.is_complex():
        assert a.dtype == np.complex64
        assert_f32(a, expected, rtol=1e-6, atol=6e-7 * np.abs(expected).max())
        return
    assert a.dtype == np.float32
    # the ripple reference is a quadrature, good to about 1e-7
    assert_f32(a, expected, atol=2e-7 * abs(amp) if isinstance(env, wm.RippleRect) else 1e-12)
    # the same shape as complex samples: real part equal, imaginary part exactly 0
    _, c = wm.decode_envelope(env * (1 + 0j), wm.WaveCache(res))
    np.testing.assert_array_equal(c.real, a)
    assert not np.any(c.imag)


# --- start, end, kind, repr, docstrings ----------------------------------------------------

SHAPE_INFO = [
    # constructor, start, end, complex, key
    (lambda: wm.Rect(1.5, 4.25, 0.5), 1.5, 5.75, False, (425000,)),
    (lambda: wm.Triangle(1.5, 4.25, 0.5, True), 1.5, 5.75, False, (425000, 1)),
    (lambda: wm.Triangle(1.5, 4.25, 0.5, False), 1.5, 5.75, False, (425000, 0)),
    (lambda: wm.Gaussian(10.0, 2.0, 1.0), 4.0, 16.0, False, (200000,)),
    (lambda: wm.GaussianDRAG(10.0, 2.0, 1.0, 0.123456789, 0.25, 1.0), 4.0, 16.0, True,
     (200000, 12345679, 25000)),
    (lambda: wm.GaussianDRAG(10.0, 2.0, 1.0, 0.0, 0.0, 0.0), 4.0, 16.0, True, (200000, 0, 0)),
    (lambda: wm.GaussianXPower(10.0, 2.0, 1.0, -3), 4.0, 16.0, False, (200000, -3)),
    (lambda: wm.CosineDRAG(10.0, 5.0, 1.0, -0.5, -0.125, 1.0), 7.5, 12.5, True,
     (500000, -50000000, -12500)),
    (lambda: wm.PowerSineCosine(2.0, 8.0, 1.0, 3, -2, 1.25, -0.5), 2.0, 10.0, False,
     (800000, 3, -2, 125000000, -50000000)),
    (lambda: wm.Flattop(10.0, 20.0, 1.0, 2.0, 1.0), 7.0, 36.0, False, (100000, 200000, 2000000)),
    (lambda: wm.RippleRect(10.0, 20.0, 1.0, 2.0, 0.1, -0.2, 0.3, -0.4), 4.0, 36.0, False,
     (10000, -20000, 30000, -40000, 200000, 2000000)),
]


@pytest.mark.parametrize("make, start, end, is_complex, key", SHAPE_INFO)
def test_start_end_kind_and_cache_key(make, start, end, is_complex, key, cache_entries):
    env = make()
    name = type(env).__name__
    assert (env.start(), env.end(), env.is_complex()) == pytest.approx((start, end, is_complex))
    assert repr(env) == str(env) == name
    wc = wm.WaveCache(0.5)
    wm.decode_envelope(env, wc)
    kind = "complex" if is_complex else "real"
    assert cache_entries(wc)[kind] == {name: {0: [key]}}
    assert cache_entries(wc)["real" if is_complex else "complex"] == {}


@pytest.mark.parametrize("make", [c[0] for c in SHAPE_INFO])
def test_copy(make, cache_entries):
    env = make()
    wc = wm.WaveCache(0.5)
    _, a = wm.decode_envelope(env, wc)
    for c in (env.copy(), copy.copy(env)):
        assert type(c) is type(env) and c is not env
        assert (c.start(), c.end(), c.is_complex(), repr(c)) == \
            (env.start(), env.end(), env.is_complex(), repr(env))
        _, b = wm.decode_envelope(c, wc)
        np.testing.assert_array_equal(a, b)
    entries = cache_entries(wc)["complex" if env.is_complex() else "real"]
    assert len(entries[repr(env)][0]) == 1  # the copies found the original's entry


DOCS = {
    "Rect": ("Rectangle envelope.",
             "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the "
             "amplitude."),
    "Triangle": ("Triangle envelope.",
                 "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the "
                 "amplitude and fall indicates whether the Triangle is falling or rising."),
    "Gaussian": ("Gaussian envelope.",
                 "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and "
                 "amp is the amplitude."),
    "GaussianDRAG": ("Gaussian envelope shaped with DRAG.",
                     "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, "
                     "and amp is the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * "
                     "coef * GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))"),
    "GaussianXPower": ("Gaussian envelope multiplied by x^m.",
                       "Parameters:\nt0 is the center, w is the width at half maximum, amp is "
                       "the amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m"),
    "CosineDRAG": ("Cosine envelope shaped with DRAG.",
                   "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp "
                   "is the amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * "
                   "CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))"),
    "PowerSineCosine": ("Envelope with sin and cos power functions.",
                        "Parameters:\nt0 is the start, tlen is the duration, amp is the "
                        "amplitude.\nMathmatical formula: "
                        "(sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)"),
    "Flattop": ("Rectangular envelope convolved with Gaussian kernel.",
                "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
                "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the "
                "left(right) edge of Rect."),
    "RippleRect": ("Rectangular envelope with ripples convolved with Gaussian kernel.",
                   "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
                   "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the "
                   "Rect.\nw is the width of Gaussian kernel to convolve the Rect."),
}
PARAMS = {
    "Rect": ["t0", "tlen", "amp"],
    "Triangle": ["t0", "tlen", "amp", "fall"],
    "Gaussian": ["t0", "w", "amp"],
    "GaussianDRAG": ["t0", "w", "amp", "coef", "df", "phase"],
    "GaussianXPower": ["t0", "w", "amp", "m"],
    "CosineDRAG": ["t0", "w", "amp", "coef", "df", "phase"],
    "PowerSineCosine": ["t0", "tlen", "amp", "m", "n", "k", "phase"],
    "Flattop": ["t0", "tlen", "w_left", "w_right", "amp"],
    "RippleRect": ["t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3"],
}


@pytest.mark.parametrize("name", DOCS)
def test_docstrings_and_parameters(name):
    cls = getattr(wm, name)
    class_doc, init_doc = DOCS[name]
    assert cls.__doc__ == class_doc
    signature, text = cls.__init__.__doc__.split("\n\n", 1)
    assert text == init_doc + "\n"
    assert signature.startswith(f"__init__(self: wavemint.{name}, ")
    names = [p.split(":")[0] for p in signature[signature.index(",") + 2:-len(") -> None")]
             .split(", ")]
    assert names == PARAMS[name]
    # keywords work, and every parameter is required
    kwargs = {p: (1 if p in ("m", "n") else True if p == "fall" else 1.0) for p in PARAMS[name]}
    assert type(cls(**kwargs)) is cls
    with pytest.raises(TypeError):
        cls(*list(kwargs.values())[:-1])


@pytest.mark.parametrize("make", [
    lambda: wm.GaussianXPower(0.0, 1.0, 1.0, 1.5),
    lambda: wm.PowerSineCosine(0.0, 1.0, 1.0, 1, 1.5, 1.0, 0.0),
    lambda: wm.Rect(0.0, 1.0, 1j),
    lambda: wm.Gaussian(0.0, "1", 1.0),
])
def test_parameter_types(make):
    with pytest.raises(TypeError):
        make()


def test_amplitude_is_rounded_to_float32():
    _, a = wm.decode_envelope(wm.Rect(0.0, 2.0, 0.1), wm.WaveCache(1.0))
    assert a[0] == np.float32(0.1)
    _, a = wm.decode_envelope(wm.Rect(0.0, 2.0, 1e-50), wm.WaveCache(1.0))
    assert not a.any()


# --- Rect and Triangle ------------------------------------------------------------------------

def test_rect_contains_its_start_but_not_its_end():
    _, a = wm.decode_envelope(wm.Rect(2.0, 3.0, 1.0), wm.WaveCache(0.5))
    assert a.tolist() == [1, 1, 1, 1, 1, 1, 0, 0]


@pytest.mark.parametrize("tlen, key", [(1e-3, 100), (1e-3 + 2e-6, 100), (1e-3 + 6e-6, 101),
                                       (-2.5e-5, -3), (2.5e-5, 3)])
def test_rect_length_quantization(tlen, key, cache_entries):
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(wm.Rect(5.0, tlen, 0.5), wc)
    assert cache_entries(wc)["real"]["Rect"][0] == [(key,)]


def test_filler_rect_is_all_zero():
    env = wm.Rect(3.25, 0.0, 0.0)
    assert env.start() == env.end() == 3.25
    _, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    assert a.tolist() == [0.0, 0.0]
    _, a = wm.decode_envelope(wm.Rect(3.0, 0.0, 1.0), wm.WaveCache(0.5))
    assert a.tolist() == [0.0, 0.0]


@pytest.mark.parametrize("fall, first", [(False, 0.0), (True, 1.0)])
def test_triangle_ramp_ends(fall, first):
    _, a = wm.decode_envelope(wm.Triangle(2.0, 4.0, 1.0, fall), wm.WaveCache(0.5))
    assert len(a) == 10
    assert a[0] == first
    assert (a[:8] < 1).all() if not fall else (a[1:8] < 1).all()
    assert a[8:].tolist() == [0.0, 0.0]
    step = np.diff(a[:8])
    assert np.allclose(step, -0.125 if fall else 0.125)


# --- Gaussian family ---------------------------------------------------------------------------

def test_gaussian_peak_and_half_maximum():
    _, a = wm.decode_envelope(wm.Gaussian(6.0, 2.0, 0.75), wm.WaveCache(1.0))
    # start 0: sample k at time k; centre at 6, half maximum at 5 and 7
    assert a[6] == np.float32(0.75)
    assert a[5] == pytest.approx(0.375, rel=1e-6) and a[7] == pytest.approx(0.375, rel=1e-6)
    assert a[0] == pytest.approx(0.75 * 2.0 ** -36, rel=1e-5)
    assert len(a) == 14


def test_gaussian_drag_cache_ignores_position_amplitude_and_phase(cache_entries, grid,
                                                                  assert_f32):
    wc = wm.WaveCache(0.5)
    # (t0, amp, phase), plus coef and df within half a quantum of the others
    for t0, amp, ph, dc, ddf in [(0.0, 1.0, 0.0, 0, 0), (7.5, 0.5, 1.0, 0, 0),
                                 (-3.0, 2.0, -2.5, 0, 0), (100.0, 1.0, 3.0, 0, 0),
                                 (0.0, 1.0, 0.0, 4e-9, 4e-6)]:
        p = wm.GaussianDRAG(t0, 2.0, amp, 0.3 + dc, 0.11 + ddf, ph)
        _, a = wm.decode_envelope(p, wc)
        gr = grid(p.start(), p.end() - p.start(), 0.5)
        assert_f32(a, amp * gaussian_drag_ref(2.0, 0.3, 0.11, ph)(gr), rtol=1e-6,
                   atol=1e-3 if dc else 6e-7 * amp)
    assert cache_entries(wc) == {"real": {},
                                 "complex": {"GaussianDRAG": {0: [(200000, 30000000, 11000)]}}}


@pytest.mark.parametrize("cls, args", [(wm.GaussianDRAG, (2.0,)), (wm.CosineDRAG, (6.0,))])
def test_drag_carrier_follows_absolute_time(cls, args, assert_f32):
    # pulses a whole number of steps apart share cached samples, yet each
    # carries the carrier phase of its own time
    wc = wm.WaveCache(1.0)
    df, phase = 0.173, 0.6
    t1, a1 = wm.decode_envelope(cls(10.0, *args, 1.0, 0.5, df, phase), wc)
    t2, a2 = wm.decode_envelope(cls(23.0, *args, 1.0, 0.5, df, phase), wc)
    assert t2 - t1 == 13.0
    assert_f32(a2, a1 * np.exp(-1j * TWO_PI * df * 13.0), atol=1e-6)
    assert not np.allclose(a1, a2, atol=1e-3)
    # a shift reaches the same absolute times
    t3, a3 = wm.decode_envelope(cls(10.0, *args, 1.0, 0.5, df, phase) >> 13.0, wc)
    assert t3 == t2
    assert_f32(a3, a2.astype(complex), atol=1e-6)


def test_gaussian_drag_without_correction_is_a_phased_gaussian(assert_f32):
    wc = wm.WaveCache(0.5)
    _, d = wm.decode_envelope(wm.GaussianDRAG(3.1, 1.3, 0.8, 0.0, 0.0, 0.7), wc)
    _, g = wm.decode_envelope(wm.Gaussian(3.1, 1.3, 0.8), wc)
    assert_f32(d, g * np.exp(0.7j), atol=2e-7)


@pytest.mark.parametrize("cls", [wm.GaussianDRAG, wm.CosineDRAG])
def test_drag_pulses_are_always_complex(cls):
    # with no correction and no carrier they are still complex, and so is every
    # composite over them: decoding never asks them for real samples
    d = cls(0.0, 2.0, 1.0, 0.0, 0.0, 0.0)
    for e in (d, d * 2.0, d >> 1.0, d + wm.Rect(0.0, 1.0, 1.0), d.copy()):
        assert e.is_complex()
        assert wm.decode_envelope(e, wm.WaveCache(0.5))[1].dtype == np.complex64


@pytest.mark.parametrize("cls, w", [(wm.GaussianDRAG, 1.0), (wm.CosineDRAG, 6.0)])
def test_drag_correction_sign(cls, w):
    env = cls(0.0, w, 1.0, 0.5, 0.0, 0.0)
    t, a = wm.decode_envelope(env, wm.WaveCache(0.25))
    times = t + 0.25 * np.arange(len(a))
    inside = np.abs(times) < (2 * w if cls is wm.GaussianDRAG else w / 2)
    assert (a.imag[(times < 0) & inside] > 0).all()
    assert (a.imag[(times > 0) & inside] < 0).all()
    assert a[times == 0] == 1.0


@pytest.mark.parametrize("m, parity", [(1, -1), (2, 1), (3, -1), (4, 1)])
def test_gaussian_xpower_parity(m, parity):
    _, a = wm.decode_envelope(wm.GaussianXPower(5.0, 1.0, 1.0, m), wm.WaveCache(0.25))
    centre = (len(a) - 2) // 2  # start 2.0, centre 5.0 = sample 12
    assert centre == 12 and a[centre] == 0.0
    np.testing.assert_allclose(a[centre + 1:centre + 12], parity * a[centre - 1:centre - 12:-1],
                               rtol=1e-6)
    assert np.any(a != 0)


def test_gaussian_xpower_zero_power_is_gaussian():
    wc = wm.WaveCache(0.5)
    _, x = wm.decode_envelope(wm.GaussianXPower(1.3, 2.0, 0.5, 0), wc)
    _, g = wm.decode_envelope(wm.Gaussian(1.3, 2.0, 0.5), wc)
    np.testing.assert_array_equal(x, g)


def test_gaussian_xpower_negative_power_is_infinite_at_centre():
    _, a = wm.decode_envelope(wm.GaussianXPower(3.0, 1.0, 1.0, -1), wm.WaveCache(1.0))
    assert not np.isfinite(a[3])
    assert np.isfinite(np.delete(a, 3)).all()


# --- CosineDRAG and PowerSineCosine ------------------------------------------------------------

def test_cosine_drag_support():
    env = wm.CosineDRAG(5.0, 4.0, 1.0, 0.8, 0.0, 0.0)
    assert (env.start(), env.end()) == (3.0, 7.0)
    _, a = wm.decode_envelope(env, wm.WaveCache(1.0))
    assert len(a) == 6
    # exactly 0 on both ends (not just a rounding residue of sin(pi)), 1 at the centre
    assert a[0] == 0 and a[4] == 0 and a[5] == 0
    assert a[2] == 1.0
    assert a[1].real == pytest.approx(0.5) and a[1].imag == pytest.approx(0.8 * math.pi / 4)


def test_cosine_drag_cache_ignores_position_amplitude_and_phase(cache_entries):
    wc = wm.WaveCache(1.0)
    for t0, amp, ph in [(0.0, 1.0, 0.0), (5.0, 3.0, 1.0), (-8.0, 0.1, 2.0)]:
        wm.decode_envelope(wm.CosineDRAG(t0, 4.0, amp, 0.2, 0.05, ph), wc)
    assert cache_entries(wc)["complex"] == {"CosineDRAG": {0: [(400000, 20000000, 5000)]}}


def test_sine_pulse():
    env = wm.PowerSineCosine(0.0, 8.0, 1.0, 1, 0, 1.0, 0.0)
    _, a = wm.decode_envelope(env, wm.WaveCache(1.0))
    assert a[0] == 0 and a[4] == 1.0
    _, b = wm.decode_envelope(wm.PowerSineCosine(-0.5, 8.0, 1.0, 1, 0, 1.0, 0.0),
                              wm.WaveCache(1.0))
    # start -0.5: sample 0 is at time 0, half a step into the pulse; shifting the
    # same pulse to start 0.5 puts sample 0 half a step before it: negative
    _, c = wm.decode_envelope(wm.PowerSineCosine(0.5, 8.0, 1.0, 1, 0, 1.0, 0.0),
                              wm.WaveCache(1.0))
    assert b[0] > 0 and c[0] < 0


def test_power_sine_cosine_zero_powers_is_one():
    _, a = wm.decode_envelope(wm.PowerSineCosine(0.3, 5.0, 0.5, 0, 0, 3.0, 1.0),
                              wm.WaveCache(1.0))
    assert (a == 0.5).all()


def test_power_sine_cosine_phase_is_part_of_the_key(cache_entries):
    wc = wm.WaveCache(1.0)
    for ph in (0.1, 0.1 + 4e-9, 0.1 + 6e-9, 0.2):
        wm.decode_envelope(wm.PowerSineCosine(0.0, 5.0, 1.0, 1, 1, 1.0, ph), wc)
    keys = sorted(cache_entries(wc)["real"]["PowerSineCosine"][0])
    assert [k[4] for k in keys] == [10000000, 10000001, 20000000]


# --- Flattop and RippleRect ----------------------------------------------------------------------

def test_flattop_edges_and_plateau():
    env = wm.Flattop(10.0, 40.0, 1.0, 2.0, 1.0)
    assert (env.start(), env.end()) == (7.0, 56.0)
    t, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    times = t + 0.5 * np.arange(len(a))
    at = dict(zip(times.tolist(), a.tolist()))
    assert at[10.0] == pytest.approx(0.5, abs=1e-7) and at[50.0] == pytest.approx(0.5, abs=1e-7)
    assert at[30.0] == 1.0
    # the wider kernel gives the gentler edge
    assert at[11.0] - at[10.0] > at[50.0] - at[51.0]


def test_flattop_without_length_is_zero():
    _, a = wm.decode_envelope(wm.Flattop(3.0, 0.0, 1.0, 1.0, 1.0), wm.WaveCache(0.5))
    assert np.abs(a).max() < 1e-6 and len(a) == 14


@pytest.mark.parametrize("t0, tlen, w", [(5.0, 20.0, 1.0), (-3.3, 7.0, 2.5), (0.12, 3.0, 0.4)])
def test_ripple_rect_without_ripples_is_flattop(t0, tlen, w, assert_f32):
    wc = wm.WaveCache(0.25)
    t1, r = wm.decode_envelope(wm.RippleRect(t0, tlen, 0.5, w, 0.0, 0.0, 0.0, 0.0), wc)
    t2, f = wm.decode_envelope(wm.Flattop(t0, tlen, w, w, 0.5), wc)
    assert t1 == t2
    assert_f32(r, f.astype(float), atol=1e-7)


@pytest.mark.parametrize("ripples", [(0.0, 0.0, 0.0, 0.0), (0.3, 0.2, -0.1, 0.15),
                                     (0.0, 0.5, 0.0, 0.5)])
def test_ripple_rect_middle_stays_at_one(ripples):
    env = wm.RippleRect(0.0, 40.0, 1.0, 0.5, *ripples)
    t, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    times = t + 0.5 * np.arange(len(a))
    assert a[times == 20.0] == pytest.approx(1.0, abs=1e-3)


def test_ripple_rect_with_sharp_edges():
    env = wm.RippleRect(1.0, 8.0, 1.0, 0.0, 0.2, 0.1, 0.0, 0.0)
    assert (env.start(), env.end()) == (1.0, 9.0)
    _, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    assert np.isfinite(a).all()
    x = 0.5 * np.arange(len(a))
    inner = (x > 0) & (x < 8)
    np.testing.assert_allclose(a[inner], ripple_shape(x[inner], 8.0, (0.2, 0.1, 0, 0)),
                               atol=1e-6)
    assert a[x > 8].tolist() == [0.0] * int((x > 8).sum())


# --- parameters that make no sense ------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: wm.Gaussian(0.0, 0.0, 1.0),
    lambda: wm.GaussianXPower(0.0, 0.0, 1.0, 2),
    lambda: wm.GaussianDRAG(0.0, 0.0, 1.0, 0.5, 0.1, 0.0),
    lambda: wm.CosineDRAG(0.0, 0.0, 1.0, 0.5, 0.1, 0.0),
    lambda: wm.PowerSineCosine(0.0, 0.0, 1.0, 1, 1, 1.0, 0.0),
    lambda: wm.Triangle(0.0, 0.0, 1.0, False),
    lambda: wm.Flattop(0.0, 2.0, 0.0, 0.0, 1.0),
    lambda: wm.RippleRect(0.0, 0.0, 1.0, 1.0, 0.1, 0.1, 0.1, 0.1),
])
def test_zero_width_gives_non_finite_samples(make):
    _, a = wm.decode_envelope(make(), wm.WaveCache(1.0))
    assert len(a) >= 2
    assert not np.isfinite(a).all()


def test_shapes_are_not_validated():
    env = wm.Gaussian(0.0, -1.0, 1.0)
    assert env.end() < env.start()
    assert wm.Rect(0.0, -1.0, 1.0).end() == -1.0


# --- the flat top of a Flattop, filled instead of evaluated --------------------------------
# Where both erf terms of a Flattop are exactly +-1 its model fills the samples
# with 1.0 instead of evaluating them. Every sample must keep the bits of the
# evaluated formula: the stretch's ends, fractional offsets and resolutions,
# zero, negative and infinite-kappa widths, and both the float32 and the
# complex path.

def flattop_model(env, offset, count, res, is_complex):
    import wavemint_reference as ref
    data = wm.serialization(env)
    filled = ref.model_samples(data, offset, count, res, is_complex, False)
    evaluated = ref.model_samples(data, offset, count, res, is_complex, True)
    return filled, evaluated


def same_bits(a, b):
    return a.dtype == b.dtype and np.array_equal(a.view(np.uint32), b.view(np.uint32))


FLAT_CASES = [
    # (tlen, w_left, w_right, offset, count, resolution)
    (1000.0, 10.0, 10.0, 0.0, 1060, 1.0),
    (1000.0, 10.0, 10.0, 0.3, 1100, 1.0),
    (997.3, 2.5, 7.1, -0.7, 1050, 0.37),
    (500.0, 0.4, 0.9, 123.456, 800, 0.1),
    (64.0, 1e-3, 3.0, 0.5, 100, 1.0),       # near-step rising edge
    (64.0, 0.0, 0.0, 0.25, 80, 1.0),        # zero widths: kappa is infinite
    (64.0, 0.0, 2.0, 0.0, 80, 0.5),
    (64.0, -2.0, 2.0, 0.0, 90, 1.0),        # negative width: evaluated throughout
    (-30.0, 2.0, 2.0, 0.0, 40, 1.0),        # negative length: no top
    (3.0, 2.0, 2.0, 0.0, 40, 1.0),          # too short to saturate
    (1e6, 10.0, 10.0, 30.3, 10**6 + 60, 1.0),
    (5000.0, 10.0, 10.0, -4000.0, 3000, 1.0),  # starts inside the top
    (5000.0, 10.0, 10.0, 4.0, 6000, 1e-3),  # covers only the rising edge
]


@pytest.mark.parametrize("is_complex", [False, True], ids=["float32", "complex64"])
@pytest.mark.parametrize("tlen,wl,wr,offset,count,res", FLAT_CASES)
def test_flattop_fill_keeps_the_formula_bits(tlen, wl, wr, offset, count, res, is_complex):
    filled, evaluated = flattop_model(wm.Flattop(0.0, tlen, wl, wr, 1.0), offset, count, res,
                                      is_complex)
    assert same_bits(filled, evaluated)


def test_flattop_fill_at_the_saturation_point():
    """Offsets a few ulps around the one that puts a sample exactly where an erf
    argument is -6 or 6: the last evaluated and first filled samples."""
    wl, wr, tlen = 1.7, 2.3, 200.0
    s = math.sqrt(math.log(2.0))
    kl, kr = (s + s) / wl, (s + s) / wr
    env = wm.Flattop(0.0, tlen, wl, wr, 1.0)
    for j, target in ((40, -6.0 / kl), (150, 6.0 / kr - tlen)):
        base = target + j * 1.0 - 3.0 * wl  # rise - j*dt == target
        offset = base
        for _ in range(6):
            offset = np.nextafter(offset, -np.inf)
        for _ in range(12):
            for is_complex in (False, True):
                filled, evaluated = flattop_model(env, float(offset), 260, 1.0, is_complex)
                assert same_bits(filled, evaluated)
            offset = np.nextafter(offset, np.inf)


@pytest.mark.parametrize("start,end", [(None, None), (100.0, 900.0), (500.5, 2000.0),
                                       (-50.0, 30.0), (1010.0, 1100.0)])
def test_flattop_windows_match_the_whole_render(start, end):
    env = wm.Flattop(20.3, 1000.0, 6.0, 9.0, -0.8)
    t0, whole = wm.decode_envelope(env, wm.WaveCache(0.5))
    if start is None:
        assert whole.max() < 0 and np.count_nonzero(whole == np.float32(-0.8)) > 1500
        return
    t, part = wm.decode_envelope(env, wm.WaveCache(0.5), start, end)
    first = round((t - t0) / 0.5)
    lo, hi = max(first, 0), min(first + len(part), len(whole))
    assert np.array_equal(part[lo - first:hi - first], whole[lo:hi])
