"""Custom envelopes from sample data: accepted arrays, identity, interpolation."""
import copy
import datetime
import hashlib
import re
import struct

import numpy as np
import pytest

import wavemint as wm
from wavemint_inspect import read_records, write_records

NOT_NUMERIC = "Custom envelope data must be a numeric 1-D array."
NOT_CONTIGUOUS = "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"


def digest_name(dt, values, complex_kind):
    """'Custom_' + SHA-256 of dt, kind, count and the float32 samples, all little-endian."""
    data = np.asarray(values, "<c8" if complex_kind else "<f4")
    msg = struct.pack("<dBQ", dt, int(complex_kind), len(data)) + data.tobytes()
    return "Custom_" + hashlib.sha256(msg).hexdigest()


def key_of(name):
    """The cache key: the digest as four little-endian signed 64-bit integers."""
    return struct.unpack("<4q", bytes.fromhex(name[len("Custom_"):]))


VALUES = [0.25, -1.5, 3.0, 1e-3, 7.125]


@pytest.mark.parametrize("data, complex_kind", [
    (np.array(VALUES, np.float32), False),
    (np.array(VALUES, np.float64), False),
    (np.array(VALUES, np.float16), False),
    (np.array(VALUES, ">f8"), False),
    (np.array(VALUES, ">f4"), False),
    (np.array(VALUES, np.longdouble), False),
    (np.array(VALUES, np.complex64), True),
    (np.array(VALUES, np.complex128), True),
    (np.array(VALUES, ">c16"), True),
    (np.array(VALUES, np.clongdouble), True),
], ids=lambda v: str(v.dtype) if isinstance(v, np.ndarray) else str(v))
def test_floating_dtypes(data, complex_kind):
    env = wm.Custom(2.0, 0.5, data)
    assert env.is_complex() is complex_kind
    stored = data.astype(np.complex128 if complex_kind else np.float64)
    assert repr(env) == digest_name(0.5, stored, complex_kind)


# Lengths around SHA-256's 64-byte blocks and its padding boundary (the hashed
# message is 17 bytes of header and 4 or 8 bytes a sample), and long data.
@pytest.mark.parametrize("complex_kind", [False, True])
@pytest.mark.parametrize("n", [1, 2, 3, 5, 9, 10, 11, 12, 13, 15, 16, 17, 27, 28, 29, 100, 4093,
                               200_003])
def test_digest_of_random_data_is_hashlibs_sha256(n, complex_kind):
    rng = np.random.default_rng(n * 2 + complex_kind)
    dt = float(rng.uniform(1e-3, 10.0))
    data = rng.standard_normal(n).astype(np.float32)
    if complex_kind:
        data = (data + 1j * rng.standard_normal(n)).astype(np.complex64)
    # Random bit patterns too (NaNs, infinities, subnormals): hashed as stored.
    raw = rng.integers(0, 2**32, n * (2 if complex_kind else 1), dtype=np.uint32)
    for values in (data, raw.view(np.complex64 if complex_kind else np.float32)):
        env = wm.Custom(-3.5, dt, values)
        name = digest_name(dt, values, complex_kind)
        assert repr(env) == name
        assert repr(wm.deserialization(wm.serialization(env))) == name


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32,
                                   np.uint32, np.int64, np.uint64, ">i4"])
def test_integer_and_boolean_dtypes(dtype):
    data = np.array([1, 0, 1, 1], dtype)
    env = wm.Custom(0.0, 1.0, data)
    assert not env.is_complex()
    assert repr(env) == digest_name(1.0, [1, 0, 1, 1], False)


def test_float64_is_rounded_to_float32():
    x = np.array([0.1, 1 / 3, 1e-40, 3.4e38 * 2], np.float64)
    with np.errstate(over="ignore"):
        assert repr(wm.Custom(0.0, 1.0, x)) == repr(wm.Custom(0.0, 1.0, x.astype(np.float32)))
    z = np.array([0.1 + 1 / 3j, 2.5 - 1e-8j])
    assert repr(wm.Custom(0.0, 1.0, z)) == repr(wm.Custom(0.0, 1.0, z.astype(np.complex64)))


def test_int64_example():
    env = wm.Custom(0.0, 1.0, np.array([1, 2, 3]))
    assert not env.is_complex() and env.start() == 0.0 and env.end() == 3.0
    t, a = wm.decode_envelope(env, wm.WaveCache(1.0))
    assert t == 0.0 and a.dtype == np.float32
    assert a.tolist() == [1.0, 2.0, 3.0, 0.0, 0.0]


@pytest.mark.parametrize("data", [
    np.array(["a", "b"]),
    np.array([b"a", b"b"]),
    np.array([1.0, 2.0], dtype=object),
    np.array(["2020-01-01", "2020-01-02"], dtype="M8[D]"),
    np.array([1, 2], dtype="m8[s]"),
    np.zeros(2, dtype=[("a", "f8")]),
    np.zeros(2, dtype="V8"),
], ids=["str", "bytes", "object", "datetime", "timedelta", "record", "void"])
def test_non_numeric_dtypes(data):
    with pytest.raises(RuntimeError) as exc:
        wm.Custom(0.0, 1.0, data)
    assert str(exc.value) == NOT_NUMERIC


@pytest.mark.parametrize("data", [[1.0, 2.0], (1, 2), 3.0, None, "abc",
                                  datetime.date(2020, 1, 1)])
def test_data_must_be_an_ndarray(data):
    with pytest.raises(TypeError):
        wm.Custom(0.0, 1.0, data)


# Checks run in a fixed order; each row breaks an earlier rule together with later ones.
@pytest.mark.parametrize("dt, data, message", [
    (1.0, np.zeros((2, 3)), "Custom envelope data must be a 1-D array."),
    (0.0, np.zeros((0, 3), "U1"), "Custom envelope data must be a 1-D array."),
    (1.0, np.array(1.0), "Custom envelope data must be a 1-D array."),
    (1.0, np.zeros(0), "Custom envelope data must not be empty."),
    (-1.0, np.zeros(0, "U1"), "Custom envelope data must not be empty."),
    (0.0, np.zeros(3), "Custom envelope dt must be positive."),
    (-0.5, np.array(["a"]), "Custom envelope dt must be positive."),
    (-1.0, np.arange(6.0)[::2], "Custom envelope dt must be positive."),
    (float("nan"), np.zeros(3), "Custom envelope dt must be positive."),
    (float("inf"), np.zeros(3), "Custom envelope dt must be positive."),
    (-float("inf"), np.zeros(3), "Custom envelope dt must be positive."),
    (1.0, np.array(["a", "b", "c"])[::2], NOT_NUMERIC),
    (1.0, np.arange(6.0)[::2], NOT_CONTIGUOUS),
    (1.0, np.arange(6, dtype=np.float32)[::2], NOT_CONTIGUOUS),
    (1.0, np.arange(6, dtype=np.complex64)[::2], NOT_CONTIGUOUS),
    (1.0, np.arange(6, dtype=np.complex128)[::2], NOT_CONTIGUOUS),
    (1.0, np.arange(6.0)[::-1], NOT_CONTIGUOUS),
], ids=lambda v: None)
def test_checks_and_their_order(dt, data, message):
    with pytest.raises(RuntimeError) as exc:
        wm.Custom(0.0, dt, data)
    assert str(exc.value) == message


@pytest.mark.parametrize("dt", [0.0, -1.0, float("nan"), float("inf")])
def test_stored_data_is_checked_too(dt):
    # an envelope rebuilt from bytes goes through the same checks
    (node,) = read_records(wm.serialization(wm.Custom(0.5, 1.0, np.array([1.0, 2.0]))))
    node.params["dt"] = dt
    with pytest.raises(RuntimeError) as exc:
        wm.deserialization(write_records([node]))
    assert str(exc.value) == "Custom envelope dt must be positive."


@pytest.mark.parametrize("data", [np.arange(6)[::2], np.arange(6, dtype=">f8")[::2],
                                  np.arange(6, dtype=np.float16)[::2], np.arange(6)[::-2]])
def test_converted_strided_arrays_are_accepted(data):
    env = wm.Custom(0.0, 1.0, data)
    assert repr(env) == digest_name(1.0, data.astype(np.float64), False)
    _, a = wm.decode_envelope(env, wm.WaveCache(1.0))
    np.testing.assert_array_equal(a[:3], data.astype(np.float32))


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.complex64, np.complex128])
def test_misaligned_arrays_give_the_same_samples(dtype):
    # np.frombuffer at an odd offset gives an array whose elements sit at
    # misaligned addresses; they must be read as well as aligned ones (the
    # sanitized run reports any misaligned load).
    values = (np.arange(7) * 0.37 - 1.1).astype(dtype)
    if values.dtype.kind == "c":
        values = values * (1 - 0.5j)
    raw = bytes(1) + values.tobytes()
    data = np.frombuffer(raw, dtype=dtype, offset=1)
    assert not data.flags.aligned and data.flags.c_contiguous
    env = wm.Custom(0.5, 1.0, data)
    ref = wm.Custom(0.5, 1.0, values.copy())
    assert repr(env) == repr(ref)
    wc = wm.WaveCache(0.25)
    assert np.array_equal(wm.decode_envelope(env, wc)[1], wm.decode_envelope(ref, wc)[1])


def test_data_is_copied():
    data = np.array([1.0, 2.0, 3.0])
    env = wm.Custom(0.0, 1.0, data)
    name = repr(env)
    data[:] = 9.0
    assert repr(env) == name
    assert wm.decode_envelope(env, wm.WaveCache(1.0))[1].tolist() == [1, 2, 3, 0, 0]


def test_keywords_and_docstrings():
    env = wm.Custom(start=1.0, dt=0.5, data=np.ones(4))
    assert env.end() == 3.0
    assert wm.Custom.__doc__ == "Custom envelope from arbitrary waveform data."
    signature, text = wm.Custom.__init__.__doc__.split("\n\n", 1)
    assert re.match(r"__init__\(self: wavemint\.Custom, start: .*, dt: .*, data: .*\) -> None$",
                    signature)
    assert text == (
        "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt is "
        "the sample interval of the input data, and data is a 1-D numeric array "
        "(float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted "
        "via promotion).\n")
    assert wm.Custom.__bases__ == (wm.Envelope,)


# --- identity: name and cache key --------------------------------------------------------------

def test_name_is_hex_digest():
    env = wm.Custom(0.0, 0.25, np.linspace(-1, 1, 50))
    assert re.fullmatch(r"Custom_[0-9a-f]{64}", repr(env))
    assert repr(env) == str(env) == digest_name(0.25, np.linspace(-1, 1, 50), False)


@pytest.mark.parametrize("a, b, same", [
    ((0.0, 1.0, [1.0, 2.0]), (5.5, 1.0, [1.0, 2.0]), True),
    ((0.0, 1.0, np.float32([1, 2])), (0.0, 1.0, np.float64([1, 2])), True),
    ((0.0, 1.0, [1.0, 2.0]), (0.0, 0.5, [1.0, 2.0]), False),
    ((0.0, 1.0, [1.0, 2.0]), (0.0, 1.0, [1.0, 2.0, 0.0]), False),
    ((0.0, 1.0, [1.0, 2.0]), (0.0, 1.0, np.complex128([1, 2])), False),
    ((0.0, 1.0, [0.0]), (0.0, 1.0, [-0.0]), False),
])
def test_identity(a, b, same):
    ea, eb = (wm.Custom(s, dt, np.asarray(d)) for s, dt, d in (a, b))
    assert (repr(ea) == repr(eb)) is same


def test_cache_key_is_the_digest(cache_entries):
    wc = wm.WaveCache(0.5)
    env = wm.Custom(1.25, 0.5, np.array([1.0, 2.0, 4.0]))
    wm.decode_envelope(env, wc)
    wm.decode_envelope(wm.Custom(3.25, 0.5, np.array([1.0, 2.0, 4.0])), wc)  # shares it
    name = repr(env)
    assert cache_entries(wc) == {"real": {name: {25000: [key_of(name)]}}, "complex": {}}


def test_copy_shares_data_and_identity(cache_entries):
    data = np.random.default_rng(1).normal(size=1000)
    env = wm.Custom(0.3, 0.7, data)
    wc = wm.WaveCache(0.5)
    _, a = wm.decode_envelope(env, wc)
    for c in (env.copy(), copy.copy(env)):
        assert type(c) is wm.Custom and c is not env
        assert (repr(c), c.start(), c.end(), c.is_complex()) == \
            (repr(env), env.start(), env.end(), env.is_complex())
        np.testing.assert_array_equal(wm.decode_envelope(c, wc)[1], a)
    assert len(cache_entries(wc)["real"][repr(env)][30000]) == 1


def test_complex_data_renders_complex():
    env = wm.Custom(0.0, 1.0, np.array([1 + 2j, -3j]))
    t, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    assert env.is_complex() and a.dtype == np.complex64
    np.testing.assert_array_equal(a, np.array([1 + 2j, 0.5 + 1j - 1.5j, -3j, 0, 0, 0],
                                              np.complex64))


def test_complex_custom_is_never_rendered_real():
    # every composite over a complex Custom stays complex, so decoding always
    # asks for complex samples
    env = wm.Custom(0.0, 1.0, np.array([1j, 2j]))
    for e in (env, env * 2.0, env >> 1.0, env + wm.Rect(0.0, 1.0, 1.0)):
        assert e.is_complex()
        assert wm.decode_envelope(e, wm.WaveCache(1.0))[1].dtype == np.complex64


# --- interpolation -----------------------------------------------------------------------------

def interp_ref(data, dt, tau):
    p = tau / dt
    n = len(data)
    inside = (p >= 0) & (p <= n - 1)
    return np.where(inside, np.interp(np.clip(p, 0, n - 1), np.arange(n), data), 0)


@pytest.mark.parametrize("start", [0.0, 1.37, -2.61, 250.123])
@pytest.mark.parametrize("dt, res", [(1.0, 1.0), (0.3, 0.25), (0.1, 1.0), (2.0, 0.5)])
@pytest.mark.parametrize("complex_kind", [False, True])
def test_interpolation(start, dt, res, complex_kind, grid, assert_f32):
    rng = np.random.default_rng(7)
    data = rng.normal(size=40)
    if complex_kind:
        data = data + 1j * rng.normal(size=40)
    env = wm.Custom(start, dt, data)
    gr = grid(env.start(), env.end() - env.start(), res)
    t, a = wm.decode_envelope(env, wm.WaveCache(res))
    assert t == gr.first
    stored = data.astype(np.complex64 if complex_kind else np.float32)
    expected = interp_ref(stored.real.astype(float), dt, gr.local)
    if complex_kind:
        expected = expected + 1j * interp_ref(stored.imag.astype(float), dt, gr.local)
    assert_f32(a, expected, rtol=1e-6, atol=1e-6)


def test_midpoints_are_means_and_last_interval_is_zero():
    data = np.array([1.0, 3.0, -2.0, 5.0], np.float32)
    env = wm.Custom(0.0, 1.0, data)
    assert env.end() == 4.0
    _, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    # grid 0, 0.5, ..., 4.5: data at whole times, means between, 0 after the last sample
    assert a.tolist() == [1.0, 2.0, 3.0, 0.5, -2.0, 1.5, 5.0, 0.0, 0.0, 0.0]


def test_single_sample():
    env = wm.Custom(2.0, 1.0, np.array([4.0]))
    t, a = wm.decode_envelope(env, wm.WaveCache(0.5))
    assert t == 2.0 and a.tolist() == [4.0, 0.0, 0.0, 0.0]


def test_real_custom_as_complex_has_zero_imaginary_part():
    env = wm.Custom(0.3, 0.2, np.sin(np.linspace(0, 3, 30)))
    _, r = wm.decode_envelope(env, wm.WaveCache(0.1))
    _, c = wm.decode_envelope(env * (1 + 0j), wm.WaveCache(0.1))
    np.testing.assert_array_equal(c.real, r)
    assert not c.imag.any()


def test_scaled_custom(assert_f32):
    env = wm.Custom(0.0, 1.0, np.array([1.0, 2.0]))
    _, a = wm.decode_envelope(env * 0.5, wm.WaveCache(1.0))
    assert a.tolist() == [0.5, 1.0, 0.0, 0.0]
    _, c = wm.decode_envelope(env * 2j, wm.WaveCache(1.0))
    np.testing.assert_array_equal(c, [2j, 4j, 0, 0])
