"""Malformed and hostile byte strings given to deserialization and to
__setstate__ through crafted pickles.

Every case runs in a child interpreter with a bounded address space, so that
a crash, a runaway allocation or a stack overflow shows up as a failed test
(a signal or a MemoryError) instead of taking the test run down. The child
must finish normally and report a RuntimeError with the expected text."""
import json
import os
import re
import textwrap

import pytest

import helpers
from helpers import (complex_prod, custom, env_mix, env_sum, gaussian, mixexp, real_prod, rect,
                     run_child as run_in_child, shift)
from wavemint_inspect import Record, payload, write_records

MALFORMED = r"^Malformed serialized envelope: .*"
TRUNCATED = r"^Serialized envelope is truncated while reading .*"
ADDRESS_LIMIT = 3 << 30  # bytes of address space for each child
# Under AddressSanitizer (make test-sanitized) most of the address space is
# shadow memory reserved at start, so the child is bounded by its resident
# size instead; ASan ends it with an error when it grows past that.
SANITIZED = bool(os.environ.get("WAVEMINT_SANITIZED_MODULE"))

CHILD = """
import pickle, resource, struct, sys
import wavemint as wm
if {limit}:
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
data = sys.stdin.buffer.read()

def forged(name, state):
    return (b"\\x80\\x03c" + ("wavemint\\n%s\\n" % name).encode() + b")\\x81B"
            + struct.pack("<I", len(state)) + state + b"b.")

def run(data):
{body}

try:
    result = run(data)
except RuntimeError as e:
    print("RuntimeError: " + str(e))
except BaseException as e:
    print("Unexpected %s: %s" % (type(e).__name__, e))
else:
    print("OK: " + str(result))
"""

READ = "return type(wm.deserialization(data)).__name__"


def run_child(data, body=READ, timeout=120):
    code = CHILD.format(limit=0 if SANITIZED else ADDRESS_LIMIT,
                        body=textwrap.indent(textwrap.dedent(body), " " * 4))
    env = None
    if SANITIZED:
        # ASan's shadow memory does not fit an address-space limit; its own
        # resident-memory limit stands in for it.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                   + f":hard_rss_limit_mb={ADDRESS_LIMIT >> 20}")
    return run_in_child(code, stdin=data, timeout=timeout, env=env).strip()


def assert_refused(out, pattern):
    assert out.startswith("RuntimeError: "), out
    message = out[len("RuntimeError: "):]
    assert re.search(pattern, message), message


# --- builders ---------------------------------------------------------------------------

RECT = rect(0.0, 4.0, 1.0)
GAUSS = gaussian(0.0, 1.0, 1.0)
MIXEXP = mixexp(0.0, 4.0, 0.1, 0.0, True)
SHIFT = shift(1.0)
RPROD = real_prod(0.5)
CPROD = complex_prod(0.5 + 0.5j)
MIX = env_mix()
ONE_TERM = env_sum(count=1)


def cut(record, keep):
    """The record's payload cut to its first `keep` bytes."""
    return Record("", raw=payload(record)[:keep])


def chain(depth, kind):
    """`depth` composites of one kind stacked over a Rect: node i holds node i+1.
    EnvMix nodes all share one MixExp, the last node."""
    if kind == "mix":
        links = [k for i in range(depth) for k in (i + 1, depth + 1)]
        return write_records([MIX] * depth + [RECT, MIXEXP], index=links)
    unit = {"shift": SHIFT, "rprod": RPROD, "cprod": CPROD, "sum": ONE_TERM}[kind]
    return write_records([unit] * depth + [RECT], index=range(1, depth + 1))


def mixed_chain(depth):
    """Composites of every kind in turn over a Rect; a MixExp last."""
    units = [SHIFT, RPROD, CPROD, ONE_TERM, MIX]
    nodes, links = [], []
    for i in range(depth):
        u = units[i % len(units)]
        nodes.append(u)
        links += [i + 1, depth + 1] if u is MIX else [i + 1]
    return write_records(nodes + [RECT, MIXEXP], index=links)


def doubling(levels):
    """`levels` sums, each holding the next one twice, over one Gaussian."""
    return write_records([env_sum(i + 1, i + 1) for i in range(levels)] + [GAUSS])


def wide_sharing(width):
    """Two levels of sums whose `width` terms are all the next node."""
    return write_records([env_sum(*[1] * width), env_sum(*[2] * width), RECT])


def sums_claiming_the_same_bytes(sums=4000, room=1 << 20):
    """Many sums, each claiming almost all of the bytes after the payloads."""
    return write_records([env_sum(count=room // 4)] * sums, trailing=bytes(room))


def nodes(*records, count=None, index=None, trailing=b""):
    return lambda: write_records(records, count=count, index=index, trailing=trailing)


# --- refused inputs ---------------------------------------------------------------------

UNKNOWN = Record("", raw=bytes([helpers.UNKNOWN_CODE]) + bytes(40))
REFUSED = [
    ("empty", lambda: b"", TRUNCATED + "the node count"),
    ("short-header", lambda: b"\x01" * 7, TRUNCATED + "the node count"),
    ("zero-nodes", nodes(RECT, count=0), MALFORMED + "the node count is 0"),
    ("count-max", nodes(RECT, count=2**64 - 1), MALFORMED + "node count exceeds"),
    ("count-beyond-input", nodes(RECT, RECT, RECT, RECT, count=2**40), MALFORMED + "node count exceeds"),
    ("cut-in-payload", nodes(cut(RECT, -1)), TRUNCATED),
    ("cut-in-second-payload", nodes(RECT, cut(GAUSS, 5)), TRUNCATED),
    ("cut-before-code", nodes(RECT, RECT, count=3), TRUNCATED + "a type code"),
    ("custom-count-huge", nodes(custom(2**62, 0, samples=bytes(16))), MALFORMED + "sample count"),
    ("custom-count-max-complex", nodes(custom(2**64 - 1, 1, samples=bytes(16))),
     MALFORMED + "sample count"),
    ("custom-count-one-over", nodes(custom(5, 0, samples=bytes(16))), MALFORMED + "sample count"),
    ("custom-complex-odd-bytes", nodes(custom(2, 1, samples=bytes(12))), MALFORMED + "sample count"),
    ("sum-count-max", nodes(env_sum(count=2**64 - 1), trailing=bytes(64)), MALFORMED + "term count"),
    ("sum-count-one-over", nodes(env_sum(count=3), trailing=bytes(11)), MALFORMED + "term count"),
    ("sums-claiming-same-bytes", sums_claiming_the_same_bytes, MALFORMED + "term count"),
    ("no-index-section", nodes(SHIFT, RECT), MALFORMED + "index section is truncated"),
    ("cut-in-index", nodes(SHIFT, RECT, trailing=b"\x01\x00"), MALFORMED + "index section is truncated"),
    ("index-is-n", nodes(shift(1.0, 2), RECT), MALFORMED + "outside the node table"),
    ("index-max", nodes(shift(1.0, 0xFFFFFFFF), RECT), MALFORMED + "outside the node table"),
    ("sum-index-out", nodes(env_sum(1, 7), RECT), MALFORMED + "outside the node table"),
    ("mix-factor-rect", nodes(env_mix(1, 2), RECT, RECT), MALFORMED + "not a MixExp"),
    ("mix-factor-shifted-mixexp", nodes(env_mix(1, 2), RECT, shift(1.0, 3), MIXEXP),
     MALFORMED + "not a MixExp"),
    ("mix-factor-itself", nodes(env_mix(1, 0), RECT), MALFORMED + "not a MixExp"),
    ("self-loop", nodes(shift(1.0, 0)), MALFORMED + "cycle"),
    ("sum-holds-itself", nodes(env_sum(1, 0), RECT), MALFORMED + "cycle"),
    ("cycle-through-root", nodes(env_sum(1, 2), RECT, shift(1.0, 0)), MALFORMED + "cycle"),
    ("cycle-among-unreferenced", nodes(RECT, shift(1.0, 2), real_prod(0.5, 1)), MALFORMED + "cycle"),
    ("mix-operand-cycle", nodes(env_mix(0, 1), MIXEXP), MALFORMED + "cycle"),
    ("shift-chain-1e6", lambda: chain(10**6, "shift"), MALFORMED + "nested too deeply"),
    ("rprod-chain-1e5", lambda: chain(10**5, "rprod"), MALFORMED + "nested too deeply"),
    ("cprod-chain-1e5", lambda: chain(10**5, "cprod"), MALFORMED + "nested too deeply"),
    ("sum-chain-1e5", lambda: chain(10**5, "sum"), MALFORMED + "nested too deeply"),
    ("mix-chain-1e5", lambda: chain(10**5, "mix"), MALFORMED + "nested too deeply"),
    ("one-level-too-deep", lambda: chain(1000, "shift"), MALFORMED + "nested too deeply"),
    ("doubling-100", lambda: doubling(100), MALFORMED + "unfolds into too many nodes"),
    ("doubling-20", lambda: doubling(20), MALFORMED + "unfolds into too many nodes"),
    ("wide-sharing", lambda: wide_sharing(2000), MALFORMED + "unfolds into too many nodes"),
    ("unknown-code-after-sum", nodes(ONE_TERM, UNKNOWN), r"^Unknown envelope type\.$"),
]


@pytest.mark.parametrize("make, pattern", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_deserialization_refuses(make, pattern):
    assert_refused(run_child(make()), pattern)


PICKLED = [
    ("Rect", lambda: chain(10**6, "shift"), MALFORMED + "nested too deeply"),
    ("EnvSum", nodes(env_sum(1), shift(1.0, 0)), MALFORMED + "cycle"),
    ("EnvSum", lambda: doubling(100), MALFORMED + "unfolds into too many nodes"),
    ("EnvShift", nodes(shift(1.0, 9), RECT), MALFORMED + "outside the node table"),
    ("Custom", nodes(custom(2**61, 1, samples=bytes(8))), MALFORMED + "sample count"),
    ("EnvMix", nodes(env_mix(1, 2), RECT, RECT), MALFORMED + "not a MixExp"),
    ("EnvSum", sums_claiming_the_same_bytes, MALFORMED + "term count"),
    ("Rect", nodes(cut(RECT, 12)), TRUNCATED),
]


@pytest.mark.parametrize("cls, make, pattern", PICKLED,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(PICKLED)])
def test_crafted_pickle_refuses(cls, make, pattern):
    out = run_child(make(), body=f"return type(pickle.loads(forged({cls!r}, data))).__name__")
    assert_refused(out, pattern)


# --- accepted extremes ------------------------------------------------------------------

USE_DEEP = """
env = wm.deserialization(data)
text = repr(env)
assert wm.serialization(env) == data
again = pickle.loads(pickle.dumps(env))
assert wm.serialization(again) == data
dup = env.copy()
start, wave = wm.decode_envelope(env, wm.WaveCache(0.5))
refusals = []
for compose in (lambda: env * 2.0, lambda: env + wm.Rect(0.0, 1.0, 1.0)):
    try:
        compose()
    except RuntimeError as e:
        refusals.append(str(e))
del env, again, dup
return "%d %s %d %s" % (len(text), type(wave).__name__, len(refusals), refusals[:1])
"""


# Composing on top of a graph at the depth limit: a product nests one more
# level and is refused; adding to a sum only extends the flat sum, except
# that a product distributes into the sum's terms and so deepens them.
@pytest.mark.parametrize("kind, refused", [("shift", 2), ("sum", 1), ("mix", 2), ("mixed", 2)])
def test_deepest_accepted_graph_is_usable(kind, refused):
    data = mixed_chain(999) if kind == "mixed" else chain(999, kind)
    out = run_child(data, body=USE_DEEP)
    assert out.startswith("OK: "), out
    assert out.split()[2:4] == ["ndarray", str(refused)], out
    assert "nested too deeply" in out


def test_largest_accepted_sharing_is_usable():
    # 19 doubling levels unfold into 2**20 - 1 nodes: just inside the limit
    out = run_child(doubling(19), body="""
env = wm.deserialization(data)
assert wm.serialization(env) == data
return "%d %d" % (len(repr(env)), wm.serialization(env.copy()).count(b"\\x00"))
""")
    assert out.startswith("OK: "), out
    name_len = int(out.split()[1])
    # "Gaussian" 2**19 times, with the sum brackets around them
    assert name_len > 8 * 2**19


def two_level_sharing(outer, inner, padding):
    data = write_records([env_sum(*[1] * outer), env_sum(*[2] * inner), RECT],
                         trailing=bytes(padding))
    unfolded = 1 + outer * (1 + inner)
    return data, unfolded


@pytest.mark.parametrize("extra, accepted", [(0, True), (-1, False)])
def test_unfolded_size_limit_grows_with_the_input(extra, accepted):
    """The limit is 2**20 nodes plus 64 per input byte; trailing bytes count.
    Pad the input to the least length that admits the graph, then one byte less."""
    outer, inner = 1756, 1000
    data, unfolded = two_level_sharing(outer, inner, 0)
    padding = max(0, -(-(unfolded - 2**20 - 64 * len(data)) // 64)) + extra
    data, _ = two_level_sharing(outer, inner, padding)
    assert (unfolded <= 2**20 + 64 * len(data)) == accepted
    out = run_child(data)
    if accepted:
        assert out == "OK: EnvSum", out
    else:
        assert_refused(out, MALFORMED + "unfolds into too many nodes")


def test_mutated_streams_never_crash():
    """Random flips, cuts and splices of valid streams: each is read back or
    refused with RuntimeError; whatever is read can be printed, copied and
    written again."""
    out = run_child(b"", timeout=300, body="""
import random
import numpy as np
g = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.2, 0.01, 0.0)
seq = wm.mix(wm.align(g, np.arange(4) * 40.0, np.linspace(0.5, 1.0, 4)), 0.02, 0.1, False)
seq += wm.Custom(0.0, 0.5, np.arange(6, dtype=np.complex64)) >> 3.0
seq += wm.Rect(0.0, 5.0, 1.0) * 0.5 + wm.Triangle(0.0, 4.0, 1.0, True)
seeds = [wm.serialization(e) for e in (seq, g + g, wm.Flattop(0, 5, 1, 1, 1) >> 2.0)]
rng = random.Random(20240611)
accepted = refused = 0
for n in range(3000):
    buf = bytearray(rng.choice(seeds))
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(4)
        pos = rng.randrange(len(buf)) if buf else 0
        if op == 0 and buf:
            buf[pos] = rng.randrange(256)
        elif op == 1:
            del buf[pos:]
        elif op == 2:
            buf[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif buf:
            buf[pos:pos + 4] = struct.pack("<I", rng.choice([0, 1, 2, 3, 0xFFFF, 0xFFFFFFFF]))
    try:
        env = wm.deserialization(bytes(buf))
    except RuntimeError:
        refused += 1
        continue
    accepted += 1
    repr(env); env.start(); env.end(); env.is_complex()
    again = wm.serialization(env)
    assert wm.serialization(wm.deserialization(again)) == again
    try:
        env.copy()
    except RuntimeError:
        pass
return "%d %d" % (accepted, refused)
""")
    assert out.startswith("OK: "), out
    accepted, refused = map(int, out.split()[1:])
    assert accepted > 0 and refused > 0


# The depth bound keeps every recursive walk small enough for a thread with a
# modest stack: the deepest accepted chain of one-term sums (the walk with the
# largest frames) renders, copies, prints and is released on a 1 MiB thread.
@pytest.mark.skip_under_sanitizer(
    "ASan enlarges every stack frame several times, so the 1 MiB thread stack that bounds "
    "the optimised module does not bound the instrumented one")
@pytest.mark.parametrize("kind", ["sum", "shift", "mixed"])
def test_deepest_accepted_graph_fits_a_small_thread_stack(kind):
    data = mixed_chain(999) if kind == "mixed" else chain(999, kind)
    out = run_child(data, body="""
import threading
results = []
def work():
    env = wm.deserialization(data)
    start, wave = wm.decode_envelope(env, wm.WaveCache(0.5))
    dup = env.copy()
    results.append((len(repr(env)), len(wave), wm.serialization(env) == data,
                    repr(dup) == repr(env)))
    del dup
    del env
threading.stack_size(1 << 20)
t = threading.Thread(target=work)
t.start()
t.join()
return results
""")
    assert out.startswith("OK: [("), out
    assert out.endswith(", True, True)]"), out


# --- large hostile inputs: refused in linear time and memory -----------------------------

# Built in the child (so that 256 MB need not pass through a pipe): a header
# claiming 64 M nodes over 64 MB of EnvMix codes; inputs of 0xff alone; node
# tables of EnvMix, EnvShift or EnvProd payloads whose claimed children
# overrun the input, point at non-factors, or chain every node to the next
# and close the chain into a cycle. Reading must stop at the first fault it
# can prove, without building a node, and the reader's records stay within
# a few times the input.
LARGE = """
import json, struct, sys, time
import numpy as np
import wavemint as wm
{probe}
kind, size = sys.argv[1], int(sys.argv[2])

def chain_index(n, last):
    idx = np.arange(1, n + 1, dtype="<u4")
    idx[-1] = last
    return idx.tobytes()

if kind == "64M-mix-nodes":
    data = struct.pack("<Q", 1 << 26) + b"\\x0b" * (1 << 26)
elif kind == "ff":
    data = b"\\xff" * size
elif kind == "mix-factors-not-mixexp":
    n = (size - 8) // 9
    data = struct.pack("<Q", n) + b"\\x0b" * n + bytes(8 * n)
elif kind == "shift-no-index":
    n = (size - 8) // 9
    data = struct.pack("<Q", n) + b"\\x0c" * (9 * n)
elif kind == "shift-cycle":
    n = (size - 8) // 13
    data = struct.pack("<Q", n) + b"\\x0c" * (9 * n) + chain_index(n, 0)
elif kind == "prod-cycle":
    n = (size - 8) // 10
    data = (struct.pack("<Q", n) + (b"\\x0d\\x00" + struct.pack("<f", 0.5)) * n
            + chain_index(n, n - 1))
if not {sanitized}:
    # A runaway allocation fails here instead of taking the machine's memory.
    import resource
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + 12 * len(data) + (256 << 20),
                                            resource.RLIM_INFINITY))
mark = memory_mark()
started = time.monotonic()
try:
    wm.deserialization(data)
    error = None
except RuntimeError as e:
    error = "RuntimeError: " + str(e)
print(json.dumps(dict(size=len(data), error=error, grown=peak_growth(mark),
                      seconds=time.monotonic() - started)))
"""

MB = 1 << 20
LARGE_CASES = [
    ("64M-mix-nodes", 0, MALFORMED + "index section is truncated"),
    ("ff", 16 * MB, MALFORMED + "node count exceeds the input"),
    ("ff", 256 * MB, MALFORMED + "node count exceeds the input"),
    ("mix-factors-not-mixexp", 16 * MB, MALFORMED + "not a MixExp"),
    ("mix-factors-not-mixexp", 256 * MB, MALFORMED + "not a MixExp"),
    ("shift-no-index", 16 * MB, MALFORMED + "index section is truncated"),
    ("shift-no-index", 256 * MB, MALFORMED + "index section is truncated"),
    ("shift-cycle", 16 * MB, MALFORMED + "cycle"),
    ("shift-cycle", 256 * MB, MALFORMED + "cycle"),
    ("prod-cycle", 16 * MB, MALFORMED + "cycle"),
    ("prod-cycle", 256 * MB, MALFORMED + "cycle"),
]
# Peak resident memory the reader may add, as a multiple of the input (the
# input's own copy included), plus a little for the interpreter.
INPUT_MULTIPLE = 8


@pytest.mark.parametrize("kind, size, pattern", LARGE_CASES,
                         ids=[f"{k}-{s // MB}MB" if s else k for k, s, _ in LARGE_CASES])
def test_large_hostile_input_is_refused_in_memory_linear_in_it(kind, size, pattern):
    env = None
    if SANITIZED:
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                   + ":hard_rss_limit_mb=8192")
    code = LARGE.format(probe=helpers.MEMORY_PROBE, sanitized=SANITIZED)
    out = json.loads(run_in_child(code, args=(kind, str(size)), timeout=300, env=env))
    # The figures, for quoting (pytest -s shows them).
    print(f"{kind}: {out['size'] / MB:.0f} MB refused in {out['seconds']:.2f} s; peak resident "
          f"memory grew by {out['grown'] / MB:.1f} MB ({out['grown'] / out['size']:.2f}x the input)")
    assert out["error"] is not None, out
    assert_refused(out["error"], pattern)
    if not SANITIZED:
        # (ASan keeps freed memory in quarantine, so its peak says little.)
        assert out["grown"] <= INPUT_MULTIPLE * out["size"] + 16 * MB, out


# --- the deepest accepted graphs on a 256 KiB thread stack --------------------------------

SMALL_STACK_WORK = """
import copy, threading
import numpy as np
TOO_DEEP = "Envelope graph is nested too deeply"
results = {}
def work():
    env = wm.deserialization(data)
    wc = wm.WaveCache(0.5)
    out = results.setdefault("ops", {})
    def attempt(name, fn):
        try:
            fn()
            out[name] = "ok"
        except RuntimeError as e:
            out[name] = "too deep" if str(e).startswith(TOO_DEEP) else "error: " + str(e)
    t0, whole = wm.decode_envelope(env, wc)
    s, e = env.start(), env.end()
    def window():
        w0, w = wm.decode_envelope(env, wm.WaveCache(0.5), s + 1.0, s + 2.5)
        assert len(w) == 3 and np.array_equal(w, whole[2:5]), (w, whole[:6])
    attempt("decode", lambda: wm.decode_envelope(env, wm.WaveCache(0.5)))
    attempt("window", window)
    attempt("copy", lambda: wm.serialization(env.copy()))
    attempt("copy.copy", lambda: copy.copy(env))
    attempt("deepcopy", lambda: copy.deepcopy(env))
    attempt("pickle", lambda: pickle.loads(pickle.dumps(env)))
    attempt("serialization", lambda: wm.serialization(env) == data or 1 / 0)
    attempt("split", lambda: wm.split(env, [s - 1.0, e + 1.0], [e + 1.0, e + 2.0]))
    attempt("repr", lambda: repr(env))
    attempt("start-end", lambda: (env.start(), env.end(), env.is_complex()))
    attempt("mix", lambda: wm.decode_envelope(wm.mix(env, 0.01, 0.2, False), wc))
    attempt("mix-dynamical", lambda: wm.decode_envelope(wm.mix(env, 0.01, 0.2, True), wc))
    attempt("align", lambda: wm.decode_envelope(wm.align(env, [0.0, 3.0]), wc))
    attempt("align-complex",
            lambda: wm.align(env, [0.0, 3.0], np.array([1j, 2.0], np.complex64)))
    attempt("sum", lambda: wm.decode_envelope(env + wm.Rect(0.0, 1.0, 1.0), wc))
    del env
threading.stack_size(256 * 1024)
t = threading.Thread(target=work)
t.start()
t.join()
return results.get("ops")
"""

# Operations that may nest the graph one level deeper and so be refused at
# the depth limit: mix (over the chain, or over each term's chain of a sum),
# align (a shift over the envelope), and split and `+` of anything but a
# sum (a sum over the envelope).
DEEPENING = {"mix", "mix-dynamical", "align", "align-complex", "split", "sum"}


@pytest.mark.skip_under_sanitizer(
    "ASan enlarges every stack frame several times, so the 256 KiB thread stack that bounds "
    "the optimised module does not bound the instrumented one")
@pytest.mark.parametrize("depth", [999, 996])
@pytest.mark.parametrize("kind", ["sum", "shift", "rprod", "cprod", "mix", "mixed"])
def test_deepest_accepted_graphs_on_a_256k_thread_stack(kind, depth):
    """Every operation on the deepest graph the reader accepts (depth 999 over
    a Rect) finishes on a thread with 256 KiB of stack: it gives its result,
    or refuses to nest the graph deeper with the depth error. Three levels
    less leave room for every operation."""
    data = mixed_chain(depth) if kind == "mixed" else chain(depth, kind)
    out = run_child(data, body=SMALL_STACK_WORK)
    assert out.startswith("OK: {"), out
    ops = eval(out[len("OK: "):])
    assert len(ops) == 15, ops
    for name, result in ops.items():
        if depth == 999 and name in DEEPENING:
            assert result in ("ok", "too deep"), (name, result)
        else:
            assert result == "ok", (name, result, ops)


# --- every entry point on the smallest thread stack Python allows -------------------------

def train_over_deep_base(depth):
    """A sum of two shifted terms over one shared chain of one-term sums over
    a Rect, `depth` nodes deep in all: the reader builds the two terms as a
    run whose base is that chain."""
    sums = depth - 3  # below the sum and the shifts; the Rect is the last level
    nodes = [env_sum(1, 2), shift(0.5, 3), shift(7.5, 3)] + [ONE_TERM] * sums + [RECT]
    return write_records(nodes, index=[1, 2, 3, 3] + list(range(4, 4 + sums)))


def wide_train(terms):
    """A mixed pulse train of `terms` scaled copies and a few single terms:
    shallow, but large enough for every render path to use its threads."""
    import numpy as np
    import wavemint as wm
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.01, 0.2)
    dt = np.arange(terms) * 10.0
    train = wm.mix(wm.align(drag, dt, np.linspace(0.1, 1.0, terms).astype(np.float32)),
                   0.01, 0.1, True)
    return wm.serialization(train + wm.Rect(0.0, 5.0, 1.0) * 2j + (wm.Gaussian(3.0, 2.0, 1.0) >> 4.0))


def deep_graph(kind, depth):
    """The bytes of a graph `depth` nodes deep (depth - 1 composites over a Rect)."""
    if kind == "train":
        return train_over_deep_base(depth)
    if kind == "wide":
        return wide_train(50_000)  # above the size from which renders use threads
    return mixed_chain(depth - 1) if kind == "mixed" else chain(depth - 1, kind)


# Each entry point runs on the main thread (8 MiB of stack) and then on a
# thread with threading's smallest stack; both must give the same outcome.
# An outcome is a digest of the result (the bytes of an envelope, the samples
# of a render, a text), or the text of the error that refused the call.
SMALLEST_STACK_ENTRY_POINTS = """
import copy, hashlib, pickle, sys, threading
import numpy as np
import wavemint as wm

data = sys.stdin.buffer.read()

threading.stack_size({stack})
RECT = wm.Rect(0.0, 1.0, 1.0)
env = wm.deserialization(data)
cls = type(env)
pickled = pickle.dumps(env)
s, e = env.start(), env.end()

def digest(value):
    if isinstance(value, wm.AbstractEnvelope):
        return "env " + hashlib.sha256(wm.serialization(value)).hexdigest()[:16]
    if isinstance(value, np.ndarray):
        return "samples " + hashlib.sha256(value.tobytes()).hexdigest()[:16]
    if isinstance(value, (tuple, list)):
        return [digest(v) for v in value]
    if isinstance(value, (bytes, str)):
        return "text " + hashlib.sha256(value if isinstance(value, bytes) else value.encode()).hexdigest()[:16]
    return repr(value)

def fresh():
    return wm.deserialization(data)

def in_place_add(x):
    x += RECT
    return x

def bare_setstate():
    obj = cls.__new__(cls)
    obj.__setstate__(data)
    return obj

def released(holder):
    holder.pop()  # the last reference: the graph is released on this thread
    return "released"

ENTRY_POINTS = [
    ("deserialization", lambda: fresh()),
    ("pickle.loads", lambda: pickle.loads(pickled)),
    ("__setstate__", bare_setstate),
    ("serialization", lambda: wm.serialization(env)),
    ("pickle.dumps", lambda: pickle.dumps(env)),
    ("repr", lambda: repr(env)),
    ("str", lambda: str(env)),
    ("start", lambda: env.start()),
    ("end", lambda: env.end()),
    ("is_complex", lambda: env.is_complex()),
    ("copy", lambda: env.copy()),
    ("__copy__", lambda: env.__copy__()),
    ("copy.copy", lambda: copy.copy(env)),
    ("copy.deepcopy", lambda: copy.deepcopy(env)),
    ("* real", lambda: env * 2.0),
    ("* complex", lambda: env * 2j),
    ("real *", lambda: 0.5 * env),
    ("complex *", lambda: (1 + 1j) * env),
    (">>", lambda: env >> 1.5),
    ("+", lambda: env + RECT),
    ("+ reflected", lambda: RECT + env),
    ("+ itself", lambda: env + env),
    ("+ 0", lambda: env + 0),
    ("+=", lambda: in_place_add(fresh())),
    ("sum", lambda: sum([env, RECT, env])),
    ("mix", lambda: wm.mix(env, 0.01, 0.2, False)),
    ("mix dynamical", lambda: wm.mix(env, 0.01, 0.2, True)),
    ("align", lambda: wm.align(env, [0.0, 3.0])),
    ("align real", lambda: wm.align(env, [0.0, 3.0], np.array([1.0, 0.5], np.float32))),
    ("align complex", lambda: wm.align(env, [0.0, 3.0], np.array([1j, 2.0], np.complex64))),
    ("split", lambda: wm.split(env, [s - 1.0, e + 1.0], [e + 1.0, e + 2.0])),
    ("decode", lambda: wm.decode_envelope(env, wm.WaveCache(0.5))),
    ("decode window", lambda: wm.decode_envelope(env, wm.WaveCache(0.5), s + 1.0, s + 2.5)),
    ("release", lambda: released(holder)),
]

def outcome(fn):
    try:
        return digest(fn())
    except (RuntimeError, ValueError, TypeError) as e:
        return type(e).__name__ + ": " + str(e)

for name, fn in ENTRY_POINTS:
    holder = [fresh()]
    expected = outcome(fn)
    holder = [fresh()]
    print(name, flush=True)  # the last name printed is the one that crashed
    got = []
    t = threading.Thread(target=lambda: got.append(outcome(fn)))
    t.start()
    t.join()
    print(" same" if got == [expected] else " differs: %r, on the main thread %r" % (got, expected),
          flush=True)
"""


SMALL_STACK_GRAPHS = [(kind, depth) for kind in ("sum", "shift", "rprod", "cprod", "mix", "mixed",
                                                  "train") for depth in (1000, 996)]
SMALL_STACK_GRAPHS.append(("wide", 4))


@pytest.mark.parametrize("kind, depth", SMALL_STACK_GRAPHS,
                         ids=[f"{k}-{d}" for k, d in SMALL_STACK_GRAPHS])
def test_every_entry_point_on_the_smallest_thread_stack(kind, depth):
    """Graphs at the depth limit (and a few levels under it, where operations
    that nest deeper succeed) read from bytes, and a wide shallow train: every
    operation of the module gives on a 32 KiB thread stack what it gives on
    the main thread, a result or the same refusal, instead of overflowing the
    stack."""
    # threading accepts 32 KiB at least; the sanitized module's binding layer
    # alone needs more (ASan enlarges its frames), and a walk at the depth
    # limit there still needs megabytes.
    stack = (64 if SANITIZED else 32) << 10
    out = run_in_child(SMALLEST_STACK_ENTRY_POINTS.replace("{stack}", str(stack)),
                       stdin=deep_graph(kind, depth), timeout=600)
    lines = out.rstrip("\n").split("\n")
    names = lines[0::2]
    verdicts = lines[1::2]
    assert len(names) == 34 and len(verdicts) == 34, f"the child stopped in {names[-1]!r}:\n{out}"
    wrong = {n: v for n, v in zip(names, verdicts) if v != " same"}
    assert not wrong, wrong
