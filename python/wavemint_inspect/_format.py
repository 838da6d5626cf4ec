"""Reader of the byte string that `wavemint.serialization` writes.

Layout: a uint64 node count, the node payloads (a type code byte, then the
fields of that class), then the uint32 child indices of every node in node
order; all little-endian. Input that is not such a byte string raises
`MalformedEnvelopeError` (a RuntimeError) with the texts wavemint's own
reader uses, and nothing is read outside the input.
"""
from __future__ import annotations

import hashlib
import struct
from dataclasses import dataclass
from functools import cached_property
from typing import Any

import numpy as np

# Type codes in the byte string, and the Python class each node comes back as.
GAUSSIAN, GAUSSIAN_DRAG, COSINE_DRAG, TRIANGLE, RECT, FLATTOP, RIPPLE_RECT = range(7)
POWER_SINE_COSINE, GAUSSIAN_X_POWER, CUSTOM, MIX_EXP, ENV_MIX, ENV_SHIFT = range(7, 13)
ENV_PROD, ENV_SUM = 13, 14
REAL_PROD_CLASS, COMPLEX_PROD_CLASS = "RealEnvProd", "COMPLEXEnvProd"

# Largest nesting wavemint builds or reads, and the bound on the size of the
# tree a graph unfolds into (paths per input byte plus an allowance).
MAX_DEPTH = 1000
PATHS_PER_BYTE = 64
PATH_ALLOWANCE = 1 << 20

# Fixed-layout classes: name, field names in byte order, struct of the fields.
_FIXED: dict[int, tuple[str, tuple[str, ...], struct.Struct]] = {
    GAUSSIAN: ("Gaussian", ("t0", "w", "amp"), struct.Struct("<ddf")),
    GAUSSIAN_DRAG: ("GaussianDRAG", ("t0", "w", "amp", "coef", "df", "phase"),
                    struct.Struct("<ddfddd")),
    COSINE_DRAG: ("CosineDRAG", ("t0", "w", "amp", "coef", "df", "phase"),
                  struct.Struct("<ddfddd")),
    TRIANGLE: ("Triangle", ("t0", "tlen", "amp", "fall"), struct.Struct("<ddfB")),
    RECT: ("Rect", ("t0", "tlen", "amp"), struct.Struct("<ddf")),
    FLATTOP: ("Flattop", ("t0", "tlen", "w_left", "w_right", "amp"), struct.Struct("<ddddf")),
    RIPPLE_RECT: ("RippleRect",
                  ("t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3"),
                  struct.Struct("<ddfddddd")),
    POWER_SINE_COSINE: ("PowerSineCosine", ("t0", "tlen", "amp", "m", "n", "k", "phase"),
                        struct.Struct("<ddfiidd")),
    GAUSSIAN_X_POWER: ("GaussianXPower", ("t0", "w", "amp", "m"), struct.Struct("<ddfi")),
    MIX_EXP: ("MixExp", ("start", "end", "df", "phase", "dynamical"), struct.Struct("<ddddB")),
    ENV_SHIFT: ("EnvShift", ("dt",), struct.Struct("<d")),
}
# Flag fields are written as one byte; any non-zero byte reads as true.
_FLAGS = {TRIANGLE: 3, MIX_EXP: 4}
_U64 = struct.Struct("<Q")
_CUSTOM_HEAD = struct.Struct("<ddBQ")
_F32 = struct.Struct("<f")
_C64 = struct.Struct("<ff")

SHAPE_CODES = frozenset(range(CUSTOM + 1))
COMPLEX_SHAPE_CODES = frozenset((GAUSSIAN_DRAG, COSINE_DRAG))


class MalformedEnvelopeError(RuntimeError):
    """The bytes are not a serialized wavemint envelope."""


def _malformed(what: str) -> MalformedEnvelopeError:
    return MalformedEnvelopeError("Malformed serialized envelope: " + what)


def _truncated(what: str) -> MalformedEnvelopeError:
    return MalformedEnvelopeError(f"Serialized envelope is truncated while reading {what}.")


# Payload length after the code byte of every fixed-layout class; 0 marks
# the classes whose length depends on their contents (Custom, EnvProd, EnvSum)
# and the unknown codes.
_LENGTH = [0] * 256
for _code, _spec in _FIXED.items():
    _LENGTH[_code] = _spec[2].size


@dataclass
class Graph:
    """The nodes of one serialized envelope, node 0 being the root.

    `codes[i]` is the type code of node i and `pos[i]` the offset of its
    payload; its children are `links[bounds[i]:bounds[i + 1]]` and
    `parents[i]` counts the child links that name it. `params(i)` reads its
    fields by constructor name (amplitudes as the float32 values stored, a
    complex factor as a Python complex; a Custom's start, dt, count, dtype and
    name, the ``"Custom_"`` + SHA-256 text wavemint keys its samples by).
    """

    data: bytes
    codes: np.ndarray
    pos: np.ndarray
    bounds: np.ndarray
    links: np.ndarray
    parents: np.ndarray
    depth: int
    custom: dict[int, dict[str, Any]]

    def __len__(self) -> int:
        return len(self.codes)

    def class_of(self, i: int) -> str:
        code = int(self.codes[i])
        if code == ENV_PROD:
            return COMPLEX_PROD_CLASS if self.data[self.pos[i] + 1] else REAL_PROD_CLASS
        return _NAMES[code]

    def _class_ids(self) -> np.ndarray:
        # Type codes, with complex products moved to an id of their own.
        ids = self.codes.astype(np.int64)
        prods = np.flatnonzero(ids == ENV_PROD)
        if prods.size:
            u8 = np.frombuffer(self.data, dtype=np.uint8)
            ids[prods[u8[self.pos[prods] + 1] != 0]] = len(_NAMES)
        return ids

    def classes(self) -> list[str]:
        """The class name of every node."""
        names = np.array(_NAMES + [COMPLEX_PROD_CLASS], dtype=object)
        return names[self._class_ids()].tolist()  # type: ignore[no-any-return]

    def class_counts(self) -> dict[str, int]:
        """Number of nodes of each class present."""
        counts = np.bincount(self._class_ids(), minlength=len(_NAMES) + 1).tolist()
        names = _NAMES + [COMPLEX_PROD_CLASS]
        return {names[k]: n for k, n in enumerate(counts) if n}

    @cached_property
    def _lists(self) -> tuple[list[int], list[int], list[int], list[int]]:
        # Python lists for node-by-node reading, made once.
        return (self.codes.tolist(), self.pos.tolist(), self.links.tolist(),
                self.bounds.tolist())

    def children(self, i: int) -> list[int]:
        _, _, links, bounds = self._lists
        return links[bounds[i]:bounds[i + 1]]

    def params(self, i: int) -> dict[str, Any]:
        codes, pos, _, _ = self._lists
        code = codes[i]
        at = pos[i] + 1
        spec = _FIXED.get(code)
        if spec is not None:
            _, fields, layout = spec
            values = layout.unpack_from(self.data, at)
            p = dict(zip(fields, values))
            flag = _FLAGS.get(code)
            if flag is not None:
                p[fields[flag]] = values[flag] != 0
            return p
        if code == CUSTOM:
            return {k: v for k, v in self.custom[i].items() if k != "offset"}
        if code == ENV_PROD:
            if self.data[at]:
                re, im = _C64.unpack_from(self.data, at + 1)
                return {"amp": complex(re, im)}
            return {"amp": _F32.unpack_from(self.data, at + 1)[0]}
        return {}  # EnvMix, EnvSum

    def field(self, nodes: np.ndarray, offset: int, dtype: str) -> np.ndarray:
        """One fixed-offset field (offset counted after the code byte) of
        many nodes at once."""
        width = np.dtype(dtype).itemsize
        u8 = np.frombuffer(self.data, dtype=np.uint8)
        at = self.pos[nodes][:, None] + (1 + offset + np.arange(width))
        values: np.ndarray = u8[at].view(dtype).reshape(len(nodes))
        return values

    def custom_samples(self, node: int) -> np.ndarray:
        """The stored samples of Custom node `node` (float32 or complex64)."""
        p = self.custom[node]
        dtype = np.dtype("<c8" if p["dtype"] == "complex64" else "<f4")
        return np.frombuffer(self.data, dtype=dtype, count=p["count"], offset=p["offset"])


_NAMES = [_FIXED[c][0] if c in _FIXED else "" for c in range(ENV_SUM + 1)]
_NAMES[CUSTOM], _NAMES[ENV_MIX], _NAMES[ENV_PROD], _NAMES[ENV_SUM] = (
    "Custom", "EnvMix", REAL_PROD_CLASS, "EnvSum")


def _read_custom(data: bytes, pos: int) -> tuple[dict[str, Any], int]:
    if len(data) - pos < _CUSTOM_HEAD.size:
        what = "the Custom sample count" if len(data) - pos >= 17 else "Custom parameters"
        raise _truncated(what)
    start, dt, flag, count = _CUSTOM_HEAD.unpack_from(data, pos)
    pos += _CUSTOM_HEAD.size
    complex_data = flag != 0
    width = 8 if complex_data else 4
    if count > (len(data) - pos) // width:
        raise _malformed("Custom sample count exceeds the input.")
    # The checks of the Custom constructor, in its order.
    if count == 0:
        raise MalformedEnvelopeError("Custom envelope data must not be empty.")
    if not dt > 0 and dt == dt:
        raise MalformedEnvelopeError("Custom envelope dt must be positive.")
    samples = data[pos:pos + width * count]
    digest = hashlib.sha256(struct.pack("<dBQ", dt, int(complex_data), count) + samples)
    params = {"start": start, "dt": dt, "count": count,
              "dtype": "complex64" if complex_data else "float32",
              "name": "Custom_" + digest.hexdigest(), "offset": pos}
    return params, pos + width * count


def read_graph(data: bytes | bytearray | memoryview) -> Graph:
    """Reads a serialized envelope graph; raises MalformedEnvelopeError."""
    data = bytes(data)
    size = len(data)
    if size < 8:
        raise _truncated("the node count")
    (n,) = _U64.unpack_from(data, 0)
    if n == 0:
        raise _malformed("the node count is 0.")
    if n > size - 8:  # every node takes at least its code byte
        raise _malformed("the node count exceeds the input.")

    # The payload pass: only the variable-length classes need more than a
    # table lookup; fields are read later, vectorized or on demand.
    positions = [0] * n
    child_counts = [0] * n
    custom: dict[int, dict[str, Any]] = {}
    claimed = 0  # child indices the nodes read so far will need
    length = _LENGTH
    pos = 8
    for i in range(n):
        if pos >= size:
            raise _truncated("a type code")
        positions[i] = pos
        code = data[pos]
        step = length[code]
        if step:
            pos += step + 1
            if pos > size:
                raise _truncated(_what(code))
            if code == ENV_SHIFT:
                child_counts[i] = 1
                claimed += 1
            continue
        pos += 1
        if code == ENV_MIX:
            child_counts[i] = 2
            claimed += 2
        elif code == ENV_PROD:
            if pos >= size:
                raise _truncated("the EnvProd variant")
            pos += 9 if data[pos] else 5
            if pos > size:
                raise _truncated("an EnvProd factor")
            child_counts[i] = 1
            claimed += 1
        elif code == ENV_SUM:
            if size - pos < 8:
                raise _truncated("the EnvSum term count")
            (count,) = _U64.unpack_from(data, pos)
            pos += 8
            # This sum's indices and those of every node before it must all
            # fit in the rest of the input.
            room = (size - pos) // 4
            if count > room or claimed > room - count:
                raise _malformed("EnvSum term count exceeds the input.")
            child_counts[i] = count
            claimed += count
        elif code == CUSTOM:
            custom[i], pos = _read_custom(data, pos)
        else:
            raise MalformedEnvelopeError("Unknown envelope type.")

    if (size - pos) // 4 < claimed:
        raise _malformed("the index section is truncated.")
    links = np.frombuffer(data, dtype="<u4", count=claimed, offset=pos).astype(np.int64)
    if claimed and int(links.max()) >= n:
        raise _malformed("a child index is outside the node table.")
    counts = np.asarray(child_counts, dtype=np.int64)
    bounds = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(counts, out=bounds[1:])
    pos_arr = np.asarray(positions, dtype=np.int64)
    codes = np.frombuffer(data, dtype=np.uint8)[pos_arr]
    # The second child of an EnvMix is its MixExp factor.
    mixes = np.flatnonzero(codes == ENV_MIX)
    if mixes.size and np.any(codes[links[bounds[mixes] + 1]] != MIX_EXP):
        raise _malformed("an EnvMix factor is not a MixExp.")
    owners = np.repeat(np.arange(n, dtype=np.int64), counts)
    depth = _check_acyclic(n, owners, links, counts, PATH_ALLOWANCE + PATHS_PER_BYTE * size)
    parents = np.bincount(links, minlength=n)
    return Graph(data, codes, pos_arr, bounds, links, parents, depth, custom)


def _what(code: int) -> str:
    return "an EnvShift shift" if code == ENV_SHIFT else f"{_NAMES[code]} parameters"


def _check_acyclic(n: int, owners: np.ndarray, links: np.ndarray, counts: np.ndarray,
                   path_limit: int) -> int:
    """Refuses cycles, nesting deeper than MAX_DEPTH and graphs whose tree has
    more than `path_limit` nodes; returns the depth of the deepest node.

    Peels the graph from its leaves upwards, one level per round: a node
    becomes ready when all its children are."""
    pending = counts.copy()
    paths = np.ones(n, dtype=np.int64)  # size of the tree under each node
    order = np.argsort(links, kind="stable")  # links grouped by child
    by_child = owners[order]
    child_sorted = links[order]
    starts = np.searchsorted(child_sorted, np.arange(n + 1))
    ready = np.flatnonzero(pending == 0)
    winner = np.empty(n, dtype=np.int64)
    level = 0
    done = 0
    while ready.size:
        level += 1
        if level > MAX_DEPTH:
            raise _malformed("the graph is nested too deeply.")
        done += ready.size
        if np.any(paths[ready] > path_limit):
            raise _malformed("the graph unfolds into too many nodes.")
        # Every link from a parent to a ready node.
        lo, hi = starts[ready], starts[ready + 1]
        sizes = hi - lo
        total = int(sizes.sum())
        if not total:
            break
        idx = np.repeat(lo - np.cumsum(sizes) + sizes, sizes) + np.arange(total)
        parent = by_child[idx]
        np.add.at(paths, parent, np.repeat(paths[ready], sizes))
        np.minimum(paths, path_limit + 1, out=paths)
        np.subtract.at(pending, parent, 1)
        done_now = parent[pending[parent] == 0]
        # Each node once: the slot a node's last write lands in picks it.
        slot = np.arange(done_now.size)
        winner[done_now] = slot
        ready = done_now[winner[done_now] == slot]
    if done < n:
        raise _malformed("child links form a cycle.")
    return level
