"""Fuzz target for the binding layer (atheris), run against the module built
with ASan and UBSan:

    make fuzz-python FUZZ_SECONDS=600      (tools/run_sanitized.sh sets it up)

The first input byte picks a scenario, the rest drives it:
  setstate  __setstate__ of every pickling class with crafted states, then the
            instance used whether or not the state was accepted
  custom    Custom from random bytes, dtypes, byte orders, strides, alignments
            and dimensions, checked against a reference conversion in NumPy
  arrays    align, split and decode_envelope with random array-likes, amplitudes
            and windows; operators with random operands
  graph     deserialization of a mutated valid graph, then render, copy, repr,
            pickling and re-serialization

A refusal must be one of the exceptions the module documents for the call
(see the `refused` calls); any other exception, a failed check of a result, or
a sanitizer report is a finding, and libFuzzer keeps the input.

Cost is checked too: every render goes through `budgeted_decode`, which
predicts from the graph's bytes what the render legitimately costs
(render_cost.py) and holds the render to that (see "the cost budget" below).
A render whose cost is over the budget is a finding like a crash.
"""
import copy
import hashlib
import math
import os
import pickle
import struct
import sys
import time
import warnings

import atheris
import numpy as np

import wavemint as wm
from wavemint_inspect import read_graph
from wavemint_inspect.grid import decode_window

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_seeds  # noqa: E402  (serialized graphs of every class)
import render_cost  # noqa: E402  (the predicted cost of a render)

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
MAX_RENDER_BYTES = 512 << 20
MAX_RENDER_WORK = 2e7
# The prediction walks the graph in Python, some 10^5 nodes a second under
# ASan: graphs serialized to more than this (a copy() of a small graph of
# shared sums unfolds into 10^6 nodes) are not rendered here. The
# deserializer fuzzer and the tests render such graphs.
MAX_PREDICTED_BYTES = 1 << 20

_predictions: dict[tuple[bytes, float], render_cost.Prediction] = {}


def budgeted_decode(env, wc, data, window=None):
    """decode_envelope(env, wc) or, with window = (start, end), its window,
    held to the cost budget; `data` is wm.serialization(env). Returns None
    when the render is not attempted."""
    if len(data) > MAX_PREDICTED_BYTES:
        return None
    res = wc.resolution()
    key = (data, res)
    p = _predictions.get(key)
    if p is None:
        if len(_predictions) > 64:
            _predictions.clear()
        p = _predictions[key] = render_cost.predict(data, res)
    out = p.samples
    if window is not None:
        try:
            out = decode_window(p.first_sample, p.samples, window[0], window[1], res)[2]
        except RuntimeError:
            out = 0  # the module refuses the window as well
    width = 8 if env.is_complex() else 4
    if p.memory + out * width > MAX_RENDER_BYTES or p.work > MAX_RENDER_WORK:
        return None
    allowed = FIXED_SECONDS + SECONDS_PER_UNIT * (len(data) + out + p.work)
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


def render(env, data, res, fdp):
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
    start = fdp.PickValueInList(SPECIAL_FLOATS) if fdp.ConsumeBool() else env.start()
    end = start + fdp.ConsumeFloatInRange(-5.0, 50.0) * res
    if fdp.ConsumeBool():
        end = fdp.PickValueInList(SPECIAL_FLOATS)
    with refused(RuntimeError, ValueError) as r:
        got = budgeted_decode(env, wc, data, (start, end))
    if r.raised is None and got is not None:
        check(got[1].dtype == dtype, f"windowed decode gave {got[1].dtype}")


def exercise(env, fdp):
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
            dup = env.copy() if fdp.ConsumeBool() else copy.copy(env)
        if r.raised is None:
            check(dup is not env and dup.is_complex() == cplx, "copy differs")
            wm.serialization(dup)
    res = fdp.PickValueInList([1.0, 0.5, 0.25, 0.1, 2.0, 1e-3, 3.7])
    render(env, data, res, fdp)


def operate(env, fdp):
    """Operators and module functions with random operands (+= on a copy,
    since it appends to a sum in place; copy unfolds shared nodes, so the
    others take the graph as read)."""
    ops = fdp.ConsumeIntInRange(0, 7)
    if ops == 5:
        with refused(RuntimeError) as r:
            env = env.copy()
        if r.raised is not None:
            return
    other = random_operand(fdp)
    with refused(TypeError, ValueError, RuntimeError) as r:
        if ops == 0:
            out = env + other
        elif ops == 1:
            out = other + env
        elif ops == 2:
            out = env * other
        elif ops == 3:
            out = other * env
        elif ops == 4:
            out = env >> other
        elif ops == 5:
            out = env
            out += other
        elif ops == 6:
            out = wm.mix(env, fdp.PickValueInList(SPECIAL_FLOATS + [0.01, 0.2]),
                         fdp.PickValueInList(SPECIAL_FLOATS), other)
        else:
            out = sum([env, other, env])
    if r.raised is None:
        if isinstance(other, (np.ndarray, np.generic)) and not isinstance(out, wm.AbstractEnvelope):
            return  # NumPy took the operation over (broadcasting over an object array)
        exercise(out, fdp)


def random_operand(fdp):
    k = fdp.ConsumeIntInRange(0, 11)
    if k == 0:
        return fdp.PickValueInList(SPECIAL_FLOATS)
    if k == 1:
        return fdp.ConsumeIntInRange(-3, 3)
    if k == 2:
        return complex(fdp.PickValueInList(SPECIAL_FLOATS), fdp.PickValueInList(SPECIAL_FLOATS))
    if k == 3:
        return fdp.PickValueInList(ENVS)
    if k == 4:
        return fdp.ConsumeBool()
    if k == 5:
        return 10 ** 400
    if k == 6:
        return np.float32(fdp.PickValueInList(SPECIAL_FLOATS))
    if k == 7:
        return np.complex64(1 + 2j)
    if k == 8:
        return None
    if k == 9:
        return "1.0"
    if k == 10:
        return np.array([1.0, 2.0])
    return wm.WaveCache(1.0)


# --- scenario: __setstate__ -------------------------------------------------------------

def mutate(data, fdp):
    data = bytearray(data)
    for _ in range(fdp.ConsumeIntInRange(0, 6)):
        if not data:
            break
        op = fdp.ConsumeIntInRange(0, 7)
        pos = fdp.ConsumeIntInRange(0, len(data) - 1)
        if op == 0:
            data[pos] ^= 1 << fdp.ConsumeIntInRange(0, 7)
        elif op == 1:
            data[pos] = fdp.ConsumeIntInRange(0, 255)
        elif op == 2:
            del data[pos:pos + fdp.ConsumeIntInRange(1, 16)]
        elif op == 3:
            data[pos:pos] = fdp.ConsumeBytes(fdp.ConsumeIntInRange(1, 16))
        elif op == 4:
            data[pos:pos + 8] = struct.pack("<d", fdp.PickValueInList(SPECIAL_FLOATS))
        elif op == 5:
            data[pos:pos + 8] = struct.pack("<Q", fdp.PickValueInList(
                [0, 1, 2, 3, 255, 1 << 20, 1 << 31, 1 << 32, (1 << 63) + 1, (1 << 64) - 1]))
        elif op == 6:
            data[pos:pos + 4] = struct.pack("<I", fdp.ConsumeIntInRange(0, 40))
        else:
            del data[pos:]
    return bytes(data)


def graph_bytes(fdp):
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 512))
    base = fdp.PickValueInList(SEEDS)
    if kind == 3:
        base = base + fdp.PickValueInList(SEEDS)
    return mutate(base, fdp)


BARE_USES = [
    lambda o: repr(o), lambda o: o.start(), lambda o: o.is_complex(), lambda o: o.copy(),
    lambda o: copy.copy(o), lambda o: o * 2, lambda o: o * 2j, lambda o: o >> 1.0,
    lambda o: o + ENVS[0], lambda o: ENVS[0] + o, lambda o: wm.serialization(o),
    lambda o: pickle.dumps(o), lambda o: wm.decode_envelope(o, wm.WaveCache(1.0)),
    lambda o: wm.mix(o, 0.1, 0.0, True), lambda o: wm.align(o, [0.0, 1.0]),
    lambda o: wm.split(o, [0.0], [1.0]), lambda o: sum([o, ENVS[1]]),
]


def scenario_setstate(fdp):
    cls = getattr(wm, fdp.PickValueInList(PICKLING))
    obj = cls.__new__(cls)
    k = fdp.ConsumeIntInRange(0, 9)
    if k == 0:
        state = fdp.PickValueInList(["text", None, 5, bytearray(SEEDS[0]), memoryview(SEEDS[0]),
                                     (SEEDS[0],), ENVS[0]])
    elif k == 1:
        state = wm.serialization(fdp.PickValueInList(ENVS))
    else:
        state = graph_bytes(fdp)
    with refused(RuntimeError, TypeError) as r:
        out = obj.__setstate__(state)
    if r.raised is None:
        check(out is None and isinstance(obj, cls), "__setstate__ result")
        # A second __setstate__ on a built instance must leave it as it is.
        before = wm.serialization(obj)
        with refused(RuntimeError, TypeError):
            obj.__setstate__(fdp.PickValueInList(SEEDS))
        check(wm.serialization(obj) == before, "second __setstate__ changed the instance")
        exercise(obj, fdp)
        return
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        with refused(TypeError, RuntimeError) as r:
            fdp.PickValueInList(BARE_USES)(obj)
        check(r.raised is not None, "a bare instance was used without an error")


# --- scenario: Custom -------------------------------------------------------------------

DTYPES = ["f2", "f4", "f8", "g", "c8", "c16", "G", "i1", "i2", "i4", "i8", "u1", "u2", "u4",
          "u8", "?", "O", "U3", "S4", "M8[s]", "m8[s]", [("a", "<f4")], "V4"]
NATIVE_DIRECT = {np.dtype("f4"), np.dtype("f8"), np.dtype("c8"), np.dtype("c16")}


def random_array(fdp, max_len=40):
    """An array with random bytes, dtype, byte order, alignment, stride and shape."""
    dtype = np.dtype(fdp.PickValueInList(DTYPES))
    if dtype.itemsize > 1 and dtype.kind in "fciumM" and fdp.ConsumeBool():
        dtype = dtype.newbyteorder()
    n = fdp.ConsumeIntInRange(0, max_len)
    step = fdp.PickValueInList([1, 1, 1, 2, 3, -1, -2])
    offset = fdp.ConsumeIntInRange(0, 7)
    count = n * abs(step)
    if dtype.kind == "O":
        base = np.array([fdp.ConsumeFloat() for _ in range(count)], dtype=object)
    elif dtype.kind in "US":
        base = np.array([str(fdp.ConsumeIntInRange(0, 999)) for _ in range(count)], dtype=dtype)
    else:
        raw = fdp.ConsumeBytes(count * dtype.itemsize)
        raw = raw + bytes(count * dtype.itemsize - len(raw))
        buf = bytearray(offset) + raw  # offset != 0 gives a misaligned array
        base = np.frombuffer(buf, dtype=dtype, offset=offset, count=count)
        if dtype.kind == "b":
            base = base.view(np.uint8).astype(bool)  # only 0 and 1 are valid bools
    a = base[::step] if count else base
    shape = fdp.ConsumeIntInRange(0, 5)
    if shape == 0 and a.size == 4:
        a = a.reshape(2, 2)
    elif shape == 1 and a.size == 1:
        a = a.reshape(())
    elif shape == 2 and a.size >= 1:
        a = np.broadcast_to(a[:1], (fdp.ConsumeIntInRange(1, 8),))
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


def scenario_custom(fdp):
    a = random_array(fdp)
    start = fdp.PickValueInList(SPECIAL_FLOATS + [0.0, 0.0, 0.0])
    dt = fdp.PickValueInList(SPECIAL_FLOATS + [1.0, 1.0, 1.0])
    data = a
    k = fdp.ConsumeIntInRange(0, 15)
    if k == 0:
        data = a.tolist()
    elif k == 1:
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
    exercise(c, fdp)


# --- scenario: align, split, decode windows, operators ------------------------------------

def array_like(fdp, max_len=12):
    k = fdp.ConsumeIntInRange(0, 6)
    if k <= 1:
        return random_array(fdp, max_len)
    if k == 2:
        return [fdp.PickValueInList(SPECIAL_FLOATS + [0.0, 10.0, 25.0])
                for _ in range(fdp.ConsumeIntInRange(0, max_len))]
    if k == 3:
        return [fdp.ConsumeIntInRange(-50, 50) for _ in range(fdp.ConsumeIntInRange(0, max_len))]
    if k == 4:
        return fdp.PickValueInList([5.0, 1j, "abc", None, [[1.0], [2.0, 3.0]], [1j, 2.0],
                                    (1.0, 2.0), [10 ** 400], [[1.0, 2.0], [3.0, 4.0]], []])
    if k == 5:
        return np.sort(np.array([fdp.ConsumeFloatInRange(-100, 100)
                                 for _ in range(fdp.ConsumeIntInRange(0, max_len))]))
    return np.arange(fdp.ConsumeIntInRange(0, max_len), dtype=np.float64) * 20.0


ARRAY_REFUSALS = (TypeError, ValueError, RuntimeError, OverflowError)


def scenario_arrays(fdp):
    env = fdp.PickValueInList(ENVS)
    k = fdp.ConsumeIntInRange(0, 4)
    if k == 0:
        dt = array_like(fdp)
        with refused(*ARRAY_REFUSALS) as r:
            if fdp.ConsumeBool():
                out = wm.align(env, dt)
            else:
                out = wm.align(env, dt, array_like(fdp))
        if r.raised is None:
            exercise(out, fdp)
    elif k == 1:
        with refused(*ARRAY_REFUSALS) as r:
            blocks = wm.split(env, array_like(fdp), array_like(fdp))
        if r.raised is None:
            check(isinstance(blocks, list), "split result")
            for b in blocks[:3]:
                exercise(b, fdp)
    elif k == 2:
        res = fdp.PickValueInList(SPECIAL_FLOATS + [1.0, 0.5])
        with refused(ValueError, TypeError) as r:
            wc = wm.WaveCache(res)
        if r.raised is None:
            check(wc.resolution() > 0, "WaveCache accepted a resolution <= 0")
            data = wm.serialization(env)
            with refused(RuntimeError, ValueError):
                budgeted_decode(env, wc, data)
            start = fdp.PickValueInList(SPECIAL_FLOATS)
            end = fdp.PickValueInList(SPECIAL_FLOATS)
            with refused(RuntimeError, ValueError):
                budgeted_decode(env, wc, data, (start, end))
    elif k == 3:
        operate(env, fdp)
    else:
        args = [fdp.PickValueInList([env, None, 1.0, "x", wm.WaveCache(1.0), np.zeros(2)])
                for _ in range(fdp.ConsumeIntInRange(0, 4))]
        fn = fdp.PickValueInList([wm.decode_envelope, wm.serialization, wm.deserialization,
                                  wm.align, wm.split, wm.mix, wm.Custom, wm.WaveCache])
        with refused(TypeError, ValueError, RuntimeError):
            fn(*args)


# --- scenario: deserialization of mutated graphs ------------------------------------------

def scenario_graph(fdp):
    data = graph_bytes(fdp)
    with refused(RuntimeError, TypeError) as r:
        env = wm.deserialization(data)
    if r.raised is None:
        exercise(env, fdp)
        if fdp.ConsumeBool():
            operate(env, fdp)


SCENARIOS = [scenario_setstate, scenario_custom, scenario_arrays, scenario_graph]


def TestOneInput(data):
    # libFuzzer gets no coverage feedback here: the module is not instrumented
    # for it, and with GCC's ASan runtime preloaded atheris' Python coverage
    # hooks resolve to the runtime's stubs. Each input is therefore stretched
    # into a long pseudo-random stream of its own, so that even the short
    # inputs libFuzzer starts from reach every scenario and parameter.
    data = data + hashlib.shake_256(data).digest(4096)
    fdp = atheris.FuzzedDataProvider(data)
    fdp.PickValueInList(SCENARIOS)(fdp)


def main():
    # This file is not instrumented either: atheris traces every comparison
    # in instrumented code, which for the long byte strings and reprs compared
    # here costs seconds and gigabytes per input, and the stretched inputs
    # above leave its coverage little to steer.
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
