"""Byte format written by wavemint.serialization and read back by
wavemint.deserialization: per-class payload layout, node numbering and
sharing, exact structure on reading, and the refusals of the reader that are
cheap enough to run in-process (the costly hostile inputs live in
test_hostile_bytes.py).

Expected bytes are written by wavemint_inspect's writer from node records;
the first tests check its layout table against the module's own writer."""
import pickle

import numpy as np
import pytest
import wavemint as wm
from helpers import (SHAPE_ARGS, UNKNOWN_CODE, complex_prod, custom, env_mix, env_sum, gaussian,
                     mix_exp, mixexp, real_prod, rect, shift)
from wavemint_inspect import LAYOUTS, Record, read_graph, read_records, write_records
import _wavemint_companion as companion


def decoded(env, resolution=0.5):
    start, wave = wm.decode_envelope(env, wm.WaveCache(resolution))
    return start, np.array(wave)


def assert_same_render(a, b, resolution=0.5):
    sa, wa = decoded(a, resolution)
    sb, wb = decoded(b, resolution)
    assert sa == sb
    assert wa.dtype == wb.dtype
    np.testing.assert_array_equal(wa, wb)


def f32(x):
    return float(np.float32(x))


# --- the layout table against the module ------------------------------------------------

RAMP = np.array([0.0, 0.25, -1.5, 3.0], dtype=np.float32)
PHASORS = np.array([1 + 2j, -0.5j, 3.25, -1 - 1j], dtype=np.complex64)


def custom_record(start, dt, samples):
    return Record("Custom", dict(start=start, dt=dt, samples=samples))


# One node of every kind with parameters all different, built by the module,
# and the records that describe its bytes.
G = wm.Gaussian(1.5, 2.25, 0.1)
GR = gaussian(1.5, 2.25, 0.1)
KINDS = [
    *[(name, lambda name=name, args=args: getattr(wm, name)(**args), [Record(name, args)])
      for name, args in SHAPE_ARGS.items()],
    ("Triangle-rise", lambda: wm.Triangle(0.5, 3.0, 0.9, False),
     [Record("Triangle", dict(t0=0.5, tlen=3.0, amp=0.9, fall=False))]),
    ("Custom-real", lambda: wm.Custom(-1.0, 0.5, RAMP.astype(np.float64)),
     [custom_record(-1.0, 0.5, RAMP)]),
    ("Custom-complex", lambda: wm.Custom(2.0, 0.25, PHASORS), [custom_record(2.0, 0.25, PHASORS)]),
    ("MixExp", lambda: mix_exp(-1.0, 3.0, 0.25, 0.5, True), [mixexp(-1.0, 3.0, 0.25, 0.5, True)]),
    ("EnvMix", lambda: wm.mix(G, 0.05, 0.3, False),
     [env_mix(1, 2), GR, mixexp(G.start(), G.end(), 0.05, 0.3, False)]),
    ("EnvMix-dynamical", lambda: wm.mix(G >> 1.0, -0.25, 0.0, True),
     [env_mix(1, 3), shift(1.0, 2), GR, mixexp(G.start() + 1.0, G.end() + 1.0, -0.25, 0.0, True)]),
    ("EnvShift", lambda: G >> 2.5, [shift(2.5, 1), GR]),
    ("RealEnvProd", lambda: G * 0.1, [real_prod(0.1, 1), GR]),
    ("COMPLEXEnvProd", lambda: G * (0.5 - 2j), [complex_prod(0.5 - 2j, 1), GR]),
    ("EnvSum", lambda: G + wm.Rect(2.0, 4.0, -0.5), [env_sum(1, 2), GR, rect(2.0, 4.0, -0.5)]),
]


@pytest.mark.parametrize("make, records", [c[1:] for c in KINDS], ids=[c[0] for c in KINDS])
def test_every_kind_is_written_as_the_layout_table_says(make, records):
    env = make()
    data = wm.serialization(env)
    assert data == write_records(records)
    # Read back: the same classes and values (amplitudes as stored float32).
    for got, want in zip(read_records(data), records, strict=True):
        assert got.cls == want.cls and got.children == want.children
        for name, value in want.params.items():
            if name == "samples":
                assert got.params["samples"].tobytes() == value.tobytes()
            else:
                assert got.params[name] == (f32(value) if name == "amp" and
                                            not isinstance(value, complex) else value), name


def test_the_table_covers_every_type_code():
    codes = set()
    for make, _ in [c[1:] for c in KINDS]:
        codes.update(read_graph(wm.serialization(make())).codes.tolist())
    assert codes == set(LAYOUTS) == set(range(len(LAYOUTS)))
    shapes = {k["name"] for k in companion.kinds() if k["family"] == "shape"}
    assert set(SHAPE_ARGS) | {"Custom"} == shapes


@pytest.mark.parametrize("kind", companion.kinds(), ids=lambda k: k["name"])
def test_the_python_reader_has_every_kind_of_the_module(kind):
    """The Python reader's layouts are the module's kind table: a fixed
    payload as the class lists its fields, a variable one read by the
    Python reader's own rule for that kind (which must exist)."""
    lay = LAYOUTS.get(kind["code"])
    assert lay is not None, f"no Python reader for {kind['name']}"
    assert (lay.name, lay.children) == (kind["name"], kind["children"])
    if kind["fixed_bytes"] >= 0:
        assert lay.fields == kind["fields"] and lay.size == kind["fixed_bytes"] and not lay.tail
        assert lay.what == (kind["what"] if kind["fields"] else "")
    else:
        # The module names the whole payload; Python its fixed part and its tail.
        assert kind["what"] in (lay.what, lay.tail)
        assert lay.tail or lay.children < 0
    # The codes the Python reader handles by name.
    from wavemint_inspect import _format
    named = {"Custom": _format.CUSTOM, "MixExp": _format.MIX_EXP, "EnvMix": _format.ENV_MIX,
             "EnvShift": _format.ENV_SHIFT, "EnvProd": _format.ENV_PROD, "EnvSum": _format.ENV_SUM}
    if kind["name"] in named:
        assert named[kind["name"]] == kind["code"]


# Other values for the shapes' arguments (helpers.SHAPE_ARGS).
OTHER = {bool: lambda v: not v, int: lambda v: v + 1000, float: lambda v: v * 3.75 + 1.0}


def layout_of(name):
    return next(lay for lay in LAYOUTS.values() if lay.name == name)


def moved_bytes(make, args, name, code):
    """Positions at which the payload of the first node of type `code` changes
    when argument `name` of make(**args) alone takes another value."""
    other = dict(args, **{name: OTHER[type(args[name])](args[name])})
    payloads = []
    for a in (args, other):
        g = read_graph(wm.serialization(make(**a)))
        payloads.append(g.payload(int(np.flatnonzero(g.codes == code)[0])))
    before, after = payloads
    assert len(before) == len(after)
    return {k for k in range(len(before)) if before[k] != after[k]}


@pytest.mark.parametrize("cls", SHAPE_ARGS)
def test_each_field_lies_where_the_layout_table_puts_it(cls):
    """Changing one constructor argument changes the module's bytes inside
    the table's range for that field and nowhere else; the fields cover the
    whole payload."""
    layout = layout_of(cls)
    args = SHAPE_ARGS[cls]
    assert [name for name, _ in layout.fields] == list(args)
    assert len(read_graph(wm.serialization(getattr(wm, cls)(**args))).payload(0)) == \
        1 + layout.size
    for name in args:
        lo, hi = layout.span(name)
        moved = moved_bytes(getattr(wm, cls), args, name, layout.code)
        assert moved and moved <= set(range(lo, hi)), name


@pytest.mark.parametrize("kind, make, args, fields", [
    ("MixExp", lambda t0, tlen, df, phase, dynamical: wm.mix(wm.Rect(t0, tlen, 1.0), df, phase,
                                                             dynamical),
     dict(t0=1.5, tlen=2.25, df=0.03, phase=0.7, dynamical=True),
     # a MixExp spans its operand: the Rect's t0 moves its start and end
     dict(t0=("start", "end"), tlen=("end",), df=("df",), phase=("phase",),
          dynamical=("dynamical",))),
    ("EnvShift", lambda dt: G >> dt, dict(dt=2.5), dict(dt=("dt",))),
    ("Custom", lambda start, dt: wm.Custom(start, dt, RAMP), dict(start=-1.0, dt=0.5),
     dict(start=("start",), dt=("dt",))),
])
def test_fields_of_mixes_shifts_and_customs_lie_where_the_table_puts_them(kind, make, args,
                                                                         fields):
    layout = layout_of(kind)
    for name, moves in fields.items():
        spans = [set(range(*layout.span(f))) for f in moves]
        moved = moved_bytes(make, args, name, layout.code)
        assert moved <= set().union(*spans), name
        assert all(moved & span for span in spans), name


def test_leaf_read_back_renders_identically():
    for _, make, _ in KINDS:
        env = make()
        back = wm.deserialization(wm.serialization(env))
        assert type(back) is type(env) and repr(back) == repr(env)
        assert (back.start(), back.end(), back.is_complex()) == (env.start(), env.end(),
                                                                 env.is_complex())
        if type(env) is not wm.MixExp:
            assert_same_render(back, env)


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
    (node,) = read_records(wm.serialization(wm.Custom(0.0, 1.0, data)))
    assert (node.params["dtype"], node.params["count"]) == ("float32", 3)
    assert node.params["samples"].tobytes() == data.astype(np.float32).tobytes()


# --- composites, numbering and sharing --------------------------------------------------

def test_nodes_are_numbered_depth_first_and_written_once():
    a = wm.Rect(0.0, 1.0, 1.0)
    b = wm.Rect(5.0, 1.0, 1.0)
    s = (a >> 1.0) + b + (a * 2.0)  # a reached through the shift, then again through the product
    expected = write_records([
        env_sum(1, 3, 4),     # 0: the sum
        shift(1.0, 2),        # 1: shift
        rect(0.0, 1.0),       # 2: a
        rect(5.0, 1.0),       # 3: b
        real_prod(2.0, 2),    # 4: product, its operand a is node 2 again
    ])
    assert wm.serialization(s) == expected


def test_repeated_term_keeps_its_position():
    a, b = wm.Rect(0.0, 1.0, 1.0), wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(a + b + a)
    assert data == write_records([env_sum(1, 2, 1), rect(0.0, 1.0), gaussian()])


def test_equal_but_distinct_objects_are_two_nodes():
    s = wm.Gaussian(0.0, 1.0, 1.0) + wm.Gaussian(0.0, 1.0, 1.0)
    assert wm.serialization(s) == write_records([env_sum(1, 2), gaussian(), gaussian()])


def test_empty_sum_has_no_indices():
    empty = wm.align(wm.Gaussian(0.0, 1.0, 1.0), np.array([]))
    assert wm.serialization(empty) == write_records([env_sum()])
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
    nodes = read_records(data)
    (drag,) = [i for i, n in enumerate(nodes) if n.cls == "GaussianDRAG"]
    assert sum(n.children.count(drag) for n in nodes) == 6


def test_serialization_refuses_none():
    with pytest.raises(TypeError):
        wm.serialization(None)


# --- reading: exact structure, variants, tolerance -------------------------------------

def test_read_mix_exp_is_abstract_not_envelope():
    data = write_records([mixexp(-1.0, 3.0, 0.25, 0.5, True)])
    m = wm.deserialization(data)
    assert type(m) is wm.MixExp
    assert isinstance(m, wm.AbstractEnvelope) and not isinstance(m, wm.Envelope)
    assert (m.start(), m.end(), m.is_complex(), repr(m)) == (-1.0, 3.0, True, "MixExp")
    assert wm.serialization(m) == data


def test_nested_shifts_are_not_folded():
    data = write_records([shift(1.0, 1), shift(2.0, 2), rect(0.0, 4.0)])
    env = wm.deserialization(data)
    assert type(env) is wm.EnvShift
    assert repr(env) == "EnvShift(EnvShift(Rect))"
    assert (env.start(), env.end()) == (3.0, 7.0)
    assert wm.serialization(env) == data
    assert_same_render(env, wm.Rect(0.0, 4.0, 1.0) >> 3.0)


def test_sum_inside_sum_is_kept():
    data = write_records([env_sum(1, 2), env_sum(2), rect()])
    env = wm.deserialization(data)
    assert repr(env) == "EnvSum(EnvSum(Rect), Rect)"
    assert wm.serialization(env) == data


def test_sharing_is_restored():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    s = (g >> 1.0) + g + g * 2.0
    back = wm.deserialization(wm.serialization(s))
    # a copy per parent would make the rewritten graph larger than the original
    assert wm.serialization(back) == wm.serialization(s)
    assert len(read_records(wm.serialization(back))) == 4


def test_indices_may_point_forward_and_backward():
    # node 0: sum of node 2 then node 1; node 1: Rect; node 2: shift of node 1
    data = write_records([env_sum(2, 1), rect(), shift(10.0, 1)])
    env = wm.deserialization(data)
    assert repr(env) == "EnvSum(EnvShift(Rect), Rect)"
    assert (env.start(), env.end()) == (0.0, 14.0)
    # rewritten in walk order; the Rect is still one node
    assert wm.serialization(env) == write_records([env_sum(1, 2), shift(10.0, 2), rect()])


def test_product_variant_1_is_complex():
    prod = complex_prod(0.5 + 2j, 1)
    prod.params["variant"] = 1
    env = wm.deserialization(write_records([prod, rect()]))
    assert type(env) is wm.COMPLEXEnvProd and env.is_complex()
    assert wm.serialization(env) == write_records([complex_prod(0.5 + 2j, 1), rect()])
    assert_same_render(env, wm.Rect(0.0, 4.0, 1.0) * (0.5 + 2j))


def test_zero_flags_read_real_forms():
    prod = wm.deserialization(write_records([real_prod(3.0, 1), rect()]))
    assert type(prod) is wm.RealEnvProd and not prod.is_complex()
    env = wm.deserialization(write_records([custom(4, 0, samples=RAMP.tobytes())]))
    assert not env.is_complex()
    assert repr(env) == repr(wm.Custom(0.0, 1.0, RAMP))


def train_flag_bytes(flag):
    """A mixed train of complex products (its chains read back as a run), with
    `flag` written as the dynamical flag of one MixExp and as one product's
    variant byte."""
    drag = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.2, 0.01, 0.0)
    train = wm.mix(wm.align(drag, [0.0, 10.0, 20.0], np.array([1j, 2, 3], np.complex64)),
                   0.01, 0.5, True)
    data = bytearray(wm.serialization(train))
    g = read_graph(bytes(data))
    codes = g.codes.tolist()
    mix_exp_at = int(g.pos[codes.index(LAYOUTS[10].code)]) + LAYOUTS[10].span("dynamical")[0]
    prod_at = int(g.pos[codes.index(LAYOUTS[13].code)]) + 1
    assert data[mix_exp_at] == 1 and data[prod_at] == 1
    data[mix_exp_at] = data[prod_at] = flag
    return bytes(data)


# Every flag byte of the format: a flag field of a shape or MixExp, the
# complex flag of a Custom, the variant byte of a product; alone and inside a
# train that the reader holds as a run.
FLAG_BYTES = {
    "Triangle fall": lambda f: write_records([Record("Triangle", dict(t0=0.0, tlen=2.0, amp=1.0,
                                                                      fall=f))]),
    "Custom complex flag": lambda f: write_records([custom(
        4, f, samples=(PHASORS if f else RAMP).tobytes())]),
    "MixExp dynamical": lambda f: write_records([mixexp(0.0, 4.0, 0.1, 0.5, f)]),
    "EnvProd variant": lambda f: write_records([Record(
        "COMPLEXEnvProd" if f else "RealEnvProd", dict(amp=1 + 2j if f else 2.0, variant=f), [1]),
        rect()]),
    "train of runs": train_flag_bytes,
}


# (the train's products and mixes are complex: its flags are 1)
VALID_FLAGS = [(field, flag) for field in sorted(FLAG_BYTES) for flag in (0, 1)
               if (field, flag) != ("train of runs", 0)]


@pytest.mark.parametrize("field, flag", VALID_FLAGS)
def test_flag_bytes_read_back_and_are_written_unchanged(field, flag):
    data = FLAG_BYTES[field](flag)
    env = wm.deserialization(data)
    assert wm.serialization(env) == data
    assert wm.serialization(pickle.loads(pickle.dumps(env))) == data


@pytest.mark.parametrize("flag", [2, 7, 0x80, 0xFF])
@pytest.mark.parametrize("field", sorted(FLAG_BYTES))
def test_flag_bytes_other_than_0_and_1_are_refused(field, flag):
    # Read as true and written back as 1, such a byte would change the bytes
    # of a graph read and written again.
    data = FLAG_BYTES[field](flag)
    message = "^Malformed serialized envelope: a flag byte is neither 0 nor 1\\.$"
    with pytest.raises(RuntimeError, match=message):
        wm.deserialization(data)
    cls = type(wm.deserialization(FLAG_BYTES[field](1)))
    with pytest.raises(RuntimeError, match=message):
        cls.__new__(cls).__setstate__(data)
    with pytest.raises(RuntimeError, match=message):
        read_graph(data)


def test_trailing_bytes_are_ignored():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    data = wm.serialization(g + g)
    env = wm.deserialization(data + b"\xff" * 13)
    assert wm.serialization(env) == data


def test_unreferenced_node_is_dropped():
    env = wm.deserialization(write_records([rect(), gaussian()]))
    assert type(env) is wm.Rect
    assert wm.serialization(env) == write_records([rect()])


def test_unreferenced_composite_is_linked_and_dropped():
    # node 1 is a shift of the root that nobody refers to
    env = wm.deserialization(write_records([rect(), shift(1.0, 0)]))
    assert type(env) is wm.Rect


# --- refusals (cheap ones; the costly ones run in subprocesses elsewhere) ----------------

# the first code no kind has, as a newer build would write it
UNKNOWN_NEXT = Record("", raw=bytes([UNKNOWN_CODE]) + bytes(40))


@pytest.mark.parametrize("records, message", [
    ([UNKNOWN_NEXT], "Unknown envelope type."),
    ([Record("", raw=b"\xff" + bytes(40))], "Unknown envelope type."),
    ([rect(), UNKNOWN_NEXT], "Unknown envelope type."),
    ([custom(0, 0)], "Custom envelope data must not be empty."),
    ([custom(0, 1)], "Custom envelope data must not be empty."),
    ([custom(1, 0, dt=0.0, samples=np.float32([1.0]).tobytes())],
     "Custom envelope dt must be positive."),
    ([custom(1, 1, dt=-2.0, samples=np.complex64([1.0]).tobytes())],
     "Custom envelope dt must be positive."),
], ids=["next-code", "code255", "next-code-second", "custom-empty", "custom-empty-complex", "custom-dt0",
        "custom-dt-negative"])
def test_refused_with_exact_message(records, message):
    with pytest.raises(RuntimeError) as info:
        wm.deserialization(write_records(records))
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
