"""Complex values keep their imaginary part wherever they enter: amplitudes of
`align` of any complex kind take the complex form, NumPy complex scalars give
complex products, and no call emits a ComplexWarning (which would mean NumPy
dropped an imaginary part)."""
import warnings

import numpy as np
import pytest

import wavemint as wm

F = np.float32
DT = np.array([0.0, 48.0, 96.0])
COMPLEX = [1 + 2j, -0.5j, 3.0]
REAL = [1.5, -2.0, 0.25]


def no_warnings(call):
    """Result of call(); fails if it warned, whatever the active filters."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    assert [str(w.message) for w in caught] == []
    return result


def operator_train(env, dt, amps, factor):
    """The sum align should build, made with the operators: factor(a) is a
    Python float (real product) or complex (complex product)."""
    terms = [(env >> float(d)) * factor(a) for d, a in zip(dt, amps)]
    return sum(terms[1:], terms[0])


# ---------------------------------------------------------------------------
# align: the kind of `amp` chooses the form
# ---------------------------------------------------------------------------

AMP_KINDS = [
    # (input kind, dt, amp, product class, amplitudes the terms hold)
    ("complex128 array", DT, np.array(COMPLEX), wm.COMPLEXEnvProd, COMPLEX),
    ("complex64 array", DT, np.array(COMPLEX, np.complex64), wm.COMPLEXEnvProd, COMPLEX),
    ("clongdouble array", DT, np.array(COMPLEX, np.clongdouble), wm.COMPLEXEnvProd, COMPLEX),
    ("complex64 array, dt a list", list(DT), np.array(COMPLEX, np.complex64), wm.COMPLEXEnvProd,
     COMPLEX),
    ("complex128 array, dt int64", DT.astype(np.int64), np.array(COMPLEX), wm.COMPLEXEnvProd,
     COMPLEX),
    ("list with complex entries", DT, COMPLEX, wm.COMPLEXEnvProd, COMPLEX),
    ("list of complex scalars", DT, [np.complex64(z) for z in COMPLEX], wm.COMPLEXEnvProd,
     COMPLEX),
    ("complex with zero imaginary parts", DT, np.array(REAL, complex), wm.COMPLEXEnvProd, REAL),
    ("2-D complex128 array", DT.reshape(3, 1), np.array(COMPLEX).reshape(3, 1), wm.COMPLEXEnvProd,
     COMPLEX),
    ("float64 array", DT, np.array(REAL), wm.RealEnvProd, REAL),
    ("float32 array", DT, np.array(REAL, F), wm.RealEnvProd, REAL),
    ("float16 array", DT, np.array(REAL, np.float16), wm.RealEnvProd, REAL),
    ("int64 array", DT, np.array([1, -2, 3]), wm.RealEnvProd, [1, -2, 3]),
    ("list of floats", DT, REAL, wm.RealEnvProd, REAL),
    ("list of ints", DT, [1, -2, 3], wm.RealEnvProd, [1, -2, 3]),
    ("float64 array, dt a list", list(DT), np.array(REAL), wm.RealEnvProd, REAL),
]


@pytest.mark.parametrize("kind, dt, amp, cls, amps", AMP_KINDS, ids=[c[0] for c in AMP_KINDS])
@pytest.mark.parametrize("env", ["shape", "real product", "complex product"])
def test_align_amplitude_kind_picks_the_form(env, kind, dt, amp, cls, amps):
    g = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    node = {"shape": g, "real product": g * 0.75, "complex product": g * (0.5 - 0.25j)}[env]
    factor = complex if cls is wm.COMPLEXEnvProd else float
    aligned = no_warnings(lambda: wm.align(node, dt, amp))
    expected = operator_train(node, DT, amps, factor)
    if env != "complex product":
        assert type((node >> 0.0) * factor(amps[0])) is cls
    assert type(aligned) is wm.EnvSum
    # Same classes, amplitudes and shifts, node for node.
    assert wm.serialization(aligned) == wm.serialization(expected)


def test_complex128_drag_train_renders_like_the_complex64_one():
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    n = 200
    times = np.arange(n) * 48.0
    amps = 0.8 * np.exp(1j * np.linspace(0.0, 2 * np.pi, n))  # complex128, as NumPy makes it
    wc = wm.WaveCache(0.5)
    t128, w128 = no_warnings(lambda: wm.decode_envelope(wm.align(drag, times, amps), wc))
    t64, w64 = wm.decode_envelope(wm.align(drag, times, amps.astype(np.complex64)), wc)
    assert t128 == t64
    assert w128.dtype == np.complex64
    assert np.array_equal(w128, w64)
    # The phases are really there: pulse k's peak carries amps[k]'s phase.
    peaks = w128[np.round((times - t128) / 0.5).astype(int)]
    assert np.allclose(np.angle(peaks * np.conj(amps.astype(np.complex64))), 0.0, atol=1e-3)


# ---------------------------------------------------------------------------
# * with NumPy scalars
# ---------------------------------------------------------------------------

SCALARS = [
    (np.complex64(2j), wm.COMPLEXEnvProd, 2j),
    (np.complex128(0.5 - 2j), wm.COMPLEXEnvProd, 0.5 - 2j),
    (np.clongdouble(1 + 1j), wm.COMPLEXEnvProd, 1 + 1j),
    (np.complex64(3), wm.COMPLEXEnvProd, 3 + 0j),
    (np.float32(0.1), wm.RealEnvProd, float(F(0.1))),
    (np.float64(0.1), wm.RealEnvProd, 0.1),
    (np.float16(2), wm.RealEnvProd, 2.0),
    (np.int64(-3), wm.RealEnvProd, -3.0),
    (np.int8(5), wm.RealEnvProd, 5.0),
    (np.bool_(True), wm.RealEnvProd, 1.0),
]


@pytest.mark.parametrize("scalar, cls, value", SCALARS, ids=[repr(s[0]) for s in SCALARS])
@pytest.mark.parametrize("side", ["env * x", "x * env"])
def test_numpy_scalar_factor(side, scalar, cls, value):
    g = wm.Gaussian(1.0, 2.0, 0.5)
    product = no_warnings(lambda: g * scalar if side == "env * x" else scalar * g)
    assert type(product) is cls
    reference = g * value  # a Python float or complex
    assert type(reference) is cls
    assert wm.serialization(product) == wm.serialization(reference)


def test_complex_scalar_scales_a_sum_termwise():
    a, b = wm.Gaussian(0.0, 1.0, 1.0), wm.Rect(5.0, 2.0, 1.0)
    scaled = no_warnings(lambda: (a + b) * np.complex64(2j))
    assert wm.serialization(scaled) == wm.serialization(a * 2j + b * 2j)


# ---------------------------------------------------------------------------
# Real-only parameters refuse complex values instead of truncating them
# ---------------------------------------------------------------------------

g0 = wm.Gaussian(0.0, 1.0, 1.0)
REFUSED = {
    "align dt complex array": lambda: wm.align(g0, np.array([1j, 2.0])),
    "align dt complex list": lambda: wm.align(g0, [1j], [1.0]),
    "align dt complex, complex amp": lambda: wm.align(g0, np.array([1j]), np.array([1j])),
    "split starts": lambda: wm.split(g0, np.array([0j]), [5.0]),
    "split ends": lambda: wm.split(g0, [0.0], [np.complex64(5)]),
    ">> complex scalar": lambda: g0 >> np.complex64(1),
    "+ complex scalar": lambda: g0 + np.complex128(0),
    "complex scalar +": lambda: np.complex64(0) + g0,
    "mix df": lambda: wm.mix(g0, np.complex64(0.1), 0.0, True),
    "mix phase": lambda: wm.mix(g0, 0.1, np.clongdouble(1j), True),
    "decode start": lambda: wm.decode_envelope(g0, wm.WaveCache(1.0), np.complex64(-5), 5.0),
    "shape amp": lambda: wm.Gaussian(0.0, 1.0, np.complex64(1j)),
    "shape time": lambda: wm.Rect(np.complex128(1.0), 2.0, 1.0),
    "DRAG coef": lambda: wm.GaussianDRAG(0.0, 6.0, 1.0, np.complex64(0.3), 0.0, 0.0),
    "Custom dt": lambda: wm.Custom(0.0, np.complex64(1.0), np.ones(3)),
}


@pytest.mark.parametrize("call", REFUSED.values(), ids=REFUSED.keys())
def test_complex_value_for_a_real_parameter_is_a_type_error(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(TypeError, match="incompatible (function|constructor) arguments"):
            call()
    assert caught == []


def test_real_numpy_scalars_still_work_for_real_parameters():
    wc = wm.WaveCache(1.0)
    g = wm.Gaussian(0.0, 1.0, 1.0)
    shifted = no_warnings(lambda: g >> np.float32(2.5))
    assert wm.serialization(shifted) == wm.serialization(g >> 2.5)
    assert no_warnings(lambda: g + np.int64(0)) is g
    mixed = no_warnings(lambda: wm.mix(g, np.float32(0.5), np.float64(0.25), True))
    assert wm.serialization(mixed) == wm.serialization(wm.mix(g, float(F(0.5)), 0.25, True))
    built = no_warnings(lambda: wm.GaussianDRAG(np.float32(0.5), np.int64(6), np.float64(0.7),
                                                np.float32(0.3), np.float16(0.125), 0.25))
    assert wm.serialization(built) == wm.serialization(
        wm.GaussianDRAG(0.5, 6.0, 0.7, float(np.float32(0.3)), 0.125, 0.25))
    t, w = no_warnings(lambda: wm.decode_envelope(g, wc, np.int32(-3), np.float16(3)))
    t_ref, w_ref = wm.decode_envelope(g, wc, -3.0, 3.0)
    assert t == t_ref and np.array_equal(w, w_ref)
