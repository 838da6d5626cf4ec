"""Helpers shared by the test modules (importable because pyproject.toml puts
tests/ on the path): C llround, builders of serialized graph bytes, reading
graphs back from `wavemint.serialization`, and running code in a child
interpreter."""
import math
import resource
import struct
import subprocess
import sys
import textwrap

import numpy as np

import wavemint as wm


def llround(x):
    """Nearest integer, halves away from zero, as C llround (and the module)
    computes it: 0.49999999999999994 gives 0. Adding 0.5 before flooring
    would round that sum up to 1.0 and give 1."""
    a = abs(x)
    n = math.floor(a)
    if a - n >= 0.5:
        n += 1
    return int(math.copysign(n, x)) if n else 0


# ---------------------------------------------------------------------------
# Serialized graph bytes, for graphs the operators never build
# ---------------------------------------------------------------------------


def header(n):
    """The node count that starts a serialized graph."""
    return struct.pack("<Q", n)


def indices(*values):
    """Child indices of the index section."""
    return struct.pack(f"<{len(values)}I", *values)


def gaussian_payload(t0=0.0, w=1.0, amp=1.0):
    return b"\x00" + struct.pack("<ddf", t0, w, amp)


def rect_payload(t0=0.0, tlen=4.0, amp=1.0):
    return b"\x04" + struct.pack("<ddf", t0, tlen, amp)


def custom_payload(count, cplx=0, dt=1.0, samples=b"", start=0.0):
    """A Custom payload whose count field says `count`, whatever `samples` holds."""
    return b"\x09" + struct.pack("<ddBQ", start, dt, cplx, count) + samples


def mixexp_payload(start, end, df, phase, dynamical):
    return b"\x0a" + struct.pack("<ddddB", start, end, df, phase, dynamical)


MIX_PAYLOAD = b"\x0b"


def shift_payload(dt):
    return b"\x0c" + struct.pack("<d", dt)


def real_prod_payload(amp):
    return b"\x0d\x00" + struct.pack("<f", amp)


def complex_prod_payload(z):
    return b"\x0d\x01" + struct.pack("<ff", z.real, z.imag)


def sum_payload(n):
    return b"\x0e" + struct.pack("<Q", n)


def encode_graph(nodes):
    """Graph bytes from (payload, child indices) pairs in node order."""
    out = header(len(nodes)) + b"".join(p for p, _ in nodes)
    return out + b"".join(indices(*c) for _, c in nodes)


def mixexp_bytes(start, end, df, phase, dynamical):
    """A graph of one MixExp (Python has no constructor for it)."""
    return header(1) + mixexp_payload(start, end, df, phase, dynamical)


def mix_exp(start, end, df, phase, dynamical):
    return wm.deserialization(mixexp_bytes(start, end, df, phase, dynamical))


# ---------------------------------------------------------------------------
# Reading graphs back. Python cannot see node internals, so the graph is read
# from `wavemint.serialization`: `parse_graph` decodes the bytes and `view`
# turns an envelope into nested tuples, naming the nodes that are the very
# objects passed as references.
# ---------------------------------------------------------------------------

# Fixed-size leaf payloads after the class byte (little-endian, no padding).
_LEAF_LAYOUT = {
    0: ("Gaussian", "<ddf"),
    1: ("GaussianDRAG", "<ddfddd"),
    2: ("CosineDRAG", "<ddfddd"),
    3: ("Triangle", "<ddfB"),
    4: ("Rect", "<ddf"),
    5: ("Flattop", "<ddddf"),
    6: ("RippleRect", "<ddfddddd"),
    7: ("PowerSineCosine", "<ddfiidd"),
    8: ("GaussianXPower", "<ddfi"),
    10: ("MixExp", "<ddddB"),
}


class Node:
    def __init__(self, kind, values, n_children):
        self.kind = kind
        self.values = values
        self.n_children = n_children
        self.children = ()

    def __repr__(self):
        return f"Node({self.kind}, {self.values}, {self.children})"


def parse_graph(blob):
    """Decodes serialized graph bytes into a list of Nodes in node order."""
    (count,) = struct.unpack_from("<Q", blob, 0)
    pos = 8
    nodes = []
    for _ in range(count):
        code = blob[pos]
        pos += 1
        if code in _LEAF_LAYOUT:
            kind, fmt = _LEAF_LAYOUT[code]
            values = struct.unpack_from(fmt, blob, pos)
            pos += struct.calcsize(fmt)
            if code == 10:
                values = values[:4] + (bool(values[4]),)
            nodes.append(Node(kind, values, 0))
        elif code == 9:
            start, dt, flag, n = struct.unpack_from("<ddBQ", blob, pos)
            pos += 25
            width = 8 if flag else 4
            raw = np.frombuffer(blob, np.complex64 if flag else np.float32, n, pos)
            pos += width * n
            nodes.append(Node("Custom", (start, dt, raw.copy()), 0))
        elif code == 11:
            nodes.append(Node("EnvMix", (), 2))
        elif code == 12:
            (dt,) = struct.unpack_from("<d", blob, pos)
            pos += 8
            nodes.append(Node("EnvShift", (dt,), 1))
        elif code == 13:
            variant = blob[pos]
            pos += 1
            if variant == 0:
                (amp,) = struct.unpack_from("<f", blob, pos)
                pos += 4
                nodes.append(Node("RealEnvProd", (amp,), 1))
            else:
                re, im = struct.unpack_from("<ff", blob, pos)
                pos += 8
                nodes.append(Node("COMPLEXEnvProd", (complex(re, im),), 1))
        elif code == 14:
            (n,) = struct.unpack_from("<Q", blob, pos)
            pos += 8
            nodes.append(Node("EnvSum", (), n))
        else:
            raise AssertionError(f"unknown class byte {code}")
    for node in nodes:
        node.children = struct.unpack_from(f"<{node.n_children}I", blob, pos)
        pos += 4 * node.n_children
    assert pos == len(blob), "trailing bytes after the index section"
    return nodes


def node_count(env):
    """Number of distinct node objects in env's graph."""
    return struct.unpack_from("<Q", wm.serialization(env))[0]


def disjoint(a, b):
    """True when the graphs of a and b have no node object in common."""
    tops = isinstance(a, wm.EnvSum) + isinstance(b, wm.EnvSum)
    return node_count(a + b) == 1 + node_count(a) + node_count(b) - tops


def _tree(nodes, i, names):
    if i in names:
        return names[i]
    node = nodes[i]
    sub = [_tree(nodes, c, names) for c in node.children]
    if node.kind == "EnvShift":
        return ("Shift", node.values[0], sub[0])
    if node.kind == "RealEnvProd":
        return ("Prod", node.values[0], sub[0])
    if node.kind == "COMPLEXEnvProd":
        return ("CProd", node.values[0], sub[0])
    if node.kind == "EnvMix":
        return ("Mix", sub[0])
    if node.kind == "EnvSum":
        return ("Sum", *sub)
    return (node.kind, *node.values)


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
    return [n.values for n in parse_graph(wm.serialization(env)) if n.kind == "MixExp"]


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
