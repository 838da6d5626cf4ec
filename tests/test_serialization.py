"""Byte format written by wavemint.serialization and read back by
wavemint.deserialization: per-class payload layout, node numbering and
sharing, exact structure on reading, and the refusals of the reader that are
cheap enough to run in-process (the costly hostile inputs live in
test_hostile_bytes.py)."""
import struct

import numpy as np
import pytest
import wavemint as wm
from helpers import gaussian_payload, header, indices, rect_payload


def pack(fmt, *values):
    return struct.pack("<" + fmt, *values)


def decoded(env, resolution=0.5):
    start, wave = wm.decode_envelope(env, wm.WaveCache(resolution))
    return start, np.array(wave)


def assert_same_render(a, b, resolution=0.5):
    sa, wa = decoded(a, resolution)
    sb, wb = decoded(b, resolution)
    assert sa == sb
    assert wa.dtype == wb.dtype
    np.testing.assert_array_equal(wa, wb)


# --- payload layout of every leaf class -------------------------------------------------

RAMP = np.array([0.0, 0.25, -1.5, 3.0], dtype=np.float32)
PHASORS = np.array([1 + 2j, -0.5j, 3.25, -1 - 1j], dtype=np.complex64)

LEAVES = [
    ("Gaussian", lambda: wm.Gaussian(1.5, 2.25, 0.1), b"\x00" + pack("ddf", 1.5, 2.25, 0.1)),
    ("GaussianDRAG", lambda: wm.GaussianDRAG(1.5, 2.25, 0.1, 0.2, 0.03, 0.7),
     b"\x01" + pack("ddfddd", 1.5, 2.25, 0.1, 0.2, 0.03, 0.7)),
    ("CosineDRAG", lambda: wm.CosineDRAG(-3.0, 8.0, 0.6, -0.4, 0.05, 1.1),
     b"\x02" + pack("ddfddd", -3.0, 8.0, 0.6, -0.4, 0.05, 1.1)),
    ("Triangle-fall", lambda: wm.Triangle(0.5, 3.0, 0.9, True), b"\x03" + pack("ddfB", 0.5, 3.0, 0.9, 1)),
    ("Triangle-rise", lambda: wm.Triangle(0.5, 3.0, 0.9, False), b"\x03" + pack("ddfB", 0.5, 3.0, 0.9, 0)),
    ("Rect", lambda: wm.Rect(2.0, 4.0, -0.5), b"\x04" + pack("ddf", 2.0, 4.0, -0.5)),
    # amp is the last constructor argument and also the last field
    ("Flattop", lambda: wm.Flattop(1.0, 10.0, 2.0, 3.0, 0.7),
     b"\x05" + pack("ddddf", 1.0, 10.0, 2.0, 3.0, 0.7)),
    ("RippleRect", lambda: wm.RippleRect(1.0, 12.0, 0.8, 2.0, 0.1, -0.2, 0.05, 0.3),
     b"\x06" + pack("ddfddddd", 1.0, 12.0, 0.8, 2.0, 0.1, -0.2, 0.05, 0.3)),
    ("PowerSineCosine", lambda: wm.PowerSineCosine(0.0, 10.0, 1.25, 3, -2, 1.5, 0.1),
     b"\x07" + pack("ddfiidd", 0.0, 10.0, 1.25, 3, -2, 1.5, 0.1)),
    ("GaussianXPower", lambda: wm.GaussianXPower(5.0, 4.0, 0.3, -7),
     b"\x08" + pack("ddfi", 5.0, 4.0, 0.3, -7)),
    ("Custom-real", lambda: wm.Custom(-1.0, 0.5, RAMP.astype(np.float64)),
     b"\x09" + pack("ddBQ", -1.0, 0.5, 0, 4) + RAMP.tobytes()),
    ("Custom-complex", lambda: wm.Custom(2.0, 0.25, PHASORS),
     b"\x09" + pack("ddBQ", 2.0, 0.25, 1, 4) + PHASORS.tobytes()),
]


@pytest.mark.parametrize("make, payload", [c[1:] for c in LEAVES], ids=[c[0] for c in LEAVES])
def test_leaf_is_header_plus_payload(make, payload):
    env = make()
    data = wm.serialization(env)
    assert data == header(1) + payload
    # reading it gives back an envelope of the same class that writes the same bytes
    back = wm.deserialization(data)
    assert type(back) is type(env)
    assert repr(back) == repr(env)
    assert (back.start(), back.end(), back.is_complex()) == (env.start(), env.end(), env.is_complex())
    assert wm.serialization(back) == data


@pytest.mark.parametrize("make, payload", [c[1:] for c in LEAVES], ids=[c[0] for c in LEAVES])
def test_leaf_read_back_renders_identically(make, payload):
    env = make()
    assert_same_render(wm.deserialization(wm.serialization(env)), env)


def test_worked_example_sum_holding_one_gaussian_twice():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(g + g)
    assert data.hex() == (
        "0200000000000000" "0e0200000000000000"
        "00" "0000000000000000" "000000000000f03f" "0000803f"
        "0100000001000000")
    assert len(data) == 46


def test_custom_from_float64_writes_float32_samples():
    data = np.array([0.1, 1e-3, -7.0])
    body = wm.serialization(wm.Custom(0.0, 1.0, data))[8:]
    assert body[17] == 0
    assert struct.unpack_from("<Q", body, 18)[0] == 3
    assert body[26:] == data.astype(np.float32).tobytes()


# --- composites, numbering and sharing --------------------------------------------------

def test_shift_and_products():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    gp = gaussian_payload()
    assert wm.serialization(g >> 2.5) == header(2) + b"\x0c" + pack("d", 2.5) + gp + indices(1)
    assert wm.serialization(g * 0.1) == header(2) + b"\x0d\x00" + pack("f", 0.1) + gp + indices(1)
    assert (wm.serialization(g * (0.5 - 2j))
            == header(2) + b"\x0d\x01" + pack("ff", 0.5, -2.0) + gp + indices(1))


@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_writes_operand_then_its_mix_exp(dynamical):
    g = wm.Gaussian(1.0, 2.0, 1.0)
    data = wm.serialization(wm.mix(g, 0.05, 0.3, dynamical))
    mix_exp = b"\x0a" + pack("ddddB", g.start(), g.end(), 0.05, 0.3, int(dynamical))
    assert data == header(3) + b"\x0b" + gaussian_payload(1.0, 2.0) + mix_exp + indices(1, 2)


def test_nodes_are_numbered_depth_first_and_written_once():
    a = wm.Rect(0.0, 1.0, 1.0)
    b = wm.Rect(5.0, 1.0, 1.0)
    s = (a >> 1.0) + b + (a * 2.0)  # a reached through the shift, then again through the product
    data = wm.serialization(s)
    expected = (header(5)
                + b"\x0e" + pack("Q", 3)          # 0: the sum
                + b"\x0c" + pack("d", 1.0)        # 1: shift
                + rect_payload(0.0, 1.0)          # 2: a
                + rect_payload(5.0, 1.0)          # 3: b
                + b"\x0d\x00" + pack("f", 2.0)    # 4: product, its operand a is node 2 again
                + indices(1, 3, 4) + indices(2) + indices(2))
    assert data == expected


def test_repeated_term_keeps_its_position():
    a, b = wm.Rect(0.0, 1.0, 1.0), wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(a + b + a)
    assert data == header(3) + b"\x0e" + pack("Q", 3) + rect_payload(0.0, 1.0) + gaussian_payload() + indices(1, 2, 1)


def test_equal_but_distinct_objects_are_two_nodes():
    s = wm.Gaussian(0.0, 1.0, 1.0) + wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(s)
    assert struct.unpack_from("<Q", data)[0] == 3
    assert data.endswith(indices(1, 2))


def test_empty_sum_has_no_indices():
    empty = wm.align(wm.Gaussian(0.0, 1.0, 1.0), np.array([]))
    assert wm.serialization(empty) == header(1) + b"\x0e" + pack("Q", 0)
    back = wm.deserialization(wm.serialization(empty))
    assert type(back) is wm.EnvSum and repr(back) == "EnvSum()"


def test_aligned_mixed_sequence_round_trip():
    pulse = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.2, 0.01, 0.0)
    seq = wm.mix(wm.align(pulse, np.arange(6) * 30.0, np.linspace(0.2, 1.0, 6)), 0.02, 0.4, False)
    seq += wm.Rect(-20.0, 5.0, 0.5) * (0.3 + 0.1j)
    data = wm.serialization(seq)
    assert wm.serialization(seq) == data  # deterministic
    back = wm.deserialization(data)
    assert type(back) is wm.EnvSum
    assert wm.serialization(back) == data
    assert repr(back) == repr(seq)
    assert_same_render(back, seq)
    # the one GaussianDRAG object is shared by all six terms, and stays shared
    assert data.count(b"\x01" + pack("dd", 0.0, 4.0)) == 1


def test_serialization_refuses_none():
    with pytest.raises(TypeError):
        wm.serialization(None)


# --- reading: exact structure, variants, tolerance -------------------------------------

def test_read_mix_exp_is_abstract_not_envelope():
    data = header(1) + b"\x0a" + pack("ddddB", -1.0, 3.0, 0.25, 0.5, 1)
    m = wm.deserialization(data)
    assert type(m) is wm.MixExp
    assert isinstance(m, wm.AbstractEnvelope) and not isinstance(m, wm.Envelope)
    assert (m.start(), m.end(), m.is_complex(), repr(m)) == (-1.0, 3.0, True, "MixExp")
    assert wm.serialization(m) == data


def test_nested_shifts_are_not_folded():
    data = (header(3) + b"\x0c" + pack("d", 1.0) + b"\x0c" + pack("d", 2.0)
            + rect_payload(0.0, 4.0) + indices(1, 2))
    env = wm.deserialization(data)
    assert type(env) is wm.EnvShift
    assert repr(env) == "EnvShift(EnvShift(Rect))"
    assert (env.start(), env.end()) == (3.0, 7.0)
    assert wm.serialization(env) == data
    assert_same_render(env, wm.Rect(0.0, 4.0, 1.0) >> 3.0)


def test_sum_inside_sum_is_kept():
    data = (header(3) + b"\x0e" + pack("Q", 2) + b"\x0e" + pack("Q", 1) + rect_payload()
            + indices(1, 2) + indices(2))
    env = wm.deserialization(data)
    assert repr(env) == "EnvSum(EnvSum(Rect), Rect)"
    assert wm.serialization(env) == data


def test_sharing_is_restored():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    s = (g >> 1.0) + g + g * 2.0
    back = wm.deserialization(wm.serialization(s))
    # a copy per parent would make the rewritten graph larger than the original
    assert wm.serialization(back) == wm.serialization(s)
    assert struct.unpack_from("<Q", wm.serialization(back))[0] == 4


def test_indices_may_point_forward_and_backward():
    # node 0: sum of node 2 then node 1; node 1: Rect; node 2: shift of node 1
    data = (header(3) + b"\x0e" + pack("Q", 2) + rect_payload() + b"\x0c" + pack("d", 10.0)
            + indices(2, 1) + indices(1))
    env = wm.deserialization(data)
    assert repr(env) == "EnvSum(EnvShift(Rect), Rect)"
    assert (env.start(), env.end()) == (0.0, 14.0)
    # rewritten in walk order; the Rect is still one node
    again = wm.serialization(env)
    assert again == (header(3) + b"\x0e" + pack("Q", 2) + b"\x0c" + pack("d", 10.0) + rect_payload()
                     + indices(1, 2) + indices(2))


@pytest.mark.parametrize("variant", [1, 2, 0x80, 0xFF])
def test_any_nonzero_product_variant_is_complex(variant):
    data = header(2) + bytes([0x0D, variant]) + pack("ff", 0.5, 2.0) + rect_payload() + indices(1)
    env = wm.deserialization(data)
    assert type(env) is wm.COMPLEXEnvProd and env.is_complex()
    assert wm.serialization(env) == data.replace(bytes([0x0D, variant]), b"\x0d\x01")
    assert_same_render(env, wm.Rect(0.0, 4.0, 1.0) * (0.5 + 2j))


@pytest.mark.parametrize("flag", [1, 2, 0xFF])
def test_any_nonzero_custom_flag_reads_complex_samples(flag):
    data = header(1) + b"\x09" + pack("ddBQ", 0.0, 1.0, flag, 4) + PHASORS.tobytes()
    env = wm.deserialization(data)
    assert type(env) is wm.Custom and env.is_complex()
    assert repr(env) == repr(wm.Custom(0.0, 1.0, PHASORS))


def test_zero_flags_read_real_forms():
    prod = wm.deserialization(header(2) + b"\x0d\x00" + pack("f", 3.0) + rect_payload() + indices(1))
    assert type(prod) is wm.RealEnvProd and not prod.is_complex()
    custom = wm.deserialization(header(1) + b"\x09" + pack("ddBQ", 0.0, 1.0, 0, 4) + RAMP.tobytes())
    assert not custom.is_complex()
    assert repr(custom) == repr(wm.Custom(0.0, 1.0, RAMP))


def test_flag_bytes_other_than_one_mean_true():
    tri = wm.deserialization(header(1) + b"\x03" + pack("ddfB", 0.0, 2.0, 1.0, 7))
    assert_same_render(tri, wm.Triangle(0.0, 2.0, 1.0, True))
    assert wm.serialization(tri)[-1] == 1


def test_trailing_bytes_are_ignored():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(g + g)
    env = wm.deserialization(data + b"\xff" * 13)
    assert wm.serialization(env) == data


def test_unreferenced_node_is_dropped():
    data = header(2) + rect_payload() + gaussian_payload()
    env = wm.deserialization(data)
    assert type(env) is wm.Rect
    assert wm.serialization(env) == header(1) + rect_payload()


def test_unreferenced_composite_is_linked_and_dropped():
    # node 1 is a shift of the root that nobody refers to
    data = header(2) + rect_payload() + b"\x0c" + pack("d", 1.0) + indices(0)
    env = wm.deserialization(data)
    assert type(env) is wm.Rect


# --- refusals (cheap ones; the costly ones run in subprocesses elsewhere) ----------------

@pytest.mark.parametrize("data, message", [
    (header(1) + b"\x0f" + b"\0" * 40, "Unknown envelope type."),
    (header(1) + b"\xff" + b"\0" * 40, "Unknown envelope type."),
    (header(2) + rect_payload() + b"\x0f" + b"\0" * 40, "Unknown envelope type."),
    (header(1) + b"\x09" + pack("ddBQ", 0.0, 1.0, 0, 0), "Custom envelope data must not be empty."),
    (header(1) + b"\x09" + pack("ddBQ", 0.0, 1.0, 1, 0), "Custom envelope data must not be empty."),
    (header(1) + b"\x09" + pack("ddBQ", 0.0, 0.0, 0, 1) + pack("f", 1.0), "Custom envelope dt must be positive."),
    (header(1) + b"\x09" + pack("ddBQ", 0.0, -2.0, 1, 1) + pack("ff", 1.0, 0.0),
     "Custom envelope dt must be positive."),
], ids=["code15", "code255", "code15-second", "custom-empty", "custom-empty-complex", "custom-dt0",
        "custom-dt-negative"])
def test_refused_with_exact_message(data, message):
    with pytest.raises(RuntimeError) as info:
        wm.deserialization(data)
    assert str(info.value) == message


@pytest.mark.parametrize("value", ["00", bytearray(b"\x01" + bytes(7)), memoryview(b"\0" * 8), None, 3,
                                   [0] * 8])
def test_reader_takes_bytes_only(value):
    with pytest.raises(TypeError):
        wm.deserialization(value)


# --- stored byte strings from an earlier build ------------------------------------------

def _golden_module():
    import importlib.util
    import pathlib
    path = pathlib.Path(__file__).parent / "data" / "make_golden.py"
    spec = importlib.util.spec_from_file_location("wavemint_golden", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


golden = _golden_module()


@pytest.mark.parametrize("name", sorted(golden.GOLDEN))
def test_stored_bytes_read_back_to_the_same_graph(name):
    stored = (golden.HERE / f"{name}.bin").read_bytes()
    fresh = golden.GOLDEN[name]()
    env = wm.deserialization(stored)
    assert type(env) is type(fresh)
    assert repr(env) == repr(fresh)
    assert (env.start(), env.end(), env.is_complex()) == (fresh.start(), fresh.end(), fresh.is_complex())
    assert wm.serialization(env) == stored
    assert wm.serialization(fresh) == stored  # the writer has not changed either
    for resolution in (1.0, 0.25):
        assert_same_render(env, fresh, resolution)


def test_stored_worked_example_is_the_documented_one():
    assert (golden.HERE / "worked_example.bin").read_bytes().hex() == (
        "0200000000000000" "0e0200000000000000" "00" "0000000000000000" "000000000000f03f"
        "0000803f" "0100000001000000")


def test_stored_pickle_of_every_class_loads():
    import pickle
    stored = pickle.loads((golden.HERE / "every_class.pickle").read_bytes())
    fresh = golden.pickled_objects()
    assert len({type(o) for o in stored}) == 16
    for old, new in zip(stored, fresh, strict=True):
        assert type(old) is type(new)
        assert wm.serialization(old) == wm.serialization(new)


def test_module_functions_keywords_and_docstrings():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(env=g)
    assert type(wm.deserialization(serialized=data)) is wm.Gaussian
    assert "Serializes the envelope to support pickle.dumps." in wm.serialization.__doc__
    assert "Serializes the envelope to support pickle.loads." in wm.deserialization.__doc__
