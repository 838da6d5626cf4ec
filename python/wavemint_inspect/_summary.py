"""summary(): what a long envelope holds and what rendering it would cost."""
from __future__ import annotations

import bisect
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ._format import (COMPLEX_SHAPE_CODES, CUSTOM, ENV_MIX, ENV_PROD, ENV_SHIFT, ENV_SUM, LAYOUTS,
                      MIX_EXP, SHAPE_CODES, Graph, is_shape)
from .grid import (COEF_QUANTUM, INT64_MIN, QUANTUM, _slot, check_resolution, llround, quantize,
                   sample_count, sum_extent)
from ._tree import graph_of


@dataclass
class Summary:
    """The counts and costs `summary` reports; `str()` gives a short text.

    Grid figures (`first_sample` .. `cache_bytes`) are None when no resolution
    was given. `pulse_phases` and `phasor_tables` together are the entries a
    render fills in a new WaveCache of that resolution: one per distinct
    pulse and grid phase, and one per phasor table of the mixes.
    """

    root: str
    start: float
    end: float
    terms: int
    nodes: int
    classes: dict[str, int]
    is_complex: bool
    pulses: int
    resolution: float | None = None
    first_sample: float | None = None
    samples: int | None = None
    nbytes: int | None = None
    pulse_phases: int | None = None
    phasor_tables: int | None = None
    cache_entries: int | None = None
    cache_bytes: int | None = None

    @property
    def duration(self) -> float:
        return self.end - self.start

    @property
    def dtype(self) -> str:
        return "complex64" if self.is_complex else "float32"

    def __str__(self) -> str:
        kinds = ", ".join(f"{n} {k}" for k, n in
                          sorted(self.classes.items(), key=lambda kv: (-kv[1], kv[0])))
        lines = [
            f"{self.root}: {self.terms} term{'s' if self.terms != 1 else ''}, "
            f"{'complex' if self.is_complex else 'real'}, from {self.start:.10g} to "
            f"{self.end:.10g} (duration {self.duration:.10g})",
            f"  nodes: {self.nodes} ({kinds})",
            f"  distinct pulses: {self.pulses}",
        ]
        if self.resolution is not None:
            lines += [
                f"  at resolution {self.resolution:g}: {self.samples} {self.dtype} samples "
                f"from t = {self.first_sample:.10g} ({_size(self.nbytes or 0)})",
                f"  cache entries: {self.cache_entries} ({self.pulse_phases} pulse x grid phase,"
                f" {self.phasor_tables} phasor tables; {_size(self.cache_bytes or 0)})",
            ]
        return "\n".join(lines)


def _size(n: int) -> str:
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1024  # type: ignore[assignment]
    raise AssertionError


def summary(env: Any, resolution: Any = None) -> Summary:
    """Counts and rendering costs of `env` (an envelope or its serialized bytes),
    without rendering it.

    Reports the time span, the number of terms (of a top-level sum, else 1),
    nodes by class, real or complex and the number of distinct pulses. With a
    `resolution` (a number or a WaveCache) also the first sample time, the
    rendered length and memory, and the cache entries a render fills in a new
    cache of that resolution (distinct pulses times grid phases, plus phasor
    tables) with their memory."""
    g = graph_of(env)
    classes = g.class_counts()
    cplx = _is_complex(g, 0)
    shapes = np.flatnonzero(is_shape(g.codes))
    pulses = len(np.unique(_shape_table(g, shapes)[0]))
    out = Summary(root=g.class_of(0), start=0.0, end=0.0,
                  terms=int(g.bounds[1]) if g.codes[0] == ENV_SUM else 1,
                  nodes=len(g), classes=dict(classes), is_complex=cplx, pulses=pulses)
    res = None if resolution is None else check_resolution(resolution)
    plan = _chain_plan(g, res) or _Plan(g, res)
    out.start, out.end = plan.span
    if res is not None:
        width = 8 if cplx else 4
        out.resolution = res
        out.first_sample = plan.first_sample
        out.samples = plan.samples
        out.nbytes = plan.samples * width
        out.pulse_phases = plan.entry_count
        out.phasor_tables = plan.table_count
        out.cache_entries = out.pulse_phases + out.phasor_tables
        out.cache_bytes = plan.entry_samples * width + plan.table_samples * 8
    return out


def _is_complex(g: Graph, root: int) -> bool:
    """What `is_complex()` of node `root` answers: whether a complex shape,
    mix or complex product is reached through sums, shifts and real products."""
    codes = g.codes
    seen = np.zeros(len(g), dtype=bool)
    frontier = np.array([root], dtype=np.int64)
    seen[root] = True
    while frontier.size:
        c = codes[frontier]
        cplx = np.isin(c, list(COMPLEX_SHAPE_CODES)) | (c == MIX_EXP) | (c == ENV_MIX)
        prod = c == ENV_PROD
        if prod.any():
            cplx[prod] = g.complex_products(frontier[prod])
        if cplx.any():
            return True
        if any(g.custom[i]["dtype"] == "complex64" for i in frontier[c == CUSTOM].tolist()):
            return True
        frontier = frontier[(c == ENV_SUM) | (c == ENV_SHIFT) | prod]
        lo, hi = g.bounds[frontier], g.bounds[frontier + 1]
        frontier = g.links[_ranges(lo, hi)]
        frontier = np.unique(frontier[~seen[frontier]])
        seen[frontier] = True
    return False


def _ranges(lo: np.ndarray, hi: np.ndarray) -> np.ndarray:
    """The concatenation of range(lo[k], hi[k]) for every k."""
    sizes = hi - lo
    total = int(sizes.sum())
    return np.repeat(lo - np.cumsum(sizes) + sizes, sizes) + np.arange(total)


# The quantized parameters each shape keys its cached samples by, in key
# order: (parameter, quantum), None for integers and flags taken as they are.
# A Custom is keyed by the digest in its name instead.
_KEY_RULES: dict[str, tuple[tuple[str, float | None], ...]] = {
    "Gaussian": (("w", QUANTUM),),
    "GaussianDRAG": (("w", QUANTUM), ("coef", COEF_QUANTUM), ("df", QUANTUM)),
    "CosineDRAG": (("w", QUANTUM), ("coef", COEF_QUANTUM), ("df", QUANTUM)),
    "Triangle": (("tlen", QUANTUM), ("fall", None)),
    "Rect": (("tlen", QUANTUM),),
    "Flattop": (("w_left", QUANTUM), ("w_right", QUANTUM), ("tlen", QUANTUM)),
    "RippleRect": (("ripple0", QUANTUM), ("ripple1", QUANTUM), ("ripple2", QUANTUM),
                   ("ripple3", QUANTUM), ("w", QUANTUM), ("tlen", QUANTUM)),
    "PowerSineCosine": (("tlen", QUANTUM), ("m", None), ("n", None), ("k", COEF_QUANTUM),
                        ("phase", COEF_QUANTUM)),
    "GaussianXPower": (("w", QUANTUM), ("m", None)),
}


def _shape_key(g: Graph, i: int) -> tuple[Any, ...]:
    """(cache name, cache key) of shape node i: its class name (a Custom's
    digest text) and its parameters quantized as wavemint keys them."""
    p = g.params(i)
    name = g.class_of(i)
    if name == "Custom":
        return (p["name"], ())
    return (name, tuple(int(p[k]) if q is None else quantize(p[k], q)
                        for k, q in _KEY_RULES[name]))


def _shape_span(g: Graph, i: int) -> tuple[float, float]:
    """start() and end() of shape or MixExp node i, as its constructor sets them."""
    p = g.params(i)
    name = g.class_of(i)
    if name == "Custom":
        return p["start"], float(p["count"]) * p["dt"] + p["start"]
    if name == "MixExp":
        return p["start"], p["end"]
    s, e = _spans_of(name, {k: np.asarray(v) for k, v in p.items() if isinstance(v, float)})
    return float(s), float(e)


# start() and end() of the shapes from their fields (arrays or scalars),
# with the constructors' arithmetic.
def _spans_of(name: str, f: dict[str, np.ndarray]) -> tuple[np.ndarray, np.ndarray]:
    if name in ("Gaussian", "GaussianDRAG", "GaussianXPower"):
        return f["t0"] - 3.0 * f["w"], f["t0"] + 3.0 * f["w"]
    if name == "CosineDRAG":
        return f["t0"] - 0.5 * f["w"], f["t0"] + 0.5 * f["w"]
    if name in ("Rect", "Triangle", "PowerSineCosine"):
        return f["t0"], f["t0"] + f["tlen"]
    if name == "Flattop":
        return f["t0"] - 3.0 * f["w_left"], (f["t0"] + f["tlen"]) + 3.0 * f["w_right"]
    if name == "RippleRect":
        return f["t0"] - 3.0 * f["w"], (f["t0"] + f["tlen"]) + 3.0 * f["w"]
    raise ValueError(f"no span rule for {name}")


def _shape_table(g: Graph, nodes: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """For shape nodes `nodes`: an id per distinct (cache name, key), and
    every node's start() and end(); as `_shape_key` and `_shape_span`, for
    many nodes at once."""
    kid = np.zeros(len(nodes), dtype=np.int64)
    start = np.zeros(len(nodes))
    end = np.zeros(len(nodes))
    names = g.classes()
    kinds = np.array([names[i] for i in nodes.tolist()], dtype=object)
    ids = 0
    for name in sorted(set(kinds.tolist())):
        at = np.flatnonzero(kinds == name)
        group = nodes[at]
        if name == "Custom":
            keys: dict[Any, int] = {}
            for k, i in zip(at.tolist(), group.tolist()):
                kid[k] = ids + keys.setdefault(_shape_key(g, i), len(keys))
                start[k], end[k] = _shape_span(g, i)
            ids += len(keys)
            continue
        fields = {f: g.values(group, f) for f, _ in
                  next(lay for lay in LAYOUTS.values() if lay.name == name).fields}
        start[at], end[at] = _spans_of(name, fields)
        columns = [fields[f].astype(np.int64) if q is None else _quantize_all(fields[f], q)
                   for f, q in _KEY_RULES[name]]
        local = _row_ids(np.stack(columns, axis=1))
        kid[at] = ids + local
        ids += int(local.max()) + 1
    return kid, start, end


_VISIT, _AFTER_SHIFT, _AFTER_MIX, _AFTER_SUM, _AFTER_ROOT, _REMEMBER, _TERM = range(7)

# Bound on the rounding of a float64 time, relative to the magnitudes it
# is computed from: several ulps, for the additions and the division by the
# quantum on the way from a shift to a leaf's quanta.
_ROUNDING = 2.0 ** -48


def _leaf_margin(t: float, s: float, x: float) -> float:
    """How far (in time) the shift x of a leaf starting at s (t = s + x) may
    move while t keeps its count of quanta: the distance of t / 1e-5 to the
    nearest rounding boundary, less a bound on the rounding on the way."""
    v = t / QUANTUM
    a = llround(v)
    room = min(abs(v - (a - 0.5)), abs((a + 0.5) - v)) * QUANTUM
    return room - _ROUNDING * (abs(s) + abs(x) + abs(t) + QUANTUM)


class _Plan:
    """Follows a render of the graph without computing samples: every term's
    first sample and length, the cache entries filled and the span.

    Mirrors the module: a shape starting at t (after the shifts above it)
    fills the entry (name, grid phase, key) with `sample_count` samples unless
    it exists; a mix takes its phasors at its operand's first sample and
    length, under (df, duration) of its MixExp, or under that key plus the
    length when an existing table has another length; a sum spans from its
    earliest first sample to its latest end. A failing step raises what the
    render raises, at the same point of the walk.

    What a node renders depends on its shift only through the quanta each
    leaf below it starts at. So a node reached by several parents is
    followed once per placement: its result is kept with the distance (the
    smallest leaf margin below it) the shift may move without moving any
    leaf off its quantum, and a later visit within that distance takes it
    again. The work grows with distinct nodes times distinct placements, not
    with the paths through the graph. `_chain_plan` does the common flat
    case at once."""

    def __init__(self, g: Graph, res: float | None) -> None:
        self.entries: dict[tuple[Any, ...], int] = {}
        self.tables: dict[tuple[int, ...], int] = {}
        # The term of the top-level sum whose render fills each entry and
        # table first (term 0 for an envelope that is not a sum), and the
        # start() and end() of every term.
        self.creators: list[int] = []
        self.term_spans: list[tuple[float, float]] = []
        self._term = 0
        shapes: dict[int, tuple[str, tuple[int, ...], float, float, float]] = {}
        units = llround(res / QUANTUM) if res is not None else 0
        codes = g.codes.tolist()
        links, bounds = g.links.tolist(), g.bounds.tolist()
        shared = (g.parents > 1).tolist()
        # Per shared node: results by exact shift, and (shifts in order, results).
        exact: dict[int, dict[float, tuple[float, int, float, float, float]]] = {}
        near: dict[int, tuple[list[float], list[tuple[float, int, float, float, float]]]] = {}
        entries = self.entries
        inf = float("inf")
        # Values: (first sample, length, start(), end(), margin) of each finished node.
        vals: list[tuple[float, int, float, float, float]] = []
        stack: list[tuple[int, int, float]] = [(_VISIT, 0, 0.0)]
        pop, push, append = stack.pop, stack.append, vals.append
        while stack:
            op, i, x = pop()
            if op == _VISIT:
                code = codes[i]
                if code in SHAPE_CODES:
                    info = shapes.get(i)
                    if info is None:
                        name, key = _shape_key(g, i)
                        s, e = _shape_span(g, i)
                        info = shapes[i] = (name, key, s, e, e - s)
                    name, key, s, e, dur = info
                    if res is None:
                        append((0.0, 0, s, e, inf))
                        continue
                    t = s + x
                    first, phase = _slot(t, res, units)
                    k = (name, phase, key)
                    n = entries.get(k)
                    if n is None:
                        n = entries[k] = sample_count(dur, res)
                        self.creators.append(self._term)
                    append((first, n, s, e, _leaf_margin(t, s, x)))
                    continue
                if shared[i]:
                    if res is None:
                        x = 0.0  # spans do not depend on the shift
                    got = exact.get(i, {}).get(x)
                    if got is None and i in near:
                        got = _nearby(near[i], x)
                    if got is not None:
                        append(got)
                        continue
                    push((_REMEMBER, i, x))
                if code == ENV_SHIFT:
                    dt = g.params(i)["dt"]
                    push((_AFTER_SHIFT, i, x))
                    push((_VISIT, links[bounds[i]], x + dt))
                elif code == ENV_PROD:
                    push((_VISIT, links[bounds[i]], x))
                elif code == ENV_MIX:
                    push((_AFTER_MIX, links[bounds[i] + 1], x))
                    push((_VISIT, links[bounds[i]], x))
                elif code == ENV_SUM:
                    terms = links[bounds[i]:bounds[i + 1]]
                    if not terms:
                        append((0.0, 0, 0.0, 0.0, inf))
                        continue
                    push((_AFTER_SUM if i else _AFTER_ROOT, len(terms), x))
                    for k, t in reversed(list(enumerate(terms))):
                        push((_VISIT, t, x))
                        if not i:
                            push((_TERM, k, x))
                else:  # a MixExp rendered on its own
                    s, e = _shape_span(g, i)
                    if res is None:
                        append((0.0, 0, s, e, inf))
                        continue
                    t = s + x
                    first, _ = _slot(t, res, units)
                    n = sample_count(e - s, res)
                    self._table(g, i, n)
                    append((first, n, s, e, _leaf_margin(t, s, x)))
            elif op == _AFTER_SHIFT:
                first, n, s, e, m = vals[-1]
                dt = g.params(i)["dt"]
                # The child's shift x + dt carries a move of x, plus its rounding.
                m -= _ROUNDING * (abs(x) + abs(dt) + QUANTUM)
                vals[-1] = (first, n, s + dt, e + dt, m)
            elif op == _AFTER_MIX:
                if res is not None:
                    self._table(g, i, vals[-1][1])
            elif op == _TERM:
                self._term = i
            elif op == _AFTER_SUM or op == _AFTER_ROOT:  # over the last i values
                part = vals[-i:]
                del vals[-i:]
                if op == _AFTER_ROOT:
                    self.term_spans = [(v[2], v[3]) for v in part]
                s = min(v[2] for v in part)
                e = max(v[3] for v in part)
                m = min(v[4] for v in part)
                if res is None:
                    append((0.0, 0, s, e, m))
                    continue
                t0, n = sum_extent([v[0] for v in part], [v[1] for v in part], res)
                append((t0, n, s, e, m))
            else:  # _REMEMBER the value of node i at shift x
                v = vals[-1]
                exact.setdefault(i, {})[x] = v
                if v[4] > 0:
                    xs, rs = near.setdefault(i, ([], []))
                    at = bisect.bisect_left(xs, x)
                    xs.insert(at, x)
                    rs.insert(at, v)
        self.first_sample, self.samples, s, e, _ = vals[0]
        self.span = (s, e)
        if not self.term_spans:
            self.term_spans = [(s, e)]
        self.entry_count = len(self.entries)
        self.entry_samples = sum(self.entries.values())
        self.table_count = len(self.tables)
        self.table_samples = sum(self.tables.values())

    def _table(self, g: Graph, i: int, n: int) -> None:
        p = g.params(i)
        key = (quantize(p["df"]), quantize(p["end"] - p["start"], COEF_QUANTUM))
        have = self.tables.get(key)
        if have is None:
            self.tables[key] = n
            self.creators.append(self._term)
        elif have != n and key + (n,) not in self.tables:
            self.tables[key + (n,)] = n
            self.creators.append(self._term)


def _nearby(kept: tuple[list[float], list[tuple[float, int, float, float, float]]],
            x: float) -> tuple[float, int, float, float, float] | None:
    """The result kept at the shift nearest x on either side, if x lies
    within half its margin; its margin as seen from x is what is left of it."""
    xs, rs = kept
    at = bisect.bisect_left(xs, x)
    for j in (at - 1, at):
        if 0 <= j < len(xs):
            d = abs(x - xs[j])
            first, n, s, e, m = rs[j]
            if d < 0.5 * m:
                return first, n, s, e, m - d
    return None


def _llround_all(x: np.ndarray) -> np.ndarray:
    """llround of every element, all within the int64 range."""
    ax = np.abs(x)
    r = np.floor(ax)
    r += ax - r >= 0.5
    return np.where(x < 0, -r, r).astype(np.int64)


def _fits_int64(x: np.ndarray) -> np.ndarray:
    ok: np.ndarray = np.isfinite(x) & (np.abs(x) < 9.2233720368547758e18)
    return ok


def _quantize_all(x: np.ndarray, q: float) -> np.ndarray:
    v = x / q
    ok = _fits_int64(v)
    out = np.full(v.shape, INT64_MIN, dtype=np.int64)
    if ok.any():
        out[ok] = _llround_all(v[ok])
    return out


def _row_ids(rows: np.ndarray) -> np.ndarray:
    """An id per distinct row of the integer matrix `rows` (ids in the rows'
    sorted order)."""
    order = np.lexsort(rows.T[::-1])
    ordered = rows[order]
    new = np.ones(len(rows), dtype=bool)
    new[1:] = np.any(ordered[1:] != ordered[:-1], axis=1)
    ids = np.empty(len(rows), dtype=np.int64)
    ids[order] = np.cumsum(new) - 1
    return ids


def _first_ids(rows: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Ids of the distinct rows of `rows`, numbered in order of first
    occurrence, and the index of each id's first occurrence."""
    if len(rows) == 0:
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
    ids = _row_ids(rows)
    first = np.full(int(ids.max()) + 1, len(ids), dtype=np.int64)
    np.minimum.at(first, ids, np.arange(len(ids)))
    order = np.argsort(first, kind="stable")
    rank = np.empty(len(first), dtype=np.int64)
    rank[order] = np.arange(len(first))
    return rank[ids], first[order]


@dataclass
class ChainTerms:
    """A render of a flat graph followed term by term, in term order.

    Per term: `start`, `end` (its start() and end()), `first` (its first
    sample), `count` (its samples) and `entry`, the cached-samples entry it
    renders from; entries are numbered in the order a render first fills
    them, `entry_len` is their length and `entry_first` the term that fills
    each. Per mix, in render order (by term, inner mix first): `mix_term`
    and `mix_table`, the phasor table it takes, numbered likewise (with
    `table_len` and `table_first`); a table is (df, duration) of the
    MixExp, or that and a length when the first rendering of the key had
    another length.
    """

    start: np.ndarray
    end: np.ndarray
    first: np.ndarray
    count: np.ndarray
    entry: np.ndarray
    entry_len: np.ndarray
    entry_first: np.ndarray
    mix_term: np.ndarray
    mix_table: np.ndarray
    table_len: np.ndarray
    table_first: np.ndarray
    phase: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int64))
    # The start() of each term's shape, and the shifts above it, outermost first.
    leaf_start: np.ndarray = field(default_factory=lambda: np.zeros(0))
    shifts: list[tuple[np.ndarray, np.ndarray]] = field(default_factory=list)

    def placed(self, terms: np.ndarray, extra: np.ndarray,
               res: float) -> tuple[np.ndarray, np.ndarray]:
        """(first sample, grid phase) of the shapes of `terms` when each term
        is shifted by `extra` more, above its own shifts (as an EnvShift over
        the term adds it: first, then the term's shifts in order). Where the
        start falls off the grid the phase is INT64_MIN."""
        x = np.asarray(extra, dtype=np.float64).copy()
        for is_shift, dt in self.shifts:
            x = np.where(is_shift[terms], x + dt[terms], x)
        v = (self.leaf_start[terms] + x) / QUANTUM
        ok = _fits_int64(v)
        units = llround(res / QUANTUM)
        a = _llround_all(np.where(ok, v, 0.0))
        q = np.where(a >= 0, a // units, -((-a) // units))
        phase = np.where(ok, a - q * units, INT64_MIN)
        return q.astype(np.float64) * res, phase


class _ChainResult:
    """The figures of `_Plan`, filled by `_chain_plan`."""

    span: tuple[float, float]
    first_sample: float = 0.0
    samples: int = 0
    entry_count = entry_samples = table_count = table_samples = 0


def _chain_plan(g: Graph, res: float | None) -> _ChainResult | None:
    """The plan of `_Plan` at once for the form the operators build (see
    `chain_terms`); None for any other graph."""
    terms = chain_terms(g, res)
    if terms is None:
        return None
    out = _ChainResult()
    out.span = (float(terms.start.min()), float(terms.end.max()))
    if res is None:
        return out
    if g.codes[0] == ENV_SUM:
        out.first_sample, out.samples = sum_extent(terms.first, terms.count, res)
    else:
        out.first_sample, out.samples = float(terms.first[0]), int(terms.count[0])
    out.entry_count = len(terms.entry_len)
    out.entry_samples = int(terms.entry_len.sum())
    out.table_count = len(terms.table_len)
    out.table_samples = int(terms.table_len.sum())
    return out


def chain_terms(g: Graph, res: float | None) -> ChainTerms | None:
    """A render of the form the operators build, followed at once: a sum (or
    a single term) whose terms are chains of products, shifts and mixes over
    one shape each. None for any other graph. Raises what the render raises,
    for the first term whose render fails (without a resolution, the grid
    figures are left empty)."""
    codes = g.codes
    if codes[0] == ENV_SUM:
        terms = g.links[g.bounds[0]:g.bounds[1]]
        if terms.size == 0:
            return None
    else:
        terms = np.zeros(1, dtype=np.int64)
    has_child = g.bounds[1:] > g.bounds[:-1]
    first_child = np.where(has_child, g.links[np.minimum(g.bounds[:-1], max(len(g.links) - 1, 0))]
                           if len(g.links) else -1, -1)
    cur = terms.copy()
    shift = np.zeros(cur.size)
    levels: list[tuple[np.ndarray, np.ndarray]] = []  # (shift mask, dt) per level
    mixes: list[tuple[np.ndarray, np.ndarray, int]] = []  # (term, MixExp, level)
    shift_nodes = np.flatnonzero(codes == ENV_SHIFT)
    dt_of = np.zeros(len(g))
    if shift_nodes.size:
        dt_of[shift_nodes] = g.values(shift_nodes, "dt")
    for level in range(g.depth + 1):
        c = codes[cur]
        if np.any(c == ENV_SUM) or np.any(c == MIX_EXP):
            return None
        is_shift = c == ENV_SHIFT
        is_mix = c == ENV_MIX
        through = is_shift | is_mix | (c == ENV_PROD)
        if not through.any():
            break
        dt = dt_of[cur]
        shift = np.where(is_shift, shift + dt, shift)
        levels.append((is_shift, dt))
        if is_mix.any():
            at = np.flatnonzero(is_mix)
            mixes.append((at, g.links[g.bounds[cur[at]] + 1], level))
        cur = np.where(through, first_child[cur], cur)

    leaves, inv = np.unique(cur, return_inverse=True)
    inv = inv.reshape(-1)
    kid, s_leaf, e_leaf = _shape_table(g, leaves)
    s, e = s_leaf[inv], e_leaf[inv]
    for is_shift, dt in reversed(levels):  # start() and end() add shifts bottom-up
        s = np.where(is_shift, s + dt, s)
        e = np.where(is_shift, e + dt, e)
    none = np.zeros(0, dtype=np.int64)
    out = ChainTerms(s, e, np.zeros(0), none, none, none, none, none, none, none, none)
    if res is None:
        return out
    units = llround(res / QUANTUM)
    # The render walks the terms in order; the first that fails raises: a
    # start beyond the grid, or a new entry whose duration gives no count.
    v = (s_leaf[inv] + shift) / QUANTUM
    bad_time = np.flatnonzero(~_fits_int64(v))
    n_ok = int(bad_time[0]) if bad_time.size else len(v)
    a = _llround_all(v[:n_ok])
    q = np.where(a >= 0, a // units, -((-a) // units))
    phase = a - q * units
    entry, at_first = _first_ids(np.stack([kid[inv[:n_ok]], phase], axis=1))
    own = _counts_or_none(e_leaf - s_leaf, res)
    entry_len = own[inv[:n_ok]][at_first]
    bad_count = at_first[entry_len < 0]
    if bad_count.size:
        leaf = inv[bad_count[0]]
        sample_count(e_leaf[leaf] - s_leaf[leaf], res)  # raises the render's error for it
    if bad_time.size:
        raise RuntimeError("Envelope time is out of range.")
    out.first = q.astype(np.float64) * res
    out.phase, out.leaf_start, out.shifts = phase, s_leaf[inv], levels
    out.count = entry_len[entry]
    out.entry, out.entry_len, out.entry_first = entry, entry_len, at_first
    if mixes:
        term = np.concatenate([m[0] for m in mixes])
        factor = np.concatenate([m[1] for m in mixes])
        depth = np.concatenate([np.full(m[0].size, m[2]) for m in mixes])
        order = np.lexsort((-depth, term))  # render order: by term, inner mix first
        term, factor = term[order], factor[order]
        start, end = g.values(factor, "start"), g.values(factor, "end")
        key = np.stack([_quantize_all(g.values(factor, "df"), QUANTUM),
                        _quantize_all(end - start, COEF_QUANTUM)], axis=1)
        n = out.count[term]
        base_id, base_at = _first_ids(key)
        base = n[base_at]
        # A length other than the one the key's table was made for: a table
        # keyed by that length too, after every plain key.
        other = n != base[base_id]
        long_id, long_at = _first_ids(np.column_stack([key, n])[other])
        table = base_id.copy()
        table[other] = len(base) + long_id
        out.mix_term, out.mix_table = term, table
        out.table_len = np.concatenate([base, n[other][long_at]])
        out.table_first = np.concatenate([term[base_at], term[other][long_at]])
    return out


def _counts_or_none(durations: np.ndarray, res: float) -> np.ndarray:
    """`sample_count` of every duration, -1 where it raises."""
    with np.errstate(invalid="ignore", over="ignore"):
        steps = np.floor(durations / res + 0.5)
        ok = np.isfinite(steps) & (steps > -2.5) & (steps < 4.6e18)
    out: np.ndarray = np.where(ok, np.where(ok, steps, 0).astype(np.int64) + 2, -1)
    return out
