"""Fuzz target for the binding layer (atheris), run against the module built
with ASan and UBSan:

    make fuzz-python FUZZ_SECONDS=600      (tools/run_sanitized.sh sets it up)

An input is read as a sequence of choices (choices.py): the first picks a
scenario, the rest drive it.
  setstate  __setstate__ of every pickling class with crafted states, then the
            instance used whether or not the state was accepted (an instance
            left without a native object must be a TypeError everywhere)
  custom    Custom from random bytes, dtypes, byte orders, strides, alignments
            and dimensions, checked against a reference conversion in NumPy
  arrays    align, split and decode_envelope with random array-likes, amplitudes
            and windows; operators with random operands
  graph     deserialization of raw or mutated bytes, then render, copy, repr,
            pickling and re-serialization
  construct every constructor (the shapes and WaveCache) with special,
            ordinary and wrongly typed arguments, __init__ again on the result
  small_stack  raw or mutated bytes read and used on a thread with a small
            stack, each result compared with the main thread's

A refusal must be one of the exceptions the module documents for the call
(see the `refused` calls); any other exception, a failed check of a result, or
a sanitizer report is a finding, and libFuzzer keeps the input.

Cost is checked too: every render goes through `budgeted_decode`, which
predicts from the graph's bytes what the render legitimately costs
(render_cost.py) and holds the render to that (see "the cost budget" below).
A render whose cost is over the budget is a finding like a crash.

Seeds: `python fuzz/fuzz_bindings.py --seeds DIR` writes inputs that reach
every binding (`seed_scripts` below): every graph of make_seeds.py and every
hostile input of tests/test_hostile_bytes.py, read and unpickled into every
class; Custom, align and split with arrays of every dtype at every alignment;
every constructor; every use of an instance without a native object. The
Makefile's fuzz targets start from them, the committed corpus
(fuzz/corpus/bindings) and the regression inputs (fuzz/regressions/bindings).
"""
import copy
import hashlib
import math
import os
import pickle
import struct
import sys
import threading
import time
import warnings

import atheris
import numpy as np

import wavemint as wm
import wavemint_awg as awg
import wavemint_inspect as wmi
from wavemint_inspect import read_graph
from wavemint_inspect.grid import decode_window

FUZZ_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, FUZZ_DIR)
import make_seeds  # noqa: E402  (serialized graphs of every class)
import render_cost  # noqa: E402  (the predicted cost of a render)
from choices import Choices, Each, Script  # noqa: E402  (how an input reads)

warnings.simplefilter("ignore")  # NumPy's ComplexWarning on forced casts

# repr and copy visit a node once per path that reaches it (the tree the
# graph unfolds into): graphs that unfold into more nodes than this are not
# printed or copied.
MAX_UNFOLDED = 20000

PICKLING = ["Gaussian", "GaussianDRAG", "CosineDRAG", "Triangle", "Rect", "Flattop",
            "RippleRect", "PowerSineCosine", "GaussianXPower", "Custom", "MixExp", "EnvMix",
            "EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"]

GRAPHS = make_seeds.graphs()
SEEDS = ([wm.serialization(e) for e in GRAPHS.values()] + list(make_seeds.crafted().values())
         + list(make_seeds.costly().values()))
ENVS = list(GRAPHS.values())

SPECIAL_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 1e-5, 1e-9, 1e5, 1e15, 1e300, -1e300,
                  math.inf, -math.inf, math.nan, 5e-324, 1e-320, 4.999999e-6]


class Finding(AssertionError):
    pass


def check(cond, what):
    if not cond:
        raise Finding(what)


class refused:
    """Context manager: the body may raise only the given exception types."""

    def __init__(self, *types):
        self.types = types
        self.raised = None

    def __enter__(self):
        return self

    def __exit__(self, kind, exc, tb):
        if kind is None:
            return False
        if issubclass(kind, self.types) and not issubclass(kind, Finding):
            if isinstance(exc, RuntimeError):
                check(str(exc) != "", f"RuntimeError without a message: {exc!r}")
            self.raised = exc
            return True
        return False


# --- the cost budget -------------------------------------------------------------------
#
# render_cost.predict(data, resolution) gives, from a graph's bytes, the work a
# render legitimately does (counted as the module's render work counter counts
# it: samples computed, samples accumulated, nodes visited, each distinct
# placement of a nested sum once) and the memory it takes. A render predicted
# beyond MAX_RENDER_BYTES or MAX_RENDER_WORK is not attempted (ASan aborts on
# an allocation it cannot serve instead of raising MemoryError; the normal
# test run covers that path). Every other render must finish within
#
#     FIXED_SECONDS + SECONDS_PER_UNIT * (input bytes + output samples + predicted work)
#
# of process CPU time. The sanitized module renders some 10^7 to 10^8 units a
# second, so SECONDS_PER_UNIT leaves a margin of 10 to 100 times, and
# FIXED_SECONDS covers the interpreter's own overhead and a busy machine: a
# render over it spends far more than the graph calls for. The work counter
# would make this exact; `budgeted_decode` is the one place to change for it.

SECONDS_PER_UNIT = 1e-6
FIXED_SECONDS = 2.0
# A RippleRect sample takes the complex error function (libcerf, not
# instrumented): some 4 us, where other shapes take tens of nanoseconds. A
# graph that holds one is given this many times the time per unit.
RIPPLE_RECT_WEIGHT = 20
RIPPLE_RECT = 6  # its type code
MAX_RENDER_BYTES = 512 << 20
MAX_RENDER_WORK = 2e7
# The prediction walks the graph in Python, some 10^5 nodes a second under
# ASan: graphs serialized to more than this (a copy() of a small graph of
# shared sums unfolds into 10^6 nodes) are not rendered here. The
# deserializer fuzzer and the tests render such graphs.
MAX_PREDICTED_BYTES = 1 << 20

_predictions: dict[tuple[bytes, float], tuple[render_cost.Prediction, int]] = {}


def budgeted_decode(env, wc, data, window=None):
    """decode_envelope(env, wc) or, with window = (start, end), its window,
    held to the cost budget; `data` is wm.serialization(env). Returns None
    when the render is not attempted."""
    if len(data) > MAX_PREDICTED_BYTES:
        return None
    res = wc.resolution()
    key = (data, res)
    known = _predictions.get(key)
    if known is None:
        if len(_predictions) > 64:
            _predictions.clear()
        weight = RIPPLE_RECT_WEIGHT if RIPPLE_RECT in read_graph(data).codes else 1
        known = _predictions[key] = (render_cost.predict(data, res), weight)
    p, weight = known
    out = p.samples
    if window is not None:
        try:
            out = decode_window(p.first_sample, p.samples, window[0], window[1], res)[2]
        except RuntimeError:
            out = 0  # the module refuses the window as well
    width = 8 if env.is_complex() else 4
    if p.memory + out * width > MAX_RENDER_BYTES or p.work > MAX_RENDER_WORK:
        return None
    allowed = FIXED_SECONDS + weight * SECONDS_PER_UNIT * (len(data) + out + p.work)
    began = time.process_time()
    try:
        if window is None:
            return wm.decode_envelope(env, wc)
        return wm.decode_envelope(env, wc, window[0], window[1])
    finally:
        used = time.process_time() - began
        check(used <= allowed, f"render cost overrun: {used:.2f} s of CPU time, budget {allowed:.2f} s "
              f"(input {len(data)} bytes, output {out} samples, predicted work {p.work:.0f})")


# --- graph inspection -------------------------------------------------------------------

def unfolded_size(data):
    """Nodes of the tree that a serialized graph unfolds into."""
    g = read_graph(data)
    links, bounds = g.links.tolist(), g.bounds.tolist()
    size = {}
    stack = [(0, False)]
    while stack:  # post-order: every child before its parents
        i, done = stack.pop()
        if i in size:
            continue
        kids = links[bounds[i]:bounds[i + 1]]
        if done:
            size[i] = 1 + sum(size[c] for c in kids)
        else:
            stack.append((i, True))
            stack.extend((c, False) for c in kids if c not in size)
    return size[0]


def render(env, data, res, inp):
    """Renders twice (the second time from the cache) and with a window."""
    cplx = env.is_complex()
    dtype = np.complex64 if cplx else np.float32
    wc = wm.WaveCache(res)
    with refused(RuntimeError, ValueError) as r:
        got = budgeted_decode(env, wc, data)
    if r.raised is None and got is not None:
        t, a = got
        check(a.dtype == dtype and a.ndim == 1, f"decode gave {a.dtype} {a.shape}")
        t2, b = budgeted_decode(env, wc, data)
        check(t2 == t or (math.isnan(t) and math.isnan(t2)), "decode start changed")
        check(np.array_equal(a, b, equal_nan=True), "cached render differs")
    start = inp.pick("window.start", SPECIAL_FLOATS) if inp.bool("window.special") else env.start()
    end = start + inp.float_in("window.steps", -5.0, 50.0) * res
    if inp.bool("window.special_end"):
        end = inp.pick("window.end", SPECIAL_FLOATS)
    with refused(RuntimeError, ValueError) as r:
        got = budgeted_decode(env, wc, data, (start, end))
    if r.raised is None and got is not None:
        check(got[1].dtype == dtype, f"windowed decode gave {got[1].dtype}")


def exercise(env, inp):
    """Everything an accepted envelope must support."""
    check(isinstance(env, wm.AbstractEnvelope), f"not an envelope: {type(env)}")
    cls = type(env)
    env.start(), env.end()
    cplx = env.is_complex()
    data = wm.serialization(env)
    with refused(RuntimeError) as r:
        again = wm.deserialization(data)
    if r.raised is not None:
        # The reader refuses graphs whose tree (every node counted once per
        # path to it) is large for their bytes, and graphs deeper than the
        # module builds. A result of `+`, `*` or mix on graphs that pass can
        # be either (two shared operands add their trees, a product per path
        # grows it, a mix adds a level); nothing else may be refused.
        why = str(r.raised)
        check("unfolds into too many nodes" in why or "nested too deeply" in why,
              f"serialized bytes refused: {why}")
        return
    check(type(again) is cls, f"re-read as {type(again).__name__}, not {cls.__name__}")
    check(wm.serialization(again) == data, "serialized bytes not stable on a re-read")
    check(again.is_complex() == cplx, "is_complex changed on a re-read")
    back = pickle.loads(pickle.dumps(env))
    check(type(back) is cls and wm.serialization(back) == data, "pickle round trip differs")
    if unfolded_size(data) <= MAX_UNFOLDED:
        name = repr(env)
        check(repr(again) == name and str(env) == name, "repr changed on a re-read")
        with refused(RuntimeError) as r:
            dup = env.copy() if inp.bool("exercise.copy_method") else copy.copy(env)
        if r.raised is None:
            check(dup is not env and dup.is_complex() == cplx, "copy differs")
            wm.serialization(dup)
    res = inp.pick("exercise.resolution", [1.0, 0.5, 0.25, 0.1, 2.0, 1e-3, 3.7])
    render(env, data, res, inp)


OPERATIONS = ["+", "reflected +", "__radd__", "*", "reflected *", ">>", "+=", "mix", "sum"]


def operate(env, inp):
    """Operators and module functions with random operands (+= on a copy,
    since it appends to a sum in place; copy unfolds shared nodes, so the
    others take the graph as read)."""
    op = inp.pick("operate.op", OPERATIONS)
    if op == "+=":
        with refused(RuntimeError) as r:
            env = env.copy()
        if r.raised is not None:
            return
    other = random_operand(inp)
    with refused(TypeError, ValueError, RuntimeError) as r:
        if op == "+":
            out = env + other
        elif op == "reflected +":
            out = other + env
        elif op == "__radd__":  # as Python calls it only for a left operand that refuses
            out = env.__radd__(other)
        elif op == "*":
            out = env * other
        elif op == "reflected *":
            out = other * env
        elif op == ">>":
            out = env >> other
        elif op == "+=":
            out = env
            out += other
        elif op == "mix":
            out = wm.mix(env, inp.pick("operate.df", SPECIAL_FLOATS + [0.01, 0.2]),
                         inp.pick("operate.phase", SPECIAL_FLOATS), other)
        else:
            out = sum([env, other, env])
    if r.raised is None:
        if isinstance(other, (np.ndarray, np.generic)) and not isinstance(out, wm.AbstractEnvelope):
            return  # NumPy took the operation over (broadcasting over an object array)
        exercise(out, inp)


OPERANDS = ["float", "int", "complex", "envelope", "bool", "huge int", "float32", "complex64",
            "None", "text", "array", "cache"]


def random_operand(inp):
    k = inp.pick("operand.kind", OPERANDS)
    if k == "float":
        return inp.pick("operand.float", SPECIAL_FLOATS)
    if k == "int":
        return inp.int("operand.int", -3, 3)
    if k == "complex":
        return complex(inp.pick("operand.re", SPECIAL_FLOATS), inp.pick("operand.im", SPECIAL_FLOATS))
    if k == "envelope":
        return inp.pick("operand.envelope", ENVS)
    if k == "bool":
        return inp.bool("operand.bool")
    if k == "huge int":
        return 10 ** 400
    if k == "float32":
        return np.float32(inp.pick("operand.float", SPECIAL_FLOATS))
    if k == "complex64":
        return np.complex64(1 + 2j)
    if k == "None":
        return None
    if k == "text":
        return "1.0"
    if k == "array":
        return np.array([1.0, 2.0])
    return wm.WaveCache(1.0)


# --- scenario: __setstate__ -------------------------------------------------------------

def mutate(data, inp):
    data = bytearray(data)
    for _ in range(inp.int("mutate.count", 0, 6)):
        if not data:
            break
        op = inp.int("mutate.op", 0, 7)
        pos = inp.int("mutate.pos", 0, len(data) - 1)
        if op == 0:
            data[pos] ^= 1 << inp.int("mutate.bit", 0, 7)
        elif op == 1:
            data[pos] = inp.int("mutate.byte", 0, 255)
        elif op == 2:
            del data[pos:pos + inp.int("mutate.cut", 1, 16)]
        elif op == 3:
            data[pos:pos] = inp.blob("mutate.insert", 16)
        elif op == 4:
            data[pos:pos + 8] = struct.pack("<d", inp.pick("mutate.float", SPECIAL_FLOATS))
        elif op == 5:
            data[pos:pos + 8] = struct.pack("<Q", inp.pick("mutate.u64",
                [0, 1, 2, 3, 255, 1 << 20, 1 << 31, 1 << 32, (1 << 63) + 1, (1 << 64) - 1]))
        elif op == 6:
            data[pos:pos + 4] = struct.pack("<I", inp.int("mutate.index", 0, 40))
        else:
            del data[pos:]
    return bytes(data)


# Raw graph bytes an input may carry (the hostile inputs that seed the
# fuzzer reach some 20 KB).
MAX_RAW = 1 << 15
GRAPH_SOURCES = ["raw", "seed", "seed mutated", "two seeds mutated"]


def graph_bytes(inp):
    source = inp.pick("graph.source", GRAPH_SOURCES)
    if source == "raw":
        return inp.blob("graph.raw", MAX_RAW)
    base = inp.pick("graph.seed", SEEDS)
    if source == "seed":
        return base
    if source == "two seeds mutated":
        base = base + inp.pick("graph.seed2", SEEDS)
    return mutate(base, inp)


# Every use of an envelope or a cache, for an instance without a native object.
BARE_ENVELOPE_USES = [
    lambda o: repr(o), lambda o: str(o), lambda o: o.start(), lambda o: o.end(),
    lambda o: o.is_complex(), lambda o: o.copy(), lambda o: o.__copy__(), lambda o: copy.copy(o),
    lambda o: copy.deepcopy(o), lambda o: pickle.dumps(o),
    lambda o: o * 2, lambda o: o * 2j, lambda o: 2 * o, lambda o: 2j * o, lambda o: o >> 1.0,
    lambda o: o + ENVS[0], lambda o: o + 0, lambda o: 0 + o, lambda o: ENVS[0] + o,
    lambda o: ENVS[-1] + o, lambda o: o.__iadd__(ENVS[0]), lambda o: ENVS[0].__iadd__(o),
    lambda o: ENVS[0].__radd__(o), lambda o: sum([o, ENVS[1]]), lambda o: sum([ENVS[1], o]),
    lambda o: wm.serialization(o), lambda o: wm.decode_envelope(o, wm.WaveCache(1.0)),
    lambda o: wm.decode_envelope(o, wm.WaveCache(1.0), 0.0, 1.0),
    lambda o: wm.mix(o, 0.1, 0.0, True), lambda o: wm.align(o, [0.0, 1.0]),
    lambda o: wm.align(o, [0.0, 1.0], [1.0, 2.0]), lambda o: wm.align(o, [0.0, 1.0], [1j, 2.0]),
    lambda o: wm.split(o, [0.0], [1.0]), lambda o: wmi.summary(o, 1.0), lambda o: wmi.tree(o),
    lambda o: awg.render_window(o, wm.WaveCache(1.0), 0.0, 4),
]
# The classes with pickle support have their own __getstate__ (the bases
# have object's, which gives None).
BARE_PICKLING_USES = BARE_ENVELOPE_USES + [lambda o: o.__getstate__()]
BARE_CACHE_USES = [
    lambda o: o.resolution(), lambda o: repr(o), lambda o: str(o),
    lambda o: wm.decode_envelope(ENVS[0], o), lambda o: wm.decode_envelope(ENVS[-1], o, 0.0, 1.0),
    lambda o: awg.render_window(ENVS[0], o, 0.0, 4),
]
STATES = ["other type", "serialized envelope", "graph bytes"]
BAD_STATES = ["text", None, 5, bytearray(SEEDS[0]), memoryview(SEEDS[0]), (SEEDS[0],), ENVS[0]]


def use_bare(obj, uses, inp):
    """An instance without a native object is a TypeError wherever it goes."""
    for _ in range(inp.int("bare.count", 1, 4)):
        with refused(TypeError) as r:
            inp.pick("bare.use", uses)(obj)
        check(r.raised is not None, "a bare instance was used without an error")


def scenario_setstate(inp):
    if inp.bool("setstate.cache"):
        use_bare(wm.WaveCache.__new__(wm.WaveCache), BARE_CACHE_USES, inp)
        return
    if inp.bool("setstate.base"):  # the bases have no __setstate__
        cls = inp.pick("setstate.base_class", [wm.AbstractEnvelope, wm.Envelope])
        use_bare(cls.__new__(cls), BARE_ENVELOPE_USES, inp)
        return
    cls = getattr(wm, inp.pick("setstate.class", PICKLING))
    obj = cls.__new__(cls)
    k = inp.pick("setstate.state", STATES)
    if k == "other type":
        state = inp.pick("setstate.bad", BAD_STATES)
    elif k == "serialized envelope":
        state = wm.serialization(inp.pick("setstate.envelope", ENVS))
    else:
        state = graph_bytes(inp)
    with refused(RuntimeError, TypeError) as r:
        out = obj.__setstate__(state)
    if r.raised is None:
        check(out is None and isinstance(obj, cls), "__setstate__ result")
        # A second __setstate__ on a built instance must leave it as it is.
        before = wm.serialization(obj)
        with refused(RuntimeError, TypeError):
            obj.__setstate__(inp.pick("setstate.again", SEEDS))
        check(wm.serialization(obj) == before, "second __setstate__ changed the instance")
        exercise(obj, inp)
        return
    use_bare(obj, BARE_PICKLING_USES, inp)


# --- scenario: Custom -------------------------------------------------------------------

DTYPES = ["f2", "f4", "f8", "g", "c8", "c16", "G", "i1", "i2", "i4", "i8", "u1", "u2", "u4",
          "u8", "?", "O", "U3", "S4", "M8[s]", "m8[s]", [("a", "<f4")], "V4"]
NATIVE_DIRECT = {np.dtype("f4"), np.dtype("f8"), np.dtype("c8"), np.dtype("c16")}
STEPS = [1, 1, 1, 2, 3, -1, -2]
SHAPES = ["as is", "2x2", "0-d", "broadcast", "as is", "as is"]


def random_array(inp, label, max_len=40):
    """An array with random bytes, dtype, byte order, alignment, stride and shape."""
    dtype = np.dtype(inp.pick(label + ".dtype", DTYPES))
    if dtype.itemsize > 1 and dtype.kind in "fciumM" and inp.bool(label + ".swapped"):
        dtype = dtype.newbyteorder()
    n = inp.int(label + ".n", 0, max_len)
    step = inp.pick(label + ".step", STEPS)
    offset = inp.int(label + ".offset", 0, 7)
    count = n * abs(step)
    if dtype.kind == "O":
        base = np.array([inp.float(label + ".object") for _ in range(count)], dtype=object)
    elif dtype.kind in "US":
        base = np.array([str(inp.int(label + ".text", 0, 999)) for _ in range(count)], dtype=dtype)
    else:
        raw = inp.bytes(label + ".bytes", count * dtype.itemsize)
        buf = bytearray(offset) + raw  # offset != 0 gives a misaligned array
        base = np.frombuffer(buf, dtype=dtype, offset=offset, count=count)
        if dtype.kind == "b":
            base = base.view(np.uint8).astype(bool)  # only 0 and 1 are valid bools
    a = base[::step] if count else base
    shape = inp.pick(label + ".shape", SHAPES)
    if shape == "2x2" and a.size == 4:
        a = a.reshape(2, 2)
    elif shape == "0-d" and a.size == 1:
        a = a.reshape(())
    elif shape == "broadcast" and a.size >= 1:
        a = np.broadcast_to(a[:1], (inp.int(label + ".broadcast", 1, 8),))
    return a


def reference_samples(a):
    """The float32/complex64 samples a Custom must store for array a: native
    float32 and complex64 values as they are (NaN payloads included), all
    else through float64 or complex128."""
    if a.dtype in (np.dtype("f4"), np.dtype("c8")):
        return np.ascontiguousarray(a)
    if a.dtype.kind == "c":
        return np.ascontiguousarray(a.astype(np.complex128).astype(np.complex64))
    return np.ascontiguousarray(a.astype(np.float64).astype(np.float32))


CUSTOM_FORMS = ["array"] * 14 + ["list", "memoryview"]


def scenario_custom(inp):
    a = random_array(inp, "custom")
    start = inp.pick("custom.start", SPECIAL_FLOATS + [0.0, 0.0, 0.0])
    dt = inp.pick("custom.dt", SPECIAL_FLOATS + [1.0, 1.0, 1.0])
    data = a
    form = inp.pick("custom.form", CUSTOM_FORMS)
    if form == "list":
        data = a.tolist()
    elif form == "memoryview":
        try:
            data = memoryview(np.ascontiguousarray(a))
        except ValueError:  # dtypes that the buffer protocol cannot show
            data = None
    with refused(RuntimeError, TypeError) as r:
        c = wm.Custom(start, dt, data)
    numeric = a.dtype.kind in "fciub"
    valid = (isinstance(data, np.ndarray) and a.ndim == 1 and a.size > 0 and dt > 0
             and math.isfinite(dt) and numeric)
    contiguous_ok = a.dtype not in NATIVE_DIRECT or a.flags.c_contiguous
    if r.raised is not None:
        check(not (valid and contiguous_ok), f"valid data refused: {r.raised!r} for "
              f"{a.dtype} strides={a.strides} aligned={a.flags.aligned}")
        if isinstance(r.raised, TypeError):
            check(not isinstance(data, np.ndarray), f"TypeError for an array: {r.raised}")
        return
    check(valid and contiguous_ok, f"invalid data accepted: {a.dtype} {a.shape} dt={dt}")
    ref = reference_samples(a)
    cplx = a.dtype.kind == "c"
    check(c.is_complex() == cplx, "Custom kind differs")
    check(repr(c) == repr(wm.Custom(start, dt, ref)),
          f"samples differ from the reference for {a.dtype} strides={a.strides}")
    if start == 0.0 and dt == 1.0:
        t, w = budgeted_decode(c, wm.WaveCache(1.0), wm.serialization(c))
        n = ref.size
        one, zero = np.float32(1), np.float32(0)
        if cplx:
            parts = [np.concatenate([p[:-1] * one + p[1:] * zero, p[-1:]])
                     for p in (ref.real, ref.imag)]
            expect = np.empty(n, np.complex64)
            expect.real, expect.imag = parts
        else:
            expect = np.concatenate([ref[:-1] * one + ref[1:] * zero, ref[-1:]])
        check(t == 0.0 and w.size >= n, f"render of Custom starts at {t}, size {w.size}")
        # Non-finite samples may turn into other non-finite values: the amplitude
        # is applied as a complex product written out, where inf * 0 is NaN.
        finite = np.isfinite(expect)
        check(np.array_equal(w[:n][finite], expect[finite]) and
              not np.isfinite(w[:n][~finite]).any(), "Custom renders other samples")
    exercise(c, inp)


# --- scenario: align, split, decode windows, operators ------------------------------------

ARRAY_LIKES = ["array", "array", "float list", "int list", "odd", "sorted floats", "grid"]
ODD_ARRAY_LIKES = [5.0, 1j, "abc", None, [[1.0], [2.0, 3.0]], [1j, 2.0], (1.0, 2.0), [10 ** 400],
                   [[1.0, 2.0], [3.0, 4.0]], []]


def array_like(inp, label, max_len=12):
    k = inp.pick(label + ".kind", ARRAY_LIKES)
    if k == "array":
        return random_array(inp, label, max_len)
    if k == "float list":
        return [inp.pick(label + ".float", SPECIAL_FLOATS + [0.0, 10.0, 25.0])
                for _ in range(inp.int(label + ".n", 0, max_len))]
    if k == "int list":
        return [inp.int(label + ".int", -50, 50) for _ in range(inp.int(label + ".n", 0, max_len))]
    if k == "odd":
        return inp.pick(label + ".odd", ODD_ARRAY_LIKES)
    if k == "sorted floats":
        return np.sort(np.array([inp.float_in(label + ".float", -100, 100)
                                 for _ in range(inp.int(label + ".n", 0, max_len))]))
    return np.arange(inp.int(label + ".n", 0, max_len), dtype=np.float64) * 20.0


ARRAY_REFUSALS = (TypeError, ValueError, RuntimeError, OverflowError)
ARRAY_CALLS = ["align", "split", "decode", "operate", "any function"]
FUNCTIONS = [wm.decode_envelope, wm.serialization, wm.deserialization, wm.align, wm.split, wm.mix,
             wm.Custom, wm.WaveCache]


def scenario_arrays(inp):
    env = inp.pick("arrays.envelope", ENVS)
    k = inp.pick("arrays.call", ARRAY_CALLS)
    if k == "align":
        dt = array_like(inp, "align.dt")
        with refused(*ARRAY_REFUSALS) as r:
            if inp.bool("align.scaled"):
                out = wm.align(env, dt, array_like(inp, "align.amp"))
            else:
                out = wm.align(env, dt)
        if r.raised is None:
            exercise(out, inp)
    elif k == "split":
        with refused(*ARRAY_REFUSALS) as r:
            blocks = wm.split(env, array_like(inp, "split.starts"), array_like(inp, "split.ends"))
        if r.raised is None:
            check(isinstance(blocks, list), "split result")
            for b in blocks[:3]:
                exercise(b, inp)
    elif k == "decode":
        res = inp.pick("decode.resolution", SPECIAL_FLOATS + [1.0, 0.5])
        with refused(ValueError, TypeError) as r:
            wc = wm.WaveCache(res)
        if r.raised is None:
            check(wc.resolution() > 0, "WaveCache accepted a resolution <= 0")
            data = wm.serialization(env)
            with refused(RuntimeError, ValueError):
                budgeted_decode(env, wc, data)
            start = inp.pick("decode.start", SPECIAL_FLOATS)
            end = inp.pick("decode.end", SPECIAL_FLOATS)
            with refused(RuntimeError, ValueError):
                budgeted_decode(env, wc, data, (start, end))
    elif k == "operate":
        operate(env, inp)
    else:
        args = [inp.pick("function.arg", [env, None, 1.0, "x", wm.WaveCache(1.0), np.zeros(2)])
                for _ in range(inp.int("function.args", 0, 4))]
        fn = inp.pick("function", FUNCTIONS)
        with refused(TypeError, ValueError, RuntimeError):
            fn(*args)


# --- scenario: deserialization of mutated graphs ------------------------------------------

def scenario_graph(inp):
    data = graph_bytes(inp)
    with refused(RuntimeError, TypeError) as r:
        env = wm.deserialization(data)
    if r.raised is None:
        exercise(env, inp)
        if inp.bool("graph.operate"):
            operate(env, inp)


# --- scenario: constructors ---------------------------------------------------------------

# Constructor arguments by kind: t times and widths, a amplitudes, c DRAG
# coefficients and frequencies, m integer powers, f flags.
CONSTRUCTORS = {
    "Gaussian": "tta", "GaussianDRAG": "ttaccc", "CosineDRAG": "ttaccc", "Triangle": "ttaf",
    "Rect": "tta", "Flattop": "tttta", "RippleRect": "ttatcccc", "PowerSineCosine": "ttammcc",
    "GaussianXPower": "ttam", "WaveCache": "t",
}
ORDINARY = {"t": [0.0, 1.0, 4.0, 0.25, 10.0], "a": [1.0, 0.5, -2.0], "c": [0.0, 0.1, -0.3, 0.01],
            "m": [0, 1, 2, -3], "f": [True, False]}
WRONG_TYPES = [None, "1.0", [1.0], 1j, np.complex64(1j), np.array([1.0, 2.0]), 10 ** 400, 2 ** 31,
               -2 ** 31 - 1]
ARGUMENT_KINDS = ["ordinary", "ordinary", "special", "wrong type", "float"]


def argument(inp, kind):
    k = inp.pick("construct.argument", ARGUMENT_KINDS)
    if k == "ordinary":
        return inp.pick("construct.ordinary", ORDINARY[kind])
    if k == "special":
        return inp.pick("construct.special", SPECIAL_FLOATS + [0, -1, 7])
    if k == "wrong type":
        return inp.pick("construct.wrong", WRONG_TYPES)
    return inp.float("construct.float")


def scenario_construct(inp):
    name = inp.pick("construct.class", sorted(CONSTRUCTORS))
    args = [argument(inp, kind) for kind in CONSTRUCTORS[name]]
    if inp.bool("construct.drop"):
        args = args[:inp.int("construct.keep", 0, len(args))]
    cls = getattr(wm, name)
    with refused(TypeError, ValueError, RuntimeError, OverflowError) as r:
        obj = cls(*args)
    if r.raised is not None:
        return
    # Called again on a live object, __init__ is refused and changes nothing.
    before = repr(obj)
    with refused(TypeError) as r:
        obj.__init__(*args)
    check(r.raised is not None and repr(obj) == before, "__init__ again changed the object")
    if name == "WaveCache":
        check(obj.resolution() > 0, "WaveCache accepted a resolution <= 0")
        check(repr(obj).startswith("resolution: "), f"WaveCache repr {repr(obj)[:40]!r}")
        with refused(RuntimeError, ValueError):
            budgeted_decode(ENVS[0], obj, wm.serialization(ENVS[0]))
        return
    exercise(obj, inp)
    if inp.bool("construct.operate"):
        operate(obj, inp)


# --- scenario: operations on a thread with a small stack -----------------------------------

# threading accepts 32 KiB; the sanitized module's binding layer alone needs
# more, and a walk through a graph at the depth limit still needs megabytes.
SMALL_STACK = 64 << 10
STACK_OPERATIONS = {
    "is_complex": lambda e: e.is_complex(), "start": lambda e: e.start(), "end": lambda e: e.end(),
    "*": lambda e: e * 2.0, "* complex": lambda e: e * 2j, ">>": lambda e: e >> 1.5,
    "+": lambda e: e + ENVS[0], "sum": lambda e: sum([e, e]),
    "mix": lambda e: wm.mix(e, 0.01, 0.2, False), "align": lambda e: wm.align(e, [0.0, 3.0]),
    "align complex": lambda e: wm.align(e, [0.0, 3.0], np.array([1j, 2.0], np.complex64)),
    "split": lambda e: wm.split(e, [e.start() - 1.0], [e.end() + 1.0]), "copy": lambda e: e.copy(),
    "repr": repr, "serialization": wm.serialization,
    "read": lambda e: wm.deserialization(wm.serialization(e)),
    "pickle": lambda e: pickle.loads(pickle.dumps(e)),
}


def outcome(fn, *args):
    """What a call gives, as Python sees it: the bytes of an envelope, the
    samples of a render, a text, or the refusal."""
    try:
        value = fn(*args)
    except (RuntimeError, ValueError, TypeError) as e:
        return (type(e).__name__, str(e))
    if isinstance(value, wm.AbstractEnvelope):
        return ("envelope", wm.serialization(value))
    if isinstance(value, list):
        return ("list", [wm.serialization(v) for v in value])
    if isinstance(value, tuple):
        return ("render", float_bits(value[0]), value[1].tobytes())
    if isinstance(value, float):
        return ("float", float_bits(value))  # NaN is no NaN's equal; its bits are
    return ("value", value)


def float_bits(x):
    return struct.pack("<d", x)


def on_small_stack(fn, *args):
    got = []
    threading.stack_size(SMALL_STACK)
    try:
        t = threading.Thread(target=lambda: got.append(outcome(fn, *args)))
        t.start()
    finally:
        threading.stack_size(0)
    t.join()
    check(len(got) == 1, "the thread ended without an outcome")
    return got[0]


def scenario_small_stack(inp):
    """A graph (deep ones among the seeds) read and used on a thread with a
    small stack gives what it gives on the main thread."""
    data = graph_bytes(inp)
    read = on_small_stack(wm.deserialization, data)
    check(read == outcome(wm.deserialization, data), "read differs on a small stack")
    if read[0] != "envelope" or unfolded_size(data) > MAX_UNFOLDED:
        return
    env = wm.deserialization(data)
    for _ in range(inp.int("stack.count", 1, 4)):
        name = inp.pick("stack.operation", sorted(STACK_OPERATIONS) + ["decode"])
        if name == "decode":
            wc = wm.WaveCache(1.0)
            with refused(RuntimeError, ValueError) as r:
                expected = budgeted_decode(env, wc, wm.serialization(env))
            if r.raised is not None or expected is None:
                continue
            got = on_small_stack(wm.decode_envelope, env, wc)
            check(got == ("render", float_bits(expected[0]), expected[1].tobytes()),
                  "render differs on a small stack")
            continue
        fn = STACK_OPERATIONS[name]
        check(on_small_stack(fn, env) == outcome(fn, env), f"{name} differs on a small stack")


SCENARIOS = [scenario_setstate, scenario_custom, scenario_arrays, scenario_graph,
             scenario_construct, scenario_small_stack]


def TestOneInput(data):
    inp = Choices(data)
    inp.pick("scenario", SCENARIOS)(inp)


# --- seeds ------------------------------------------------------------------------------

def hostile_inputs():
    """(class name or None, bytes) of the hostile inputs of
    tests/test_hostile_bytes.py that fit an input; the class is the one a
    crafted pickle unpickles them into."""
    sys.path.insert(0, os.path.join(os.path.dirname(FUZZ_DIR), "tests"))
    import test_hostile_bytes as hostile
    out = [(None, make()) for _, make, _ in hostile.REFUSED]
    out += [(cls, make()) for cls, make, _ in hostile.PICKLED]
    out += [(None, hostile.deep_graph(kind, depth)) for kind, depth in hostile.SMALL_STACK_GRAPHS
            if kind != "wide"]
    return [(cls, data) for cls, data in out if len(data) <= MAX_RAW]


def graph_inputs():
    """Every graph make_seeds.py writes, and the deserializer's regression inputs."""
    out = {f"graph-{k}": wm.serialization(v) for k, v in GRAPHS.items()}
    out.update({f"crafted-{k}": v for k, v in make_seeds.crafted().items()})
    out.update({f"costly-{k}": v for k, v in make_seeds.costly().items()})
    out.update({f"regression-{k}": v for k, v in make_seeds.regressions().items()})
    return {k: v for k, v in out.items() if len(v) <= MAX_RAW}


def root_class(data):
    try:
        return read_graph(data).class_of(0)
    except RuntimeError:
        return None


ARRAY_DTYPES = ["f2", "f4", "f8", "g", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8"]
COMPLEX_DTYPES = ["c8", "c16", "G"]


def forced_array(label, values, dtype, offset, swapped=False):
    """Choices that make random_array give `values` as `dtype`, `offset`
    bytes into its buffer."""
    a = np.array(values, dtype=np.dtype(dtype).newbyteorder() if swapped else dtype)
    wanted = {label + ".kind": "array", label + ".dtype": dtype, label + ".n": len(values),
              label + ".step": 1, label + ".offset": offset, label + ".shape": "as is",
              label + ".bytes": a.tobytes()}
    if a.itemsize > 1 and a.dtype.kind in "fciumM":
        wanted[label + ".swapped"] = swapped
    return wanted


def seed_scripts():
    """name -> the choices of an input (the rest drawn at random): inputs that
    together reach every binding."""
    scripts = {}
    graphs = graph_inputs()
    for name, data in graphs.items():
        scripts[name] = {"scenario": scenario_graph, "graph.source": "raw", "graph.raw": data}
    for k, (cls, data) in enumerate(hostile_inputs()):
        if cls is None:
            scripts[f"hostile-{k}"] = {"scenario": scenario_graph, "graph.source": "raw",
                                       "graph.raw": data}
        else:
            scripts[f"hostile-{k}-{cls}"] = {"scenario": scenario_setstate, "setstate.cache": False,
                                             "setstate.base": False, "setstate.class": cls,
                                             "setstate.state": "graph bytes",
                                             "graph.source": "raw", "graph.raw": data}
    # The graphs that are read, deep ones among them, used on a small stack,
    # four operations each in turn.
    operations = sorted(STACK_OPERATIONS) + ["decode"]
    readable = [data for data in list(graphs.values()) + [d for c, d in hostile_inputs() if c is None]
                if outcome(wm.deserialization, data)[0] == "envelope"
                and unfolded_size(data) <= MAX_UNFOLDED]
    for k, data in enumerate(readable):
        j = 4 * k % len(operations)
        scripts[f"small-stack-{k}"] = {
            "scenario": scenario_small_stack, "graph.source": "raw", "graph.raw": data,
            "stack.count": 4, "stack.operation": Each((operations * 2)[j:j + 4])}
    # __setstate__ of every class with a state of its own class, and with
    # states it refuses; the refused instance in every use.
    by_class = {}
    for data in graphs.values():
        by_class.setdefault(root_class(data), data)
    by_class["RealEnvProd"] = by_class.pop("RealEnvProd", wm.serialization(ENVS[0] * 0.5))
    for cls in PICKLING:
        base = {"scenario": scenario_setstate, "setstate.cache": False, "setstate.base": False,
                "setstate.class": cls}
        scripts[f"setstate-{cls}"] = dict(base, **{"setstate.state": "graph bytes",
                                                   "graph.source": "raw",
                                                   "graph.raw": by_class[cls]})
        other = by_class["Rect" if cls != "Rect" else "Gaussian"]
        scripts[f"setstate-{cls}-refused"] = dict(base, **{"setstate.state": "graph bytes",
                                                           "graph.source": "raw",
                                                           "graph.raw": other})
    for k, state in enumerate(BAD_STATES):
        scripts[f"setstate-bad-state-{k}"] = {"scenario": scenario_setstate, "setstate.cache": False,
                                              "setstate.base": False, "setstate.state": "other type",
                                              "setstate.bad": state}
    for uses, cache in ((BARE_PICKLING_USES, False), (BARE_CACHE_USES, True)):
        for k in range(0, len(uses), 4):
            group = uses[k:k + 4]
            wanted = {"scenario": scenario_setstate, "setstate.cache": cache,
                      "bare.count": len(group), "bare.use": Each(group)}
            if not cache:
                wanted.update({"setstate.base": False, "setstate.state": "other type"})
            scripts[f"bare-{'cache' if cache else 'envelope'}-{k}"] = wanted
    for base in (wm.AbstractEnvelope, wm.Envelope):
        scripts[f"bare-{base.__name__}"] = {"scenario": scenario_setstate, "setstate.cache": False,
                                            "setstate.base": True, "setstate.base_class": base}
    # Custom from every dtype at every alignment.
    for dtype in DTYPES:
        d = np.dtype(dtype)
        numeric = d.kind in "fciub"
        offsets = range(8) if d in NATIVE_DIRECT else (0, 1)
        for offset in offsets:
            for swapped in ((False, True) if numeric and d.itemsize > 1 and offset == 1 else
                            (False,)):
                wanted = {"scenario": scenario_custom, "custom.dtype": dtype, "custom.n": 9,
                          "custom.step": 1, "custom.offset": offset, "custom.shape": "as is",
                          "custom.start": 0.0, "custom.dt": 1.0, "custom.form": "array"}
                if numeric:
                    values = np.linspace(-2.0, 3.0, 9)
                    if d.kind in "iub":
                        values = np.arange(9) % 2 if d.kind == "b" else np.arange(9)
                    if d.kind == "c":
                        values = values * (1 - 0.5j)
                    wanted.update(forced_array("custom", values, dtype, offset, swapped))
                    wanted.pop("custom.kind")
                name = f"custom-{d.str if d.names is None else 'record'}-{offset}"
                scripts[name + ("-swapped" if swapped else "")] = wanted
    # align and split with arrays of every dtype at every alignment.
    shifts, amps = [0.0, 10.0, 20.0, 35.0], [1.0, 2.0, 0.0, 5.0]
    for offset in (0, 1):
        for dtype in ARRAY_DTYPES:
            base = {"scenario": scenario_arrays, "arrays.call": "align",
                    "arrays.envelope": ENVS[1]}
            scripts[f"align-dt-{dtype}-{offset}"] = dict(
                base, **forced_array("align.dt", shifts, dtype, offset), **{"align.scaled": False})
            scripts[f"align-amp-{dtype}-{offset}"] = dict(
                base, **forced_array("align.dt", shifts, "f8", 0),
                **forced_array("align.amp", amps, dtype, offset), **{"align.scaled": True})
        for dtype in COMPLEX_DTYPES:
            scripts[f"align-amp-{dtype}-{offset}"] = dict(
                {"scenario": scenario_arrays, "arrays.call": "align", "arrays.envelope": ENVS[1],
                 "align.scaled": True}, **forced_array("align.dt", shifts, "f8", 0),
                **forced_array("align.amp", [1j, 2.0, -0.5 + 1j, 0.0], dtype, offset))
        for dtype in ("f2", "f4", "f8", "g", "i2", "i4", "i8"):
            scripts[f"split-{dtype}-{offset}"] = dict(
                {"scenario": scenario_arrays, "arrays.call": "split",
                 "arrays.envelope": GRAPHS["sequence"]},
                **forced_array("split.starts", [-20, 120], dtype, offset),
                **forced_array("split.ends", [120, 400], dtype, offset))
    for name in ("custom_complex", "sum_all", "sequence", "split_block"):
        scripts[f"decode-{name}"] = {"scenario": scenario_arrays, "arrays.call": "decode",
                                     "arrays.envelope": GRAPHS[name], "decode.resolution": 0.5}
    # Every operator with an envelope, `+` and `*` with every kind of operand;
    # every module function with two and three arguments.
    cases = [(op, "envelope") for op in OPERATIONS]
    cases += [(op, kind) for op in ("+", "*") for kind in OPERANDS if kind != "envelope"]
    for k, (op, kind) in enumerate(cases):
        scripts[f"operate-{op}-{kind}"] = {
            "scenario": scenario_arrays, "arrays.call": "operate", "operate.op": op,
            "operand.kind": kind, "arrays.envelope": ENVS[(k * 7) % len(ENVS)]}
    for fn in FUNCTIONS:
        for n in (2, 3):
            scripts[f"function-{fn.__name__}-{n}"] = {
                "scenario": scenario_arrays, "arrays.call": "any function", "function": fn,
                "function.args": n}
    # Every constructor, with ordinary and with odd arguments.
    for name, kinds in CONSTRUCTORS.items():
        for how in ARGUMENT_KINDS:
            scripts[f"construct-{name}-{how}"] = {
                "scenario": scenario_construct, "construct.class": name,
                "construct.argument": Each([how] * len(kinds)), "construct.drop": False}
    return scripts


def write_seeds(outdir):
    """Writes the seed inputs; each is run once as it is written (an input
    that finds something stops here)."""
    os.makedirs(outdir, exist_ok=True)
    scripts = seed_scripts()
    for k, (name, wanted) in enumerate(scripts.items()):
        script = Script(wanted, seed=k)
        script.pick("scenario", SCENARIOS)(script)
        if script.unused():
            raise SystemExit(f"seed {name}: choices never made: {script.unused()}")
        safe = "".join(c if c.isalnum() or c in "-_." else "_" for c in name)
        with open(os.path.join(outdir, f"{k:03d}-{safe}"), "wb") as f:
            f.write(bytes(script.data))
    print(f"fuzz_bindings: {len(scripts)} seeds in {outdir}")


def main():
    if sys.argv[1:2] == ["--seeds"]:
        write_seeds(sys.argv[2])
        return
    # This file is not instrumented: atheris traces every comparison in
    # instrumented code, which for the long byte strings and reprs compared
    # here costs seconds and gigabytes per input. Coverage comes from the
    # module when it is built for it (make fuzz-python-cov).
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
