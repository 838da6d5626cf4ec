"""The input of the binding-layer fuzzer (fuzz_bindings.py), read as a sequence
of choices, and the writer of inputs that make given choices.

Each choice takes whole bytes from the front of the input, in a fixed
encoding, so that libFuzzer's mutations of an input change the choices it
makes one by one (a flipped byte in the raw bytes of a graph flips that byte
of the graph), and so that an input making chosen choices can be written:

    int(lo, hi)    the fewest bytes that hold hi - lo, little-endian, taken
                   modulo hi - lo + 1 and added to lo
    bool           one byte, its lowest bit
    pick(seq)      seq[int(0, len(seq) - 1)]
    blob(max_len)  its length int(0, max_len), then that many bytes
    float          eight bytes, an IEEE-754 double (any bits)
    float_in(a, b) eight bytes, an unsigned integer scaled into [a, b]

An input that ends before its choices do goes on with a pseudo-random stream
derived from it, so that even the shortest inputs reach every scenario and
parameter; beyond that stream, zero bytes.

Every choice carries a label that names it (say "graph.raw"). `Script`
writes an input: the choices whose labels it is given take the given values
(`Each([...])` for a label chosen several times: its values in turn), the others
are drawn from a seeded random generator, and every choice is written in the
encoding above, so that the input makes the same choices when read back.
"""
import hashlib
import math
import random
import struct

STRETCH = 1 << 16  # bytes of the pseudo-random stream after the input

_DOUBLE = struct.Struct("<d")
_U64 = struct.Struct("<Q")


def _width(span):
    return max(1, (span.bit_length() + 7) // 8)


class Choices:
    """Reads choices from a fuzz input."""

    def __init__(self, data):
        self._buf = bytes(data) + hashlib.shake_256(bytes(data)).digest(STRETCH)
        self._pos = 0

    def _take(self, n):
        out = self._buf[self._pos:self._pos + n]
        self._pos += n
        return out + bytes(n - len(out))

    def int(self, label, lo, hi):
        span = hi - lo
        raw = int.from_bytes(self._take(_width(span)), "little")
        return lo + raw % (span + 1)

    def bool(self, label):
        return bool(self._take(1)[0] & 1)

    def pick(self, label, seq):
        return seq[self.int(label, 0, len(seq) - 1)]

    def bytes(self, label, n):
        return self._take(n)

    def blob(self, label, max_len):
        return self.bytes(label, self.int(label + ".len", 0, max_len))

    def float(self, label):
        return _DOUBLE.unpack(self._take(8))[0]

    def float_in(self, label, lo, hi):
        return lo + (hi - lo) * (_U64.unpack(self._take(8))[0] / 2.0 ** 64)


class Each(list):
    """The values of a label chosen several times, in turn."""


class Script(Choices):
    """Writes an input: `wanted` maps labels to the values those choices take
    (`Each` for a label chosen several times); the rest are drawn from
    random.Random(seed). `data` is the input written so far."""

    def __init__(self, wanted, seed=0):
        self._wanted = {k: list(v) if isinstance(v, Each) else [v] for k, v in wanted.items()}
        self._rng = random.Random(seed)
        self.data = bytearray()

    def _next(self, label):
        values = self._wanted.get(label)
        if values:
            return True, values.pop(0)
        return False, None

    def unused(self):
        """Labels whose wanted values no choice took (a script that no longer
        fits the fuzzer)."""
        return sorted(k for k, v in self._wanted.items() if v)

    def _put(self, b):
        self.data += b

    def int(self, label, lo, hi):
        given, v = self._next(label)
        if not given:
            v = self._rng.randint(lo, hi)
        if not lo <= v <= hi:
            raise ValueError(f"{label}: {v} is outside [{lo}, {hi}]")
        span = hi - lo
        self._put((v - lo).to_bytes(_width(span), "little"))
        return v

    def bool(self, label):
        given, v = self._next(label)
        if not given:
            v = self._rng.random() < 0.5
        self._put(bytes([1 if v else 0]))
        return bool(v)

    def pick(self, label, seq):
        given, v = self._next(label)
        if given:
            matches = [i for i, x in enumerate(seq) if _same(x, v)]
            if not matches:
                raise ValueError(f"{label}: {v!r} is not one of the choices")
            self._wanted.setdefault(label, []).insert(0, matches[0])
        else:
            self._wanted.setdefault(label, []).insert(0, self._rng.randrange(len(seq)))
        return seq[self.int(label, 0, len(seq) - 1)]

    def bytes(self, label, n):
        given, v = self._next(label)
        if not given:
            v = bytes(self._rng.randrange(256) for _ in range(n))
        v = bytes(v)
        if len(v) != n:
            raise ValueError(f"{label}: {len(v)} bytes given, {n} taken")
        self._put(v)
        return v

    def blob(self, label, max_len):
        given, v = self._next(label)
        if given:
            self._wanted.setdefault(label + ".len", []).insert(0, len(v))
            self._wanted.setdefault(label, []).insert(0, v)
        return self.bytes(label, self.int(label + ".len", 0, max_len))

    def float(self, label):
        given, v = self._next(label)
        if not given:
            v = _DOUBLE.unpack(self._rng.randbytes(8))[0]
        self._put(_DOUBLE.pack(v))
        return v

    def float_in(self, label, lo, hi):
        given, v = self._next(label)
        if given:
            raw = min(2 ** 64 - 1, max(0, math.floor((v - lo) / (hi - lo) * 2.0 ** 64)))
        else:
            raw = self._rng.getrandbits(64)
        self._put(_U64.pack(raw))
        return lo + (hi - lo) * (raw / 2.0 ** 64)


def _same(x, v):
    """Whether choice x is the wanted value v: the very object, or an equal
    value of the same type (NaN equal to NaN)."""
    if x is v:
        return True
    if type(x) is not type(v):
        return False
    if isinstance(x, float):  # by their bits: -0.0 is not 0.0, NaN is NaN
        return _DOUBLE.pack(x) == _DOUBLE.pack(v)
    try:
        return bool(x == v)
    except Exception:
        return False
