"""Reader and writer of the byte string that `wavemint.serialization` writes.

Layout: a uint64 node count N; the payloads of nodes 0 .. N-1, each a type
code byte followed by the fields of its kind in the order `LAYOUTS` gives;
then, node by node, the uint32 indices of its children. All little-endian,
without padding. Node 0 is the root; the module numbers the nodes in the
pre-order of its walk and writes a node reached twice once.

This module is the one Python place that knows where a value lies in those
bytes. It offers

- `read_graph(data)`: a `Graph`, arrays over all nodes, for large graphs;
- `read_records(data)` / `read_tree(data)`: every node as a `Record` (class,
  parameters by constructor name, children), as a node table or as a tree
  whose shared nodes are shared `Record` objects;
- `write_records(records)` / `write_tree(root)`: bytes from `Record`s. The
  writer writes what it is given, so it also makes the malformed inputs that
  tests need: a header, term count or sample count that disagrees with the
  rest, a raw payload, an index section of one's own, trailing bytes.

Input that is not such a byte string raises `MalformedEnvelopeError` (a
RuntimeError) with the text the module's own reader raises for it, and
nothing is read outside the input.
"""
from __future__ import annotations

import hashlib
import struct
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from functools import cached_property
from typing import Any

import _wavemint_companion as _companion
import numpy as np

# Type codes of the kinds this reader handles by code. They are persistent:
# bytes written by one build are read by every later one, and a new kind
# takes the next free code. (tests/test_format.py holds them to the module's
# kind table.)
CUSTOM, MIX_EXP, ENV_MIX, ENV_SHIFT, ENV_PROD, ENV_SUM = range(9, 15)
REAL_PROD_CLASS, COMPLEX_PROD_CLASS = "RealEnvProd", "COMPLEXEnvProd"

# What a node is to a render: a shape renders samples kept in a WaveCache
# under (class name, grid phase, quantized parameters); a MixExp renders
# phasor tables; a composite passes the render on to its children.
SHAPE, PHASORS, COMPOSITE = "shape", "phasors", "composite"

# Largest nesting wavemint builds or reads, and the bound on the size of the
# tree a graph unfolds into (paths per input byte plus an allowance).
MAX_DEPTH = 1000
PATHS_PER_BYTE = 64
PATH_ALLOWANCE = 1 << 20

# Field types: struct codes, with "?" a flag byte (0 or 1; the reader refuses
# any other byte, as the module's does).
_STRUCT_CODE = {"d": "d", "f": "f", "i": "i", "Q": "Q", "?": "B"}

@dataclass(frozen=True)
class Layout:
    """How the payload of one kind of node is written.

    `fields` are (constructor name, type) in byte order after the type code,
    the type a struct code ("d" float64, "f" float32, "i" int32, "Q" uint64)
    or "?" for a flag byte; `what` is the text the module's reader names
    them by when the input ends inside them. `children` is the number of
    child indices a node of this kind has in the index section (-1: the
    count written in its payload).

    Three kinds go on after their fields: a Custom writes its uint64 sample
    count (`tail` names it) and the samples, 4 bytes each, or 8 (real part,
    imaginary part) when its flag is set; an EnvProd writes its factor after
    the variant byte, one float32, or two when the variant is non-zero
    (`tail` names the factor).
    """

    code: int
    name: str
    role: str
    fields: tuple[tuple[str, str], ...]
    what: str = ""
    children: int = 0
    tail: str = ""

    @property
    def size(self) -> int:
        """Bytes of `fields` (the payload after the type code, when the kind
        writes nothing more)."""
        return _STRUCTS[self.code].size

    def span(self, name: str) -> tuple[int, int]:
        """Byte range [lo, hi) of field `name` in the payload, the type code
        being byte 0."""
        at = 1
        for f, kind in self.fields:
            size = struct.calcsize("<" + _STRUCT_CODE[kind])
            if f == name:
                return at, at + size
            at += size
        raise KeyError(name)


# The kinds whose payload goes on after their fields, which this reader
# reads and writes itself: a Custom's sample count and samples, a product's
# factor (one float32, or two after a non-zero variant byte), a sum's
# children counted in its payload. Every other kind's layout is the module's
# own description of it (the kind table, through _wavemint_companion).
_VARIABLE_LAYOUTS = {lay.code: lay for lay in (
    Layout(CUSTOM, "Custom", SHAPE, (("start", "d"), ("dt", "d"), ("complex", "?")),
           "Custom parameters", tail="the Custom sample count"),
    Layout(ENV_PROD, "EnvProd", COMPOSITE, (("variant", "?"),), "the EnvProd variant",
           children=1, tail="an EnvProd factor"),
    Layout(ENV_SUM, "EnvSum", COMPOSITE, (("count", "Q"),), "the EnvSum term count",
           children=-1),
)}
_ROLES = {"shape": SHAPE, "phasors": PHASORS}


def _layouts() -> dict[int, Layout]:
    out = {}
    for kind in _companion.kinds():
        code = kind["code"]
        if kind["fixed_bytes"] < 0:
            if code in _VARIABLE_LAYOUTS:
                out[code] = _VARIABLE_LAYOUTS[code]
            continue
        out[code] = Layout(code, kind["name"], _ROLES.get(kind["family"], COMPOSITE),
                           tuple(kind["fields"]), kind["what"] if kind["fields"] else "",
                           children=kind["children"])
    return out


LAYOUTS: dict[int, Layout] = _layouts()

_STRUCTS = {c: struct.Struct("<" + "".join(_STRUCT_CODE[k] for _, k in lay.fields))
            for c, lay in LAYOUTS.items()}
SHAPE_CODES = frozenset(c for c, lay in LAYOUTS.items() if lay.role == SHAPE)
# Kinds with a fixed payload, and the payload length with the type code by
# code (0: a kind of variable length, or an unknown code).
_FIXED = {c for c, lay in LAYOUTS.items() if not lay.tail and lay.children != -1}
_LENGTH = [0] * 256
for _c in _FIXED:
    _LENGTH[_c] = 1 + _STRUCTS[_c].size
_IS_SHAPE = np.zeros(256, dtype=bool)
_IS_SHAPE[sorted(SHAPE_CODES)] = True
_FLAGS = {c: [k for k, (_, kind) in enumerate(lay.fields) if kind == "?"]
          for c, lay in LAYOUTS.items()}
# Offsets of the flag bytes of the fixed-payload kinds, the type code at 0.
_FLAG_AT: list[tuple[int, ...]] = [()] * 256
for _c in _FIXED:
    _FLAG_AT[_c] = tuple(LAYOUTS[_c].span(name)[0] for name, kind in LAYOUTS[_c].fields
                         if kind == "?")

_U64 = struct.Struct("<Q")
_F32 = struct.Struct("<f")
_C64 = struct.Struct("<ff")
_U8 = struct.Struct("<B")
_CUSTOM_HEAD = _STRUCTS[CUSTOM]
_CUSTOM_DIGEST = struct.Struct("<dBQ")

# Python class names of the nodes, by type code; complex products have an id
# of their own after the codes.
_NAMES = [LAYOUTS[c].name if c in LAYOUTS else "" for c in range(max(LAYOUTS) + 1)]
_NAMES[ENV_PROD] = REAL_PROD_CLASS
_ALL_NAMES = _NAMES + [COMPLEX_PROD_CLASS]
_BY_CLASS = {name: code for code, name in enumerate(_NAMES) if name}
_BY_CLASS[COMPLEX_PROD_CLASS] = ENV_PROD


def is_shape(codes: np.ndarray) -> np.ndarray:
    """Which of the type codes `codes` (an integer array) are shapes."""
    flags: np.ndarray = _IS_SHAPE[np.asarray(codes, dtype=np.intp)]
    return flags


class MalformedEnvelopeError(RuntimeError):
    """The bytes are not a serialized wavemint envelope."""


def _malformed(what: str) -> MalformedEnvelopeError:
    return MalformedEnvelopeError("Malformed serialized envelope: " + what)


def _truncated(what: str) -> MalformedEnvelopeError:
    return MalformedEnvelopeError(f"Serialized envelope is truncated while reading {what}.")


def _check_flag(byte: int) -> None:
    if byte > 1:
        raise _malformed("a flag byte is neither 0 nor 1.")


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

    def complex_products(self, nodes: np.ndarray) -> np.ndarray:
        """For EnvProd nodes `nodes`: whether each has a complex factor."""
        u8 = np.frombuffer(self.data, dtype=np.uint8)
        flags: np.ndarray = u8[self.pos[nodes] + 1] != 0
        return flags

    def _class_ids(self) -> np.ndarray:
        # Type codes, with complex products moved to an id of their own.
        ids = self.codes.astype(np.int64)
        prods = np.flatnonzero(ids == ENV_PROD)
        if prods.size:
            ids[prods[self.complex_products(prods)]] = len(_NAMES)
        return ids

    def classes(self) -> list[str]:
        """The class name of every node."""
        names = np.array(_ALL_NAMES, dtype=object)
        return names[self._class_ids()].tolist()  # type: ignore[no-any-return]

    def class_counts(self) -> dict[str, int]:
        """Number of nodes of each class present."""
        counts = np.bincount(self._class_ids(), minlength=len(_ALL_NAMES)).tolist()
        return {_ALL_NAMES[k]: n for k, n in enumerate(counts) if n}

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
        if code in _FIXED:
            fields = LAYOUTS[code].fields
            values = _STRUCTS[code].unpack_from(self.data, at)
            p = {name: v for (name, _), v in zip(fields, values)}
            for k in _FLAGS[code]:
                p[fields[k][0]] = values[k] != 0
            return p
        if code == CUSTOM:
            return {k: v for k, v in self.custom[i].items() if k != "offset"}
        if code == ENV_PROD:
            if self.data[at]:
                re, im = _C64.unpack_from(self.data, at + 1)
                return {"amp": complex(re, im)}
            return {"amp": _F32.unpack_from(self.data, at + 1)[0]}
        return {}  # EnvSum: its terms are its children

    def values(self, nodes: np.ndarray, name: str) -> np.ndarray:
        """Field `name` of many nodes of one fixed-layout kind at once."""
        nodes = np.asarray(nodes, dtype=np.int64)
        if nodes.size == 0:
            return np.zeros(0)
        code = int(self.codes[nodes[0]])
        lay = LAYOUTS[code]
        if code not in _FIXED or np.any(self.codes[nodes] != code):
            raise ValueError(f"values() reads one fixed-layout kind, not {lay.name}")
        lo, hi = lay.span(name)
        kind = dict(lay.fields)[name]
        dtype = np.dtype("<" + _STRUCT_CODE[kind])
        u8 = np.frombuffer(self.data, dtype=np.uint8)
        at = self.pos[nodes][:, None] + (lo + np.arange(hi - lo))
        out: np.ndarray = u8[at].view(dtype).reshape(len(nodes))
        return out != 0 if kind == "?" else out

    def custom_samples(self, node: int) -> np.ndarray:
        """The stored samples of Custom node `node` (float32 or complex64)."""
        p = self.custom[node]
        dtype = np.dtype("<c8" if p["dtype"] == "complex64" else "<f4")
        return np.frombuffer(self.data, dtype=dtype, count=p["count"], offset=p["offset"])

    def payload(self, i: int) -> bytes:
        """The bytes of node i's payload, its type code first."""
        end = int(self.pos[i + 1]) if i + 1 < len(self) else self._payload_end
        return self.data[int(self.pos[i]):end]

    def subgraph(self, root: int) -> bytes:
        """The bytes of the graph under node `root`, as the module would
        write that node: numbered in pre-order, each node once, payloads as
        stored."""
        return self._extract([Record("", raw=self.payload(root))], root)

    def shifted_sum(self, roots: Sequence[int], shifts: Sequence[float]) -> bytes:
        """The bytes of an EnvSum whose k-th term is an EnvShift by
        `shifts[k]` over the graph under node `roots[k]` (nodes the terms
        share written once)."""
        top = [Record("EnvSum", children=list(range(1, len(roots) + 1)))]
        top += [Record("EnvShift", {"dt": float(dt)}) for dt in shifts]
        return self._extract(top, *roots)

    def _extract(self, top: list[Record], *roots: int) -> bytes:
        # `top` records first (the first one the root; a record besides it
        # holds the next of `roots`, a lone record stands for roots[0]), then
        # the nodes under `roots` in pre-order, each once, as stored.
        number: dict[int, int] = {}
        order: list[int] = []
        stack = list(reversed(roots))
        while stack:
            i = stack.pop()
            if i in number:
                continue
            number[i] = len(order)
            order.append(i)
            stack.extend(reversed(self.children(i)))
        if len(top) == 1:  # the node itself, as stored
            index = [number[c] for i in order for c in self.children(i)]
            return write_records([Record("", raw=self.payload(i)) for i in order], index=index)
        base = len(top)
        index = list(range(1, len(roots) + 1))
        index += [base + number[r] for r in roots]
        index += [base + number[c] for i in order for c in self.children(i)]
        nodes = top + [Record("", raw=self.payload(i)) for i in order]
        return write_records(nodes, index=index)

    @cached_property
    def _payload_end(self) -> int:
        i = len(self) - 1
        code = int(self.codes[i])
        at = int(self.pos[i]) + 1
        if code in _FIXED:
            return at + _STRUCTS[code].size
        if code == CUSTOM:
            p = self.custom[i]
            return int(p["offset"]) + int(p["count"]) * (8 if p["dtype"] == "complex64" else 4)
        if code == ENV_PROD:
            return at + 1 + (8 if self.data[at] else 4)
        return at + 8  # EnvSum


def _custom_name(dt: float, complex_data: bool, count: int, samples: bytes) -> str:
    """The name a Custom renders under: "Custom_" and the SHA-256 of its
    spacing, kind, count and samples."""
    digest = hashlib.sha256(_CUSTOM_DIGEST.pack(dt, int(complex_data), count) + samples)
    return "Custom_" + digest.hexdigest()


def _read_custom(data: bytes, pos: int) -> tuple[dict[str, Any], int]:
    lay = LAYOUTS[CUSTOM]
    if len(data) - pos < _CUSTOM_HEAD.size:
        raise _truncated(lay.what)
    start, dt, flag = _CUSTOM_HEAD.unpack_from(data, pos)
    _check_flag(flag)
    pos += _CUSTOM_HEAD.size
    if len(data) - pos < 8:
        raise _truncated(lay.tail)
    (count,) = _U64.unpack_from(data, pos)
    pos += 8
    complex_data = flag != 0
    width = 8 if complex_data else 4
    if count > (len(data) - pos) // width:
        raise _malformed("Custom sample count exceeds the input.")
    # The checks of the Custom constructor, in its order.
    if count == 0:
        raise MalformedEnvelopeError("Custom envelope data must not be empty.")
    if not (dt > 0 and dt < float("inf")):
        raise MalformedEnvelopeError("Custom envelope dt must be positive.")
    samples = data[pos:pos + width * count]
    params = {"start": start, "dt": dt, "count": count,
              "dtype": "complex64" if complex_data else "float32",
              "name": _custom_name(dt, complex_data, count, samples), "offset": pos}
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

    # The payload pass: only the variable-length kinds need more than a
    # table lookup; fields are read later, vectorized or on demand.
    positions = [0] * n
    child_counts = [0] * n
    fixed_children = [LAYOUTS[c].children if c in _FIXED else 0 for c in range(256)]
    custom: dict[int, dict[str, Any]] = {}
    claimed = 0  # child indices the nodes read so far will need
    length = _LENGTH
    flag_at = _FLAG_AT
    pos = 8
    for i in range(n):
        if pos >= size:
            raise _truncated("a type code")
        positions[i] = pos
        code = data[pos]
        step = length[code]
        if step:
            pos += step
            if pos > size:
                raise _truncated(LAYOUTS[code].what)
            for at in flag_at[code]:
                _check_flag(data[positions[i] + at])
            k = fixed_children[code]
            if k:
                child_counts[i] = k
                claimed += k
            continue
        pos += 1
        if code == ENV_PROD:
            lay = LAYOUTS[ENV_PROD]
            if pos >= size:
                raise _truncated(lay.what)
            _check_flag(data[pos])
            pos += 9 if data[pos] else 5
            if pos > size:
                raise _truncated(lay.tail)
            child_counts[i] = 1
            claimed += 1
        elif code == ENV_SUM:
            if size - pos < 8:
                raise _truncated(LAYOUTS[ENV_SUM].what)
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
    counts = np.asarray(child_counts, dtype=np.int64)
    bounds = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(counts, out=bounds[1:])
    pos_arr = np.asarray(positions, dtype=np.int64)
    codes = np.frombuffer(data, dtype=np.uint8)[pos_arr]
    _check_indices(n, codes, bounds, links)
    owners = np.repeat(np.arange(n, dtype=np.int64), counts)
    limit = PATH_ALLOWANCE + PATHS_PER_BYTE * size
    try:
        depth = _check_acyclic(n, owners, links, counts, limit)
    except MalformedEnvelopeError:
        # The module walks the graph depth first and reports the first fault
        # it meets; when a graph has several, that walk tells which.
        raise _malformed(_first_walk_fault(n, bounds.tolist(), links.tolist(), limit)) from None
    parents = np.bincount(links, minlength=n)
    return Graph(data, codes, pos_arr, bounds, links, parents, depth, custom)


def _check_indices(n: int, codes: np.ndarray, bounds: np.ndarray, links: np.ndarray) -> None:
    """Every child index within the node table and every EnvMix factor a
    MixExp, checked node by node as the module does: the first node with a
    fault names it."""
    bad_index = np.flatnonzero(links >= n)
    first_bad = n
    if bad_index.size:
        first_bad = int(np.searchsorted(bounds, bad_index[0], side="right")) - 1
    mixes = np.flatnonzero(codes[:first_bad] == ENV_MIX)
    if mixes.size:
        factors = codes[links[bounds[mixes] + 1]]
        if np.any(factors != MIX_EXP):
            raise _malformed("an EnvMix factor is not a MixExp.")
    if bad_index.size:
        raise _malformed("a child index is outside the node table.")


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


def _first_walk_fault(n: int, bounds: list[int], links: list[int], path_limit: int) -> str:
    """The fault the module's depth-first check meets first: from each node
    not yet seen, in node order, children in order; a child still open is a
    cycle, and a node is measured (depth, tree size) when it closes."""
    new, open_, done = 0, 1, 2
    state = bytearray(n)
    depth = [1] * n
    paths = [1] * n
    for root in range(n):
        if state[root] != new:
            continue
        state[root] = open_
        stack = [[root, bounds[root]]]
        while stack:
            top = stack[-1]
            node, nxt = top
            if nxt < bounds[node + 1]:
                child = links[nxt]
                top[1] = nxt + 1
                if state[child] == open_:
                    return "child links form a cycle."
                if state[child] == new:
                    state[child] = open_
                    stack.append([child, bounds[child]])
                continue
            d, p = 0, 1
            for c in links[bounds[node]:bounds[node + 1]]:
                d = max(d, depth[c])
                p = min(path_limit + 1, p + paths[c])
            if d >= MAX_DEPTH:
                return "the graph is nested too deeply."
            if p > path_limit:
                return "the graph unfolds into too many nodes."
            depth[node], paths[node] = d + 1, p
            state[node] = done
            stack.pop()
    raise AssertionError("the graph has no fault")


# ---------------------------------------------------------------- records

@dataclass(eq=False)
class Record:
    """One node: its Python class name, its parameters by constructor name
    and its children.

    Read records carry every field of `LAYOUTS` under its name, except that
    a flag reads as a bool, an EnvProd's `amp` is a float (RealEnvProd) or a
    complex (COMPLEXEnvProd), a Custom has `start`, `dt`, `count`, `dtype`,
    `name` and `samples` (a read-only array), and an EnvSum has none (its
    terms are its children).

    `children` are node indices in a node table (`read_records`,
    `write_records`) or Records in a tree (`read_tree`, `write_tree`).

    For writing, parameters may also say what the rest of the record does not:
    an EnvSum's `count`, a Custom's `count` and `flag` (default: from its
    `samples`, an array or raw bytes, and `dtype`), an EnvProd's `variant`
    byte; a flag field may be any byte value. `raw` payload bytes (type code
    first), when given, are written instead of the class and parameters.
    """

    cls: str
    params: dict[str, Any] = field(default_factory=dict)
    children: list[Any] = field(default_factory=list)
    raw: bytes | None = None

    def __repr__(self) -> str:
        kids = [c if isinstance(c, int) else f"<{c.cls}>" for c in self.children]
        return f"Record({self.cls!r}, {self.params!r}, {kids!r})"


def read_records(data: bytes | bytearray | memoryview) -> list[Record]:
    """The nodes of a serialized envelope in node order, children as node
    indices; raises MalformedEnvelopeError."""
    g = read_graph(data)
    out = []
    for i in range(len(g)):
        p = g.params(i)
        if g.codes[i] == CUSTOM:
            samples = g.custom_samples(i)
            p["samples"] = samples
        out.append(Record(g.class_of(i), p, g.children(i)))
    return out


def read_tree(data: bytes | bytearray | memoryview) -> Record:
    """The root of a serialized envelope, children as Records; a node that
    several parents hold is one Record object."""
    records = read_records(data)
    for r in records:
        r.children = [records[c] for c in r.children]
    return records[0]


def payload(record: Record) -> bytes:
    """The payload bytes of one record, its type code first."""
    if record.raw is not None:
        return record.raw
    code = _BY_CLASS.get(record.cls)
    if code is None:
        raise ValueError(f"no serialized form for class {record.cls!r}")
    p = record.params
    if code == ENV_SUM:
        return bytes([code]) + _U64.pack(p.get("count", len(record.children)))
    if code == ENV_PROD:
        cplx = record.cls == COMPLEX_PROD_CLASS
        amp = p["amp"]
        factor = _C64.pack(amp.real, amp.imag) if cplx else _F32.pack(amp)
        return bytes([code]) + _U8.pack(p.get("variant", int(cplx))) + factor
    if code == CUSTOM:
        samples = p["samples"]
        if isinstance(samples, (bytes, bytearray, memoryview)):
            raw = bytes(samples)
            cplx = p.get("dtype") == "complex64"
            count = len(raw) // (8 if cplx else 4)
        else:
            arr = np.asarray(samples)
            cplx = arr.dtype.kind == "c" or p.get("dtype") == "complex64"
            arr = np.ascontiguousarray(arr, dtype="<c8" if cplx else "<f4")
            raw, count = arr.tobytes(), arr.size
        head = _CUSTOM_HEAD.pack(p["start"], p["dt"], p.get("flag", int(cplx)))
        return bytes([code]) + head + _U64.pack(p.get("count", count)) + raw
    lay = LAYOUTS[code]
    values = [int(p[name]) if kind == "?" else p[name] for name, kind in lay.fields]
    return bytes([code]) + _STRUCTS[code].pack(*values)


def write_records(records: Sequence[Record], *, count: int | None = None,
                  index: Iterable[int] | None = None, trailing: bytes = b"") -> bytes:
    """Bytes of a node table: the header (`count`, by default the number of
    records), the payloads in order, the index section (`index`, by default
    every record's children, node indices, in order) and `trailing` bytes.
    A record object given several times is several nodes of one payload."""
    payloads: dict[int, bytes] = {}
    parts = [_U64.pack(len(records) if count is None else count)]
    for r in records:
        b = payloads.get(id(r))
        if b is None:
            b = payloads[id(r)] = payload(r)
        parts.append(b)
    if index is None:
        index = [c for r in records for c in r.children]
    parts.append(np.fromiter(index, dtype=np.int64).astype("<u4").tobytes())
    parts.append(trailing)
    return b"".join(parts)


def write_tree(root: Record) -> bytes:
    """Bytes of the graph under `root`, whose children are Records: numbered
    in pre-order and each Record object written once, as the module writes
    a graph."""
    number: dict[int, int] = {}
    order: list[Record] = []
    stack = [root]
    while stack:
        r = stack.pop()
        if id(r) in number:
            continue
        number[id(r)] = len(order)
        order.append(r)
        stack.extend(reversed(r.children))
    table = [Record(r.cls, r.params, [number[id(c)] for c in r.children], r.raw) for r in order]
    return write_records(table)
