"""Helpers shared by the test modules (importable because pyproject.toml puts
tests/ on the path): builders of node records for serialized graphs the
operators never build, reading graphs back from `wavemint.serialization`,
and running code in a child interpreter. Bytes are read and written by
wavemint_inspect's reader and writer, the one Python copy of the format."""
import resource
import subprocess
import sys
import textwrap

import numpy as np

import wavemint as wm
from wavemint_inspect import Record, read_records, write_records
from wavemint_inspect import LAYOUTS

# The first code no kind has: what a newer build's node looks like to this one.
UNKNOWN_CODE = max(LAYOUTS) + 1

# The module's classes in the order it registers them (its frame: test_module
# holds the module to it).
CLASS_ORDER = [
    "WaveCache", "AbstractEnvelope", "Envelope", "Gaussian", "GaussianDRAG", "CosineDRAG",
    "Triangle", "Rect", "Flattop", "RippleRect", "PowerSineCosine", "GaussianXPower",
    "Custom", "MixExp", "EnvMix", "EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum",
]

# One example of every shape class but Custom: its constructor arguments by
# name, all different. Tests build every shape from here, so a new shape class
# needs its row (test_serialization fails until it has one).
SHAPE_ARGS = {
    "Gaussian": dict(t0=1.5, w=2.25, amp=0.1),
    "GaussianDRAG": dict(t0=1.5, w=2.25, amp=0.1, coef=0.2, df=0.03, phase=0.7),
    "CosineDRAG": dict(t0=-3.0, w=8.0, amp=0.6, coef=-0.4, df=0.05, phase=1.1),
    "Triangle": dict(t0=0.5, tlen=3.0, amp=0.9, fall=True),
    "Rect": dict(t0=2.0, tlen=4.0, amp=-0.5),
    "Flattop": dict(t0=1.0, tlen=10.0, w_left=2.0, w_right=3.0, amp=0.7),
    "RippleRect": dict(t0=1.0, tlen=12.0, amp=0.8, w=2.0, ripple0=0.1, ripple1=-0.2, ripple2=0.05,
                       ripple3=0.3),
    "PowerSineCosine": dict(t0=0.0, tlen=10.0, amp=1.25, m=3, n=-2, k=1.5, phase=0.1),
    "GaussianXPower": dict(t0=5.0, w=4.0, amp=0.3, m=-7),
}

# ---------------------------------------------------------------------------
# Node records, for graphs the operators never build. Children are node
# indices (for write_records) or records (for write_tree).
# ---------------------------------------------------------------------------


def gaussian(t0=0.0, w=1.0, amp=1.0):
    return Record("Gaussian", dict(t0=t0, w=w, amp=amp))


def rect(t0=0.0, tlen=4.0, amp=1.0):
    return Record("Rect", dict(t0=t0, tlen=tlen, amp=amp))


def custom(count, cplx=0, dt=1.0, samples=b"", start=0.0):
    """A Custom whose count field says `count`, whatever `samples` (raw bytes) holds."""
    return Record("Custom", dict(start=start, dt=dt, samples=samples, flag=cplx, count=count))


def mixexp(start, end, df, phase, dynamical):
    return Record("MixExp", dict(start=start, end=end, df=df, phase=phase, dynamical=dynamical))


def env_mix(*children):
    return Record("EnvMix", children=list(children))


def shift(dt, *children):
    return Record("EnvShift", dict(dt=dt), list(children))


def real_prod(amp, *children):
    return Record("RealEnvProd", dict(amp=amp), list(children))


def complex_prod(z, *children):
    return Record("COMPLEXEnvProd", dict(amp=z), list(children))


def env_sum(*children, count=None):
    """An EnvSum of `children`; `count` writes another term count."""
    return Record("EnvSum", {} if count is None else dict(count=count), list(children))


def mixexp_bytes(start, end, df, phase, dynamical):
    """A graph of one MixExp (Python has no constructor for it)."""
    return write_records([mixexp(start, end, df, phase, dynamical)])


def mix_exp(start, end, df, phase, dynamical):
    return wm.deserialization(mixexp_bytes(start, end, df, phase, dynamical))


# ---------------------------------------------------------------------------
# Reading graphs back. Python cannot see node internals, so the graph is read
# from `wavemint.serialization`: `parse_graph` gives its records and `view`
# turns an envelope into nested tuples, naming the nodes that are the very
# objects passed as references.
# ---------------------------------------------------------------------------


def parse_graph(blob):
    """The records of serialized graph bytes in node order."""
    return read_records(blob)


def node_count(env):
    """Number of distinct node objects in env's graph."""
    return len(read_records(wm.serialization(env)))


def disjoint(a, b):
    """True when the graphs of a and b have no node object in common."""
    tops = isinstance(a, wm.EnvSum) + isinstance(b, wm.EnvSum)
    return node_count(a + b) == 1 + node_count(a) + node_count(b) - tops


def _values(rec):
    if rec.cls == "Custom":
        return (rec.params["start"], rec.params["dt"], rec.params["samples"].copy())
    return tuple(rec.params.values())


def _tree(nodes, i, names):
    if i in names:
        return names[i]
    node = nodes[i]
    sub = [_tree(nodes, c, names) for c in node.children]
    if node.cls == "EnvShift":
        return ("Shift", node.params["dt"], sub[0])
    if node.cls == "RealEnvProd":
        return ("Prod", node.params["amp"], sub[0])
    if node.cls == "COMPLEXEnvProd":
        return ("CProd", node.params["amp"], sub[0])
    if node.cls == "EnvMix":
        return ("Mix", sub[0])
    if node.cls == "EnvSum":
        return ("Sum", *sub)
    return (node.cls, *_values(node))


def view(env, /, **refs):
    """env as nested tuples; a node that is the very object given as a
    keyword reference appears as that keyword's name.

    Identity is found by serializing env together with the references:
    the serializer writes an object reached twice only once.
    """
    assert all(not isinstance(r, wm.EnvSum) for r in refs.values())
    probe = env
    for r in refs.values():
        probe = probe + r
    nodes = parse_graph(wm.serialization(probe))
    if not refs:
        return _tree(nodes, 0, {})
    top = nodes[0].children
    k = len(refs)
    names = {idx: name for idx, name in zip(top[-k:], refs)}
    if isinstance(env, wm.EnvSum):
        return ("Sum", *(_tree(nodes, c, names) for c in top[:-k]))
    return _tree(nodes, top[0], names)


def mix_factors(env):
    """(start, end, df, phase, dynamical) of every MixExp in env, in node order."""
    return [_values(n) for n in parse_graph(wm.serialization(env)) if n.cls == "MixExp"]


def cmul32(x, y):
    """Complex float32 product written out, each operation rounded to float32."""
    a, b = np.float32(np.real(x)), np.float32(np.imag(x))
    c, d = np.float32(np.real(y)), np.float32(np.imag(y))
    re = np.asarray(a * c - b * d, dtype=np.float32)
    im = np.asarray(a * d + b * c, dtype=np.float32)
    out = np.empty(np.broadcast(re, im).shape, np.complex64)
    out.real = re
    out.imag = im
    return out


def render(env, wc):
    t, wave = wm.decode_envelope(env, wc)
    return t, wave.copy()


# ---------------------------------------------------------------------------
# Child interpreters, for cases that may crash, exhaust memory or the stack
# ---------------------------------------------------------------------------


def run_child(code, *, stdin=None, timeout=120, stack_bytes=None, executable=None, args=(),
              env=None):
    """Runs the (dedented) code in a child interpreter and returns its standard
    output as text. The test fails unless the child exits normally. With
    `stack_bytes` the child's main-thread stack is limited to that size (at
    most the hard limit), so that an overflow crashes the child, not pytest."""
    def limit_stack():
        soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
        want = stack_bytes
        if hard != resource.RLIM_INFINITY:
            want = min(want, hard)
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))

    proc = subprocess.run(
        [executable or sys.executable, "-c", textwrap.dedent(code), *args], input=stdin,
        capture_output=True, timeout=timeout, env=env,
        preexec_fn=limit_stack if stack_bytes is not None else None)
    stdout = proc.stdout.decode(errors="replace")
    assert proc.returncode == 0, (
        f"child exited with {proc.returncode}\nstdout:\n{stdout[-2000:]}\n"
        f"stderr:\n{proc.stderr.decode(errors='replace')[-3000:]}")
    return stdout


# Code for a child interpreter that measures its own memory: `memory_mark()`
# resets the peak resident size the kernel keeps (where it may) and returns
# the resident size now; `peak_growth(mark)` is the peak since then less the
# mark. Where the peak cannot be reset it is the peak of the whole process,
# so the growth reported is never less than the real one.
MEMORY_PROBE = '''
def _status_bytes(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

def memory_mark():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    return _status_bytes("VmRSS")

def peak_growth(mark):
    return _status_bytes("VmHWM") - mark
'''
