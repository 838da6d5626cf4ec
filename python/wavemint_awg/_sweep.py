"""Sweeps: every point of one or more parameter axes rendered on one fixed
window, as arrays of shape (points..., samples) per channel."""
from __future__ import annotations

import itertools
import math
import operator
from collections.abc import Callable, Collection, Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import numpy.typing as npt
import _wavemint_companion as _native
import wavemint as wm
from wavemint_inspect._format import ENV_SUM

from ._door import Audit, audit_channels
from ._grid import Grid, Real
from ._quantize import _format, _when
from ._render import _WHOLE_SLACK, _rendering, _split_names, window_of, window_rules

if TYPE_CHECKING:
    from distributed import Client
else:
    # Annotations read at run time (the reference docs) without importing
    # distributed, which is optional.
    Client = Any

__all__ = ["Sweep", "sweep"]

Channels = Mapping[str, wm.AbstractEnvelope]
Build = Callable[..., Channels]


@dataclass(frozen=True)
class Sweep:
    """The rendered sweep: one row per point, every row on the same window.

    `start` and `stop` (your unit) bound the window ``[start, stop)`` of
    `samples` samples; row i of every array holds point i, the points being
    the combinations of the axes' values in row-major order (the last axis
    fastest), so an array's shape is ``shape + (samples,)``.

    `waves` maps output names to float32 or complex64 arrays (names and
    dtypes as :func:`render_channels` gives them with ``iq=split``); `codes`
    maps the same names to integer codes (with ``codes=True``); `clipped`
    counts the clipped codes of each output (``clip="clip"``). Point i's row
    of an output equals, bit for bit, the output of::

        render_channels(build(**point_i), grid, sweep.start, sweep.stop,
                        granularity, min_length, iq=sweep.split)

    (a channel that is complex at some points is complex64 at all of them,
    as ``render_window(..., complex_output=True)`` gives a real one), and its
    codes those of ``to_int`` of that output.
    """

    start: float
    stop: float
    samples: int
    axes: dict[str, list[Any]]
    split: frozenset[str]
    waves: dict[str, npt.NDArray[Any]] = field(default_factory=dict)
    codes: dict[str, npt.NDArray[np.signedinteger[Any]]] = field(default_factory=dict)
    clipped: dict[str, int] = field(default_factory=dict)

    @property
    def shape(self) -> tuple[int, ...]:
        """The shape of the points: one length per axis, in order."""
        return tuple(len(v) for v in self.axes.values())

    def point(self, index: int | Sequence[int]) -> dict[str, Any]:
        """The axis values of a point, by its flat index or its index per axis."""
        at: tuple[int, ...] = (
            tuple(int(k) for k in np.unravel_index(operator.index(index), self.shape))
            if not isinstance(index, Sequence) else tuple(operator.index(k) for k in index))
        return {name: values[k] for (name, values), k in zip(self.axes.items(), at)}


def sweep(build: Build, axes: Mapping[str, npt.ArrayLike | Sequence[Any]], grid: Grid,
          start: Real | None = None, stop: Real | None = None, *, granularity: int = 16,
          min_length: int = 0, iq: bool | Collection[str] = False, waves: bool = True,
          codes: bool = False, full_scale: Real = 1.0, bits: int = 16,
          clip: Literal["raise", "clip"] = "raise", allow_aliasing: bool = False,
          client: Client | None = None) -> Sweep:
    """Renders `build` at every point of `axes` onto one window.

    `axes` maps parameter names to their values (one-dimensional each); the
    points are all their combinations, in row-major order. `build` is called
    once per point with the point's values as keyword arguments (Python
    numbers for numeric axes) and returns the point's channels, a mapping of
    names to envelopes built in the grid unit of `grid`, with the same names
    at every point. Nothing else is asked of it: it may build a new pulse per
    point or return the same objects again.

    The window is ``[start, stop)`` (your unit), each end rounded to the
    nearest sample, as :func:`render_channels` takes it; without `start` or
    `stop`, the window that render_channels would choose for the channels of
    all points together. Its length is a multiple of `granularity` and at
    least `min_length`.

    Every distinct envelope is audited once (as render_channels audits its
    channels; a fault is refused naming the point, the channel, the term and
    the value) and rendered once, through ``grid.cache``: envelopes that are
    equal node for node and value for value, whichever point built them,
    share one rendering, copied into every row that takes it. A pulse that
    recurs at many points at the same grid phase is computed once by the
    cache, whatever its amplitude and phase.

    - `iq` splits complex channels into ``name_I`` and ``name_Q`` as in
      render_channels (``True``: every channel that is complex at any point);
    - `waves` (default) keeps the float32/complex64 rows in ``Sweep.waves``;
    - `codes` converts every output to integer codes as :func:`to_int` does
      with `full_scale`, `bits` and `clip` (complex channels must be split);
      ``clip="raise"`` raises ``ValueError`` naming the point, the output and
      the sample of the first code out of range, ``"clip"`` counts them in
      ``Sweep.clipped``. A NaN sample raises in any case.

    With `client` (a ``distributed.Client``; needs ``wavemint[dask]``),
    `build` and the audits still run here, but the points are rendered and
    converted on the cluster's workers, a run of consecutive points per
    task, and only their rows come back (the codes alone when `waves` is
    false). Each task renders with a new cache of its own, which first
    receives, in the order of the sweep, the renderings that make the cache
    entries its points use (a pulse within one quantum of an earlier one
    takes the earlier one's samples, as in one cache): the result equals the
    sweep without a client bit for bit, messages included. ``grid.cache`` is
    neither used nor filled, so:

    - a `grid` whose cache already holds an entry that the sweep's
      renderings use is refused with ``ValueError`` (its samples cannot
      reach the workers): sweep on a new Grid, or without a client;
    - an envelope whose rendering reaches more than 4096 samples beyond the
      window (a long sequence seen through a short window, which renders
      only its part in the window) is refused with ``ValueError``.

    A task that fails raises its exception here; ``TypeError`` for a client
    that is not a ``distributed.Client``; ``RuntimeError`` for a cluster
    without workers.

    Returns a :class:`Sweep`. Raises ``ValueError`` for an axis that is not
    one-dimensional, a point whose channels differ in names from the first
    point's, `codes` with a complex channel not split, and what
    render_channels and to_int raise; ``TypeError`` for a point whose build
    does not return a mapping of envelopes.
    """
    granularity, min_length = window_rules(granularity, min_length)
    scale, bits = _format(full_scale, bits, clip, 32)
    values = _axes(axes)
    points = [dict(zip(values, combo)) for combo in itertools.product(*values.values())]
    built = [_channels_of(build, p, i) for i, p in enumerate(points)]
    names = list(built[0]) if built else []
    for i, chans in enumerate(built):
        if list(chans) != names:
            raise ValueError(f"point {i} ({_point_text(points[i])}) has the channels "
                             f"{list(chans)}, point 0 has {names}: every point needs the same "
                             f"channels, in the same order")
    audits = _audit_points(built, points, grid, allow_aliasing)
    k0, n = window_of([a for row in audits for a in row], grid, start, stop, granularity,
                      min_length)
    complex_names = {name for row in audits for name, a in zip(names, row) if a.is_complex}
    split = _split_names(dict.fromkeys(names), iq, complex_names)
    if codes:
        unsplit = [c for c in names if c in complex_names and c not in split]
        if unsplit:
            raise ValueError(f"codes of the complex channel {unsplit[0]!r} need I and Q: pass "
                             f"iq=True (or name it in iq)")
    layout = _Layout(names, split, complex_names, k0, n)
    spec = (scale, bits) if codes else None
    if client is None or not built:
        rows = render_rows(built, audits, grid, layout, waves=waves, codes=spec)
    else:
        rows = _on_client(client, built, audits, grid, layout, waves, spec)
    shape = tuple(len(v) for v in values.values())
    out = Sweep(start=grid.to_time(k0 * grid.resolution),
                stop=grid.to_time((k0 + n) * grid.resolution), samples=n, axes=values,
                split=frozenset(split))
    for name, array in rows.waves.items():
        out.waves[name] = array.reshape(shape + (n,))
    for name, (array, clipped, nan, first_clip, first_nan) in rows.codes.items():
        if nan or (clipped and clip == "raise"):
            row, column = first_nan if nan else first_clip
            _raise_code_fault(name, row, column, bool(nan), clipped, points, grid, k0,
                              rows, layout, full_scale, bits)
        out.codes[name] = array.reshape(shape + (n,))
        out.clipped[name] = clipped
    return out


def _axes(axes: Mapping[str, Any]) -> dict[str, list[Any]]:
    """Each axis as a list of Python values (numbers for numeric arrays)."""
    if not isinstance(axes, Mapping) or not axes:
        raise ValueError("axes must map at least one parameter name to its values")
    out = {}
    for name, v in axes.items():
        listed = isinstance(v, (list, tuple))
        a = np.asarray(v, dtype=object) if listed else np.asarray(v)
        if a.ndim != 1:
            raise ValueError(f"axis {name!r} must be one-dimensional, not of shape {a.shape}")
        out[str(name)] = list(v) if listed else a.tolist()
    return out


def _point_text(point: Mapping[str, Any]) -> str:
    return ", ".join(f"{k}={v!r}" for k, v in point.items())


def _channels_of(build: Build, point: Mapping[str, Any], i: int) -> Channels:
    chans = build(**point)
    if not isinstance(chans, Mapping):
        raise TypeError(f"point {i} ({_point_text(point)}): build returned a "
                        f"{type(chans).__name__}, not a mapping of channel names to envelopes")
    return chans


def _audit_points(built: Sequence[Channels], points: Sequence[Mapping[str, Any]], grid: Grid,
                  allow_aliasing: bool) -> list[list[Audit]]:
    """The audit of every point's channels, each distinct object audited
    once (one native call for all of them)."""
    unique: dict[int, tuple[wm.AbstractEnvelope, int, str]] = {}
    for i, chans in enumerate(built):
        for name, env in chans.items():
            unique.setdefault(id(env), (env, i, name))
    order = list(unique.values())
    try:
        found = audit_channels({f"{k}": env for k, (env, _, _) in enumerate(order)},
                               grid.resolution, grid=grid, allow_aliasing=allow_aliasing,
                               fingerprint=True)
    except (TypeError, ValueError):
        # The first faulty channel in point order, named with its point.
        for i, chans in enumerate(built):
            audit_channels(chans, grid.resolution, grid=grid, allow_aliasing=allow_aliasing,
                           where=f"point {i} ({_point_text(points[i])}), ")
        raise
    by_id = {id(env): a for (env, _, _), a in zip(order, found)}
    return [[by_id[id(env)] for env in chans.values()] for chans in built]


@dataclass
class _Layout:
    """What the rows of a sweep hold: the channels in order, those split into
    I and Q, those complex at any point, and the window (first sample index
    and sample count)."""

    names: list[str]
    split: set[str]
    complex_names: set[str]
    k0: int
    n: int


@dataclass
class _Rows:
    waves: dict[str, npt.NDArray[Any]] = field(default_factory=dict)
    codes: dict[str, tuple[Any, ...]] = field(default_factory=dict)
    pieces: dict[str, list[tuple[Any, int, list[int]]]] = field(default_factory=dict)
    # The sample at the first out-of-range code of an output, where it is
    # known without the pieces (rows rendered elsewhere).
    values: dict[str, float] = field(default_factory=dict)


def render_rows(built: Sequence[Channels], audits: Sequence[Sequence[Audit]], grid: Grid,
                layout: _Layout, *, waves: bool = True,
                codes: tuple[float, int] | None = None) -> _Rows:
    """The rows of a batch of points (their channels and audits): for each
    channel its distinct envelopes rendered once through ``grid.cache`` and
    placed into the rows of the points that have them. This is the whole
    per-point work of a sweep, so a batch executor can give it any slice of
    the points and stack the rows it returns."""
    pieces = render_pieces(render_jobs(built, audits, layout), grid.cache, grid.resolution,
                           grid.resolution_units, layout)
    return fill_rows(pieces, layout, len(built), waves=waves, codes=codes)


# One rendering of a sweep: the channel's index, the envelope, its audit and
# the rows (points) that take it.
Job = tuple[int, wm.AbstractEnvelope, Audit, list[int]]


def render_jobs(built: Sequence[Channels], audits: Sequence[Sequence[Audit]],
                layout: _Layout) -> list[Job]:
    """The renderings of a batch of points in the order they go through the
    cache: channel by channel, each channel's distinct envelopes in the
    order of the first point that has them."""
    return [(c, env, audit, point_rows)
            for c, name in enumerate(layout.names)
            for env, point_rows, audit in _distinct([chans[name] for chans in built],
                                                    [row[c] for row in audits])]


def render_pieces(jobs: Sequence[Job], cache: wm.WaveCache, res: float, units: int,
                  layout: _Layout) -> dict[str, list[tuple[Any, int, list[int]]]]:
    """Renders the jobs through `cache` in order; for each channel the
    pieces (samples inside the window, their first column, their rows) of
    the jobs that have rows (a job without rows only fills the cache)."""
    k0, n = layout.k0, layout.n
    pieces: dict[str, list[tuple[Any, int, list[int]]]] = {name: [] for name in layout.names}
    for c, env, audit, point_rows in jobs:
        placed = _rendering(env, audit, cache, res, units, k0, n)
        if placed is None or not point_rows:
            continue
        offset, wave = placed
        lo, hi = max(0, -offset), min(len(wave), n - offset)
        if hi <= lo:
            continue
        piece = wave[lo:hi]
        name = layout.names[c]
        if name in layout.complex_names and piece.dtype.kind != "c":
            piece = piece.astype(np.complex64)
        pieces[name].append((piece, offset + lo, point_rows))
    return pieces


def fill_rows(pieces: dict[str, list[tuple[Any, int, list[int]]]], layout: _Layout, p: int, *,
              waves: bool = True, codes: tuple[float, int] | None = None) -> _Rows:
    """The outputs of `p` points from their channels' pieces: float rows
    (with `waves`) and codes (with `codes`, the scale and bits)."""
    n = layout.n
    rows = _Rows(pieces=pieces)
    # (output, pieces, part, complex) of every output, in order.
    fills = []
    for name in layout.names:
        cplx = name in layout.complex_names
        parts = [(name + "_I", 1), (name + "_Q", 2)] if name in layout.split else [(name, 0)]
        for output, part in parts:
            # A real channel split into I and Q: I its samples, Q zeros.
            fills.append((output, pieces[name] if cplx or part != 2 else [],
                          part if cplx else 0, cplx))
    # Every output in one allocation (one mapping when they are large).
    specs: list[tuple[Any, list[int]]] = []
    if waves:
        specs += [(np.dtype(np.complex64 if cplx and part == 0 else np.float32), [p, n])
                  for _, _, part, cplx in fills]
    if codes is not None:
        scale, bits = codes
        specs += [(_code_type(bits), [p, n])] * len(fills)
    arrays = iter(_native.new_arrays(specs))
    if waves:
        for output, taken, part, _ in fills:
            out = next(arrays)
            _native.fill_rows(out, taken, part)
            rows.waves[output] = out
    if codes is not None:
        for output, taken, part, _ in fills:
            out = next(arrays)
            rows.codes[output] = (out, *_native.fill_code_rows(out, taken, part, scale, bits))
    return rows


def _code_type(bits: int) -> np.dtype[Any]:
    return np.dtype(np.int8 if bits <= 8 else np.int16 if bits <= 16 else np.int32)


def _distinct(envs: Sequence[wm.AbstractEnvelope], audits: Sequence[Audit]
              ) -> list[tuple[wm.AbstractEnvelope, list[int], Audit]]:
    """The distinct envelopes among `envs` with the indices that have each:
    the same object, or graphs equal node for node and value for value (the
    fingerprint finds candidates, same_graph confirms them)."""
    groups: dict[tuple[int, int], list[tuple[wm.AbstractEnvelope, list[int], Audit]]] = {}
    out: list[tuple[wm.AbstractEnvelope, list[int], Audit]] = []
    for i, (env, audit) in enumerate(zip(envs, audits)):
        candidates = groups.setdefault(audit.fingerprint, [])
        for entry in candidates:
            if entry[0] is env or _native.same_graph(entry[0], env):
                entry[1].append(i)
                break
        else:
            entry = (env, [i], audit)
            candidates.append(entry)
            out.append(entry)
    return out


def _raise_code_fault(name: str, row: int, column: int, nan: bool, clipped: int,
                      points: Sequence[Mapping[str, Any]], grid: Grid, k0: int, rows: _Rows,
                      layout: _Layout, full_scale: Real, bits: int) -> None:
    """The ValueError of to_int for the first NaN or out-of-range code of an
    output (at `row`, `column`), naming its point."""
    start = grid.to_time(k0 * grid.resolution)
    where = f"point {row} ({_point_text(points[row])}), output {name!r}: sample {column}"
    when = _when(column, start, grid)
    if nan:
        raise ValueError(f"{where}{when} is NaN")
    value = rows.values[name] if name in rows.values else _fault_value(rows, name, row,
                                                                      column, layout)
    fs = float(full_scale)
    top = 2 ** (bits - 1) - 1
    code = np.rint(value * top / fs)
    kind = f"int{bits}" if bits in (8, 16, 32) else f"{bits}-bit"
    raise ValueError(
        f"{where}{when} is {value:.6g} ({value / fs:.4g} of full scale {fs:g}): its code "
        f"{code:.0f} is outside the {kind} range [{-top - 1}, {top}] ({clipped} "
        f"sample{'s' if clipped != 1 else ''} of the output out of range). Lower the "
        f'amplitude or raise full_scale, or pass clip="clip".')


def _fault_value(rows: _Rows, name: str, row: int, column: int, layout: _Layout) -> float:
    """The sample of output `name` at (`row`, `column`), from its pieces."""
    channel = name[:-2] if name.endswith(("_I", "_Q")) and name not in layout.names else name
    part = 2 if name.endswith("_Q") and channel in layout.split else 1
    return _sample_value(rows.pieces[channel], row, column, part,
                         channel in layout.complex_names)


def _sample_value(pieces: Sequence[tuple[Any, int, list[int]]], row: int, column: int,
                  part: int, cplx: bool) -> float:
    for piece, offset, point_rows in pieces:
        if row in point_rows and offset <= column < offset + len(piece):
            v = piece[column - offset]
            return float(v.imag if part == 2 else v.real) if cplx else float(v)
    return 0.0


# ---------------------------------------------------------------- on a cluster

def _on_client(client: Client, built: Sequence[Channels], audits: Sequence[Sequence[Audit]],
               grid: Grid, layout: _Layout, waves: bool,
               codes: tuple[float, int] | None) -> _Rows:
    """render_rows on the workers of `client`, with the same bits: runs of
    consecutive points per task, each task's cache primed with the
    renderings (in sweep order) that make the entries its own use."""
    try:
        import wavemint_dask as wd
    except ImportError as e:
        raise ModuleNotFoundError("sweep(client=...) needs wavemint_dask and "
                                  "dask[distributed]: pip install 'wavemint[dask]'") from e
    client = wd.check_client(client)
    res, units, k0, n = grid.resolution, grid.resolution_units, layout.k0, layout.n
    jobs = render_jobs(built, audits, layout)
    # The jobs that go through the cache, and the whole renderings among them.
    rendering = []
    for j, (c, env, audit, point_rows) in enumerate(jobs):
        if not audit.renders or n == 0:
            continue
        lo = math.floor(audit.start / res) - 1
        hi = math.floor(audit.end / res) + 4
        if hi < k0 or lo >= k0 + n:
            continue
        if hi - lo > n + _WHOLE_SLACK:
            raise ValueError(
                f"point {point_rows[0]}, channel {layout.names[c]!r}: its rendering of about "
                f"{hi - lo} samples reaches beyond the window of {n} samples by more than "
                f"{_WHOLE_SLACK}, and only its part in the window would render: sweep it "
                f"without a client, or on a window that holds it")
        rendering.append(j)
    before = _cache_keys(grid.cache)
    data: dict[int, bytes] = {}

    def serialized(j: int) -> bytes:
        if j not in data:
            data[j] = wm.serialization(jobs[j][1])
        return data[j]

    primers = _primers(jobs, rendering, serialized, res)
    p = len(built)
    tasks = min(p, wd.workers(client) * wd.BLOCKS_PER_WORKER)
    edges = [p * t // tasks for t in range(tasks + 1)]
    payloads = []
    for p0, p1 in zip(edges, edges[1:]):
        own: dict[int, list[int]] = {}
        for j, (_, _, _, point_rows) in enumerate(jobs):
            mine = [r - p0 for r in point_rows if p0 <= r < p1]
            if mine:
                own[j] = mine
        order = sorted(set(own) | primers(list(own)))
        shipped = []
        for j in order:
            c, _, audit, _ = jobs[j]
            shipped.append((c, serialized(j), audit, own.get(j, [])))
        payloads.append((shipped, layout, res, units, p1 - p0, waves, codes, bool(before)))
    results = wd.run_tasks(client, _sweep_task, payloads)
    if before:
        for _, _, _, keys in results:
            common = before & keys
            if common:
                kind, cls, phase, key = min(common)
                raise ValueError(
                    f"grid.cache already holds a {kind} {cls} at grid phase {phase} "
                    f"{key.strip()} that this sweep uses: the workers render with caches of "
                    f"their own, and a pulse within one quantum of the cached one would take "
                    f"other samples there. Sweep on a new Grid, or without a client")
    return _joined(results, edges, layout, waves, codes)


def _primers(jobs: Sequence[Job], rendering: Sequence[int], data: Callable[[int], bytes],
             res: float) -> Callable[[Sequence[int]], set[int]]:
    """For the jobs of a task, the jobs (of `rendering`, in sweep order) a
    new cache must render first so that every entry the task's jobs use
    holds what one cache for the whole sweep gives it: the first user of
    each such entry, and of the entries these first users use, and so on.

    Real and complex renderings fill separate caches; each kind is planned
    as one sum of its renderings in sweep order, whose terms render through
    one cache as the renderings do one after another. `data` gives a job's
    serialized envelope."""
    from wavemint_dask._uses import Uses, first_uses
    from wavemint_inspect import Record, read_tree, write_tree

    plans: list[tuple[Any, list[int], npt.NDArray[np.int64]]] = []
    for kind in (False, True):
        members = [j for j in rendering if jobs[j][2].is_complex == kind]
        if not members:
            continue
        whole, counts = _sum_of([jobs[j][1] for j in members], [data(j) for j in members])
        uses = Uses(first_uses(whole, res))
        if sum(counts) != uses.nterms:
            # Not joined term by term: a sum with each rendering as one term.
            whole = wm.deserialization(write_tree(Record(
                "EnvSum", children=[read_tree(data(j)) for j in members])))
            counts = [1] * len(members)
            uses = Uses(first_uses(whole, res))
        # The first term of each member.
        firsts = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
        plans.append((uses, members, firsts))

    def of(own: Sequence[int]) -> set[int]:
        out: set[int] = set()
        for uses, members, firsts in plans:
            at = {j: k for k, j in enumerate(members)}
            mine = [at[j] for j in own if j in at]
            if not mine:
                continue
            terms = np.concatenate([np.arange(firsts[k], firsts[k + 1]) for k in mine])
            chosen = uses.primers(np.unique(terms).astype(np.int64))
            out.update(members[int(k)]
                       for k in np.unique(np.searchsorted(firsts, chosen, side="right") - 1))
        return out
    return of


def _sum_of(envs: Sequence[wm.AbstractEnvelope], data: Sequence[bytes]
            ) -> tuple[wm.AbstractEnvelope, list[int]]:
    """The sum of `envs` in order, and the number of its terms each gives
    (a sum its own terms, anything else one)."""
    whole = envs[0]
    for env in envs[1:]:
        whole = whole + env
    counts = [int.from_bytes(d[9:17], "little") if d[8] == ENV_SUM else 1 for d in data]
    return whole, counts


def _sweep_task(jobs: Sequence[tuple[int, bytes, Audit, list[int]]], layout: _Layout,
                res: float, units: int, p: int, waves: bool, codes: tuple[float, int] | None,
                keys: bool) -> tuple[dict[str, Any], dict[str, tuple[Any, ...]],
                                     dict[str, float], set[tuple[str, str, str, str]]]:
    """Task body: a run of points rendered with a new cache (its jobs in
    sweep order, those without rows only priming it) and converted. Returns
    the float rows, the codes with their counts, the sample at each
    output's first out-of-range code, and the cache's keys (with `keys`)."""
    cache = wm.WaveCache(res)
    pieces = render_pieces([(c, wm.deserialization(d), a, r) for c, d, a, r in jobs], cache,
                           res, units, layout)
    rows = fill_rows(pieces, layout, p, waves=waves, codes=codes)
    values = {name: _fault_value(rows, name, first[0], first[1], layout)
              for name, (_, clipped, _, first, _) in rows.codes.items() if clipped}
    return rows.waves, rows.codes, values, _cache_keys(cache) if keys else set()


def _joined(results: Sequence[tuple[dict[str, Any], dict[str, tuple[Any, ...]],
                                    dict[str, float], Any]],
            edges: Sequence[int], layout: _Layout, waves: bool,
            codes: tuple[float, int] | None) -> _Rows:
    """The rows of the tasks stacked in point order, the code counts added
    and the first faults (row-major) kept."""
    rows = _Rows()
    if not results:
        return rows
    first_waves, first_codes = results[0][0], results[0][1]
    for name, part in first_waves.items():
        rows.waves[name] = np.concatenate([r[0][name] for r in results]) if len(results) > 1 \
            else part
    for name in first_codes:
        array = (np.concatenate([r[1][name][0] for r in results]) if len(results) > 1
                 else first_codes[name][0])
        clipped = nan = 0
        first_clip: tuple[int, int] | None = None
        first_nan: tuple[int, int] | None = None
        for (_, got, values, _), p0 in zip(results, edges):
            _, c, m, fc, fn = got[name]
            if c and first_clip is None:
                first_clip = (fc[0] + p0, fc[1])
                rows.values[name] = values[name]
            if m and first_nan is None:
                first_nan = (fn[0] + p0, fn[1])
            clipped += c
            nan += m
        rows.codes[name] = (array, clipped, nan, first_clip or (0, 0), first_nan or (0, 0))
    return rows


def _cache_keys(cache: wm.WaveCache) -> set[tuple[str, str, str, str]]:
    """The entries a cache holds, from its repr: (kind, class, grid phase,
    key) each."""
    out: set[tuple[str, str, str, str]] = set()
    kind = cls = phase = ""
    for line in repr(cache).splitlines()[2:]:
        depth = len(line) - len(line.lstrip(" "))
        text = line.strip()
        if not text:
            continue
        if depth == 0:
            kind = text.rstrip(":").replace("_cache", "")
        elif depth == 2:
            cls = text.rstrip(":")
        elif depth == 4:
            phase = text.rstrip(":")
        else:
            out.add((kind, cls, phase, text))
    return out
