"""`align`: many shifted (and scaled) copies of one envelope in one flat sum."""
import numpy as np
import pytest

import wavemint as wm
from helpers import node_count, render, view

F = np.float32
NOT_CONTIGUOUS = "^NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray$"
SIZE_MISMATCH = r"^dt and amp must have the same size\.$"


def f64(*values):
    return np.array(values, dtype=np.float64)


# ---------------------------------------------------------------------------
# Structure
# ---------------------------------------------------------------------------


def test_align_shifts_one_shared_envelope(g):
    s = wm.align(g, f64(0.0, 1.0, 2.5))
    assert type(s) is wm.EnvSum
    assert view(s, g=g) == ("Sum", ("Shift", 0.0, "g"), ("Shift", 1.0, "g"), ("Shift", 2.5, "g"))
    assert node_count(s) == 5


ALIGN_CASES = [
    ("shift merges", lambda g, h: g >> 1, f64(0.5, -2.0),
     ("Sum", ("Shift", 1.5, "g"), ("Shift", -1.0, "g"))),
    ("real product pushes the shift down", lambda g, h: g * 2, f64(0.5, 3.0),
     ("Sum", ("Prod", 2.0, ("Shift", 0.5, "g")), ("Prod", 2.0, ("Shift", 3.0, "g")))),
    ("complex product", lambda g, h: (g >> 1) * 2j, f64(0.25),
     ("Sum", ("CProd", 2j, ("Shift", 1.25, "g")))),
    ("sum is term-major", lambda g, h: g + h, f64(1.0, 2.0),
     ("Sum", ("Shift", 1.0, "g"), ("Shift", 2.0, "g"), ("Shift", 1.0, "h"), ("Shift", 2.0, "h"))),
    ("sum of products", lambda g, h: g * 3 + (h >> 1), f64(-1.0, 4.0),
     ("Sum", ("Prod", 3.0, ("Shift", -1.0, "g")), ("Prod", 3.0, ("Shift", 4.0, "g")),
      ("Shift", 0.0, "h"), ("Shift", 5.0, "h"))),
    ("float64 shift sums", lambda g, h: g >> 0.1, f64(0.2),
     ("Sum", ("Shift", 0.1 + 0.2, "g"))),
    ("2x3 shifts in row-major order", lambda g, h: g, np.arange(6.0).reshape(2, 3),
     ("Sum", *(("Shift", float(d), "g") for d in range(6)))),
    ("0-d shifts", lambda g, h: g, np.float64(2.5), ("Sum", ("Shift", 2.5, "g"))),
    ("integer shifts are converted", lambda g, h: g, np.array([1, -3], dtype=np.int32),
     ("Sum", ("Shift", 1.0, "g"), ("Shift", -3.0, "g"))),
    ("list of shifts", lambda g, h: g, [0.5, 7],
     ("Sum", ("Shift", 0.5, "g"), ("Shift", 7.0, "g"))),
    ("non-contiguous integers are converted", lambda g, h: g, np.arange(6)[::2],
     ("Sum", ("Shift", 0.0, "g"), ("Shift", 2.0, "g"), ("Shift", 4.0, "g"))),
    ("empty", lambda g, h: g, f64(), ("Sum",)),
    ("empty sum", lambda g, h: wm.align(g, f64()), f64(1.0, 2.0), ("Sum",)),
]


@pytest.mark.parametrize("build, dt, expected", [c[1:] for c in ALIGN_CASES],
                         ids=[c[0] for c in ALIGN_CASES])
def test_align_without_amplitudes(g, h, build, dt, expected):
    env = build(g, h)
    before = wm.serialization(env)
    result = wm.align(env, dt)
    assert type(result) is wm.EnvSum
    assert view(result, g=g, h=h) == expected
    assert wm.serialization(env) == before


def test_align_of_a_mix_keeps_the_mix_whole(g):
    m = wm.mix(g, 0.1, 0.0, False)
    assert view(wm.align(m, f64(1.0, 2.0)), m=m) == ("Sum", ("Shift", 1.0, "m"), ("Shift", 2.0, "m"))
    p = m * 2
    assert view(wm.align(p, f64(1.0)), m=m) == ("Sum", ("Prod", 2.0, ("Shift", 1.0, "m")))


def test_align_of_a_sum_holds_its_terms(g, h):
    s = g + h
    result = wm.align(s, f64(0.0))
    s += g
    assert len(view(result)) == 3  # the later in-place addition is not seen


AMP_CASES = [
    ("shape, real", lambda g: g, np.array([0.1, -2.0], F),
     ("Sum", ("Prod", float(F(0.1)), ("Shift", 1.0, "g")), ("Prod", -2.0, ("Shift", 2.0, "g")))),
    ("shape, complex", lambda g: g, np.array([0.1 + 0.2j, -1j], np.complex64),
     ("Sum", ("CProd", complex(F(0.1), F(0.2)), ("Shift", 1.0, "g")),
      ("CProd", -1j, ("Shift", 2.0, "g")))),
    ("real product, real", lambda g: g * 0.3, np.array([0.7, 2.0], F),
     ("Sum", ("Prod", float(F(0.3) * F(0.7)), ("Shift", 1.0, "g")),
      ("Prod", float(F(0.3) * F(2.0)), ("Shift", 2.0, "g")))),
    ("real product, complex", lambda g: g * 0.3, np.array([0.7 - 1.1j, 2j], np.complex64),
     ("Sum", ("CProd", complex(F(0.3) * F(0.7), F(0.3) * F(-1.1)), ("Shift", 1.0, "g")),
      ("CProd", complex(0, F(0.3) * F(2.0)), ("Shift", 2.0, "g")))),
    ("complex product, real", lambda g: g * (0.3 + 0.7j), np.array([0.1, -3.0], F),
     ("Sum", ("CProd", complex(F(0.3) * F(0.1), F(0.7) * F(0.1)), ("Shift", 1.0, "g")),
      ("CProd", complex(F(0.3) * F(-3.0), F(0.7) * F(-3.0)), ("Shift", 2.0, "g")))),
    ("complex product, complex", lambda g: g * (0.7 - 1.9j), np.array([1.1 + 2.3j, 1], np.complex64),
     ("Sum", ("CProd", complex(F(1.1) * F(0.7) - F(2.3) * F(-1.9), F(2.3) * F(0.7) + F(1.1) * F(-1.9)),
              ("Shift", 1.0, "g")),
      ("CProd", complex(F(0.7), F(-1.9)), ("Shift", 2.0, "g")))),
    ("shift, real", lambda g: g >> 0.5, np.array([4.0, 5.0], F),
     ("Sum", ("Prod", 4.0, ("Shift", 1.5, "g")), ("Prod", 5.0, ("Shift", 2.5, "g")))),
]


@pytest.mark.parametrize("build, amp, expected", [c[1:] for c in AMP_CASES],
                         ids=[c[0] for c in AMP_CASES])
def test_align_with_amplitudes(g, build, amp, expected):
    assert view(wm.align(build(g), f64(1.0, 2.0), amp), g=g) == expected


def test_align_with_amplitudes_over_a_sum_is_term_major(g, h):
    s = g + h * 2
    result = wm.align(s, f64(1.0, 2.0), np.array([3.0, 4.0], F))
    assert view(result, g=g, h=h) == (
        "Sum",
        ("Prod", 3.0, ("Shift", 1.0, "g")), ("Prod", 4.0, ("Shift", 2.0, "g")),
        ("Prod", 6.0, ("Shift", 1.0, "h")), ("Prod", 8.0, ("Shift", 2.0, "h")),
    )


def test_align_with_amplitudes_copies_no_envelope(g):
    result = wm.align(g, np.arange(100.0), np.ones(100, np.complex64))
    assert node_count(result) == 1 + 2 * 100 + 1


# ---------------------------------------------------------------------------
# Choice between the real and complex forms
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("dt, amp, kind, amps", [
    (f64(1.0, 2.0), np.array([1 + 2j, 3 - 4j], np.complex64), "CProd", [1 + 2j, 3 - 4j]),
    (f64(1.0, 2.0), np.array([1 + 2j, 3 - 4j], np.complex128), "CProd", [1 + 2j, 3 - 4j]),
    ([1.0, 2.0], np.array([1 + 2j, 3 - 4j], np.complex64), "CProd", [1 + 2j, 3 - 4j]),
    (np.array([1, 2]), np.array([1 + 2j, 3 - 4j], np.complex64), "CProd", [1 + 2j, 3 - 4j]),
    (f64(1.0, 2.0), np.array([0.1, 0.2]), "Prod", [float(F(0.1)), float(F(0.2))]),
    (f64(1.0, 2.0), np.array([1, 2], np.int64), "Prod", [1.0, 2.0]),
    (f64(1.0, 2.0), [0.5, 2], "Prod", [0.5, 2.0]),
    (f64(1.0, 2.0), np.array([0.5, 2.0], F), "Prod", [0.5, 2.0]),
])
def test_amplitude_dtype_selects_the_form(g, dt, amp, kind, amps):
    terms = view(wm.align(g, dt, amp), g=g)[1:]
    assert [t[0] for t in terms] == [kind] * len(amps)
    assert [t[1] for t in terms] == amps
    assert [t[2] for t in terms] == [("Shift", 1.0, "g"), ("Shift", 2.0, "g")]


def test_input_arrays_are_read_once(g):
    dt = f64(1.0, 2.0)
    amp = np.array([3.0, 4.0], F)
    result = wm.align(g, dt, amp)
    dt[:] = 100.0
    amp[:] = -1.0
    assert view(result, g=g) == ("Sum", ("Prod", 3.0, ("Shift", 1.0, "g")),
                                 ("Prod", 4.0, ("Shift", 2.0, "g")))


# ---------------------------------------------------------------------------
# Errors
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("args", [
    lambda: (np.arange(10.0)[::2],),
    lambda: (np.arange(6.0).reshape(2, 3).T,),
    lambda: (np.arange(10.0)[::2], np.ones(5, F)),
    lambda: (np.arange(5.0), np.ones(10, F)[::2]),
    lambda: (np.arange(5.0), np.ones(10, np.complex64)[::2]),
    lambda: (np.arange(10.0)[::2], np.ones(5, np.complex64)),
])
def test_non_contiguous_arrays_are_refused(g, args):
    with pytest.raises(RuntimeError, match=NOT_CONTIGUOUS):
        wm.align(g, *args())


def test_contiguous_copy_of_a_view_is_accepted(g):
    view_ = np.arange(10.0)[::2]
    result = wm.align(g, np.ascontiguousarray(view_))
    assert [t[1] for t in view(result)[1:]] == [0.0, 2.0, 4.0, 6.0, 8.0]
    # a view of another dtype is converted, which makes it contiguous
    result = wm.align(g, np.arange(5.0), np.arange(10.0)[::2])
    assert [t[1] for t in view(result)[1:]] == [0.0, 2.0, 4.0, 6.0, 8.0]


@pytest.mark.parametrize("env", [lambda g: g, lambda g: g * 2 + g, lambda g: wm.align(g, f64())])
@pytest.mark.parametrize("amp", [np.ones(3, F), np.ones(1, np.complex64), np.ones(0, F)])
def test_amplitudes_must_match_the_shifts(g, env, amp):
    with pytest.raises(RuntimeError, match=SIZE_MISMATCH):
        wm.align(env(g), f64(1.0, 2.0), amp)


def test_wrong_argument_types(g):
    with pytest.raises(TypeError):
        wm.align(None, f64(1.0))
    with pytest.raises(TypeError):
        wm.align(g, np.array(["a"]))
    with pytest.raises(TypeError):
        wm.align(g, f64(1.0), np.array([object()]))


# ---------------------------------------------------------------------------
# Rendering
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("pulse, dt, amp, number", [
    pytest.param(lambda: wm.Gaussian(0.0, 1.0, 0.8), f64(3.0, 4.25, 20.5, -6.75, 4.25),
                 np.array([1.0, -0.5, 0.3, 2.0, 0.25], F), float, id="real"),
    pytest.param(lambda: wm.GaussianDRAG(0.0, 1.0, 1.0, 0.4, 0.02, 0.1), f64(0.0, 2.5, 7.0),
                 np.array([1j, 0.5 - 0.5j, -1], np.complex64), complex, id="complex"),
])
def test_aligned_train_renders_as_the_sum_of_its_pulses(pulse, dt, amp, number, wc):
    p = pulse()
    t, wave = render(wm.align(p, dt, amp), wc)
    t_ref, ref = render(sum((p >> x) * number(a) for x, a in zip(dt, amp)), wc)
    assert t == t_ref
    np.testing.assert_array_equal(wave, ref)
