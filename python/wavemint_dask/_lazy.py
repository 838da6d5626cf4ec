"""Sequences and batches as lazy Dask arrays, rendered chunk by chunk where
they are computed.

A chunk is rendered by a task of its own on a worker: with a new WaveCache,
which first renders the sequence's first pulse of every cache key the chunk
uses (in term order), then the windowed decode of the terms whose samples
reach the chunk. So every chunk holds exactly the samples of the same window
of a single-process render, also where its edges cut pulses, and a task
receives only the terms of its own chunk. A sequence that fits in one chunk
is shipped whole and rendered with the windowed decode alone.
"""
from __future__ import annotations

import math
import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import grid as _g

from ._uses import Uses, first_uses, is_empty_sum

if TYPE_CHECKING:
    import dask.array as da
    import xarray as xr
    from wavemint_awg import Grid

__all__ = ["LazyBatch", "LazyWave", "from_envelope", "from_envelopes", "to_xarray"]

Chunks = int | Literal["auto"]
Layout = Literal["auto", "stack", "list"]

# A batch is stacked into one (sequences, samples) array unless the padding
# to a common window would make that array more than this many times the
# samples of the sequences themselves.
STACK_LIMIT = 1.5


# ---------------------------------------------------------------- tasks

@dataclass(frozen=True)
class _Row:
    """One sequence's share of a chunk: the samples at grid indices
    first .. first + valid - 1 (the rest of the chunk's row is zero), from
    the serialized `payload` (the whole envelope, or the terms whose samples
    reach the chunk) after `primers` are rendered into the same new cache.
    `complex_path` renders the payload as complex (a part of a complex
    sequence that holds only real terms renders as the whole does)."""

    payload: bytes | None
    primers: tuple[bytes, ...]
    first: int
    valid: int
    complex_path: bool


@dataclass(frozen=True)
class _Block:
    """A chunk of a lazy array: its rows and their width. Literal data of
    the graph, so that a task receives its own chunk's terms only."""

    rows: tuple[_Row, ...]
    width: int
    resolution: float
    dtype: str
    ndim: int


def _whole_quanta(res: float) -> bool:
    units = res / _g.QUANTUM
    return abs(units - round(units)) <= 1e-9 * units


def _one_thread() -> None:
    """On a Dask worker, renders take one thread: the workers are the
    parallelism. Elsewhere (a local scheduler in the caller's process)
    nothing is changed."""
    try:
        from distributed import get_worker

        get_worker()
    except (ImportError, ValueError):
        return
    os.environ["WAVEMINT_NUM_THREADS"] = "1"


def _row_samples(row: _Row, res: float, dtype: np.dtype[Any]) -> npt.NDArray[Any] | None:
    """The `row.valid` samples of a row, or None when nothing renders there."""
    if row.payload is None or row.valid <= 0:
        return None
    wc = wm.WaveCache(res)
    for data in row.primers:
        term = wm.deserialization(data)
        if row.complex_path and not term.is_complex():
            term = term * (1 + 0j)
        wm.decode_envelope(term, wc)
    env = wm.deserialization(row.payload)
    if row.complex_path and not env.is_complex():
        env = env * (1 + 0j)
    return window(env, wc, row.first, row.valid, dtype)


# What decode_envelope raises for a window its rendering does not reach.
_OUTSIDE = frozenset({"Input start > env.end()!", "Input end < env.start()!",
                      "Cannot cut an empty rendering to a time window."})


def window(env: wm.AbstractEnvelope, wc: wm.WaveCache, first: int, n: int,
           dtype: np.dtype[Any]) -> npt.NDArray[Any]:
    """The n samples of env's rendering from grid index `first` (time /
    resolution), zeros where it does not reach: its windowed decode.

    The decode window reaches one step further on both sides than asked:
    the decode tests whether a window starts after the last sample (or
    ends before the first) in float64 times, which a window edge on that
    very sample can fail by rounding; the samples kept are placed by whole
    steps, which rounding does not move."""
    res = wc.resolution()
    out = np.zeros(n, dtype=dtype)
    if n <= 0:
        return out
    if _whole_quanta(res):
        lo = first - 1
        try:
            _, wave = wm.decode_envelope(env, wc, lo * res, (lo + n + 3) * res)
        except RuntimeError as e:
            if str(e) not in _OUTSIDE:
                raise
            return out
        if len(wave) >= n + 1:
            return wave[1:n + 1].astype(dtype, copy=False)
        out[:max(len(wave) - 1, 0)] = wave[1:]
        return out
    # Where a step is not a whole number of quanta, a decode window snaps
    # its edges to quanta, not to grid points: the samples are cut from the
    # whole rendering instead.
    t0, full = wm.decode_envelope(env, wc)
    at = _g.term_position(t0, 0.0, res) - first
    lo, hi = max(at, 0), min(at + len(full), n)
    if lo < hi:
        out[lo:hi] = full[lo - at:hi - at]
    return out


def _render_block(block: _Block) -> npt.NDArray[Any]:
    """Task body: the samples of one chunk."""
    _one_thread()
    dtype = np.dtype(block.dtype)
    if block.ndim == 1:
        row = block.rows[0]
        wave = _row_samples(row, block.resolution, dtype)
        if wave is not None and len(wave) == block.width:
            return wave
        out = np.zeros(block.width, dtype=dtype)
        if wave is not None:
            out[:len(wave)] = wave
        return out
    out = np.zeros((len(block.rows), block.width), dtype=dtype)
    for r, row in enumerate(block.rows):
        wave = _row_samples(row, block.resolution, dtype)
        if wave is not None:
            out[r, :len(wave)] = wave
    return out


def _map_block(block: _Block, func: Callable[[npt.NDArray[Any]], Any], dtype: str,
               shape: tuple[int, ...]) -> npt.NDArray[Any]:
    """Task body of `LazyBatch.map_rows`: func of each whole row, one row
    rendered at a time."""
    _one_thread()
    out = np.empty((len(block.rows),) + shape, dtype=np.dtype(dtype))
    wave_dtype = np.dtype(block.dtype)
    for r, row in enumerate(block.rows):
        wave = _row_samples(row, block.resolution, wave_dtype)
        if wave is None:
            wave = np.zeros(row.valid if row.valid > 0 else 0, dtype=wave_dtype)
        elif len(wave) < row.valid:
            wave = np.concatenate([wave, np.zeros(row.valid - len(wave), wave_dtype)])
        out[r] = func(wave)
    return out


# ---------------------------------------------------------------- graphs

def _chunk_samples(chunks: Chunks, itemsize: int) -> int:
    """Samples per chunk: a number, or "auto" for Dask's array.chunk-size."""
    if isinstance(chunks, str):
        if chunks != "auto":
            raise ValueError(f"chunks must be a number of samples or 'auto', not {chunks!r}")
        import dask
        from dask.utils import parse_bytes

        size = parse_bytes(dask.config.get("array.chunk-size"))
        return max(1, size // itemsize)
    if isinstance(chunks, bool) or not isinstance(chunks, (int, np.integer)):
        raise TypeError(f"chunks must be a number of samples or 'auto', not {chunks!r}")
    if chunks < 1:
        raise ValueError(f"chunks must be at least 1 sample, not {chunks}")
    return int(chunks)


def _spans(length: int, size: int) -> list[tuple[int, int]]:
    return [(i, min(i + size, length)) for i in range(0, length, size)] or [(0, 0)]


def _blockwise(name: str, blocks: dict[tuple[int, ...], _Block],
               chunks: tuple[tuple[int, ...], ...], dtype: np.dtype[Any],
               func: Callable[..., Any] = _render_block, extra: Sequence[Any] = (),
               out_dtype: np.dtype[Any] | None = None,
               new_axes: dict[str, int] | None = None) -> da.Array:
    """A dask array whose chunk k is func(blocks[k], *extra).

    The blocks are a literal layer of their own and the array a blockwise
    one over it, so that Dask fuses each block into its task, and what
    follows blockwise (abs, a reduction's first step, a store) into the same
    task: a chunk is rendered, used and dropped on one worker."""
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph

    spec = "spec-" + name
    layer: dict[Any, _Block] = {(spec,) + k: b for k, b in blocks.items()}
    ndim = len(chunks)
    spec_chunks = tuple((1,) * len(c) for c in chunks)
    graph = HighLevelGraph.from_collections(spec, layer, dependencies=())
    specs = da.Array(graph, spec, chunks=spec_chunks,  # type: ignore[no-untyped-call]
                     dtype=object, meta=np.empty((0,) * ndim, dtype=object))
    index = "ij"[:ndim]
    out = out_dtype if out_dtype is not None else dtype
    extra_shape = tuple((new_axes or {}).values())
    out_index = index + "".join((new_axes or {}).keys())
    args: list[Any] = [specs, index]
    for e in extra:
        args += [e, None]
    array: da.Array = da.blockwise(  # type: ignore[no-untyped-call]
        func, out_index, *args, name=name, dtype=out, adjust_chunks=dict(zip(index, chunks)),
        new_axes=new_axes, meta=np.empty((0,) * (ndim + len(extra_shape)), dtype=out),
        concatenate=False)
    return array


def _token(*parts: Any) -> str:
    from dask.base import tokenize

    return tokenize(*parts)


# ---------------------------------------------------------------- resolution

def _grid_of(resolution: Any) -> tuple[float, Grid | None]:
    """(resolution, Grid or None) from a number, a WaveCache or a wavemint_awg.Grid."""
    try:
        from wavemint_awg import Grid
    except ImportError:  # pragma: no cover - both ship in the same wheel
        Grid = None  # type: ignore[assignment,misc]
    if Grid is not None and isinstance(resolution, Grid):
        return resolution.resolution, resolution
    return _g.check_resolution(resolution), None


def _step(time_step: float | None, grid: Grid | None, resolution: float) -> float:
    if time_step is not None:
        return time_step
    return grid.period if grid is not None else resolution


def _check_env(env: Any, what: str) -> wm.AbstractEnvelope:
    if not isinstance(env, wm.AbstractEnvelope):
        raise TypeError(f"{what} is not a wavemint envelope ({type(env).__name__})")
    return env


# ---------------------------------------------------------------- sequences

@dataclass(frozen=True)
class LazyWave:
    """One sequence as a lazy Dask array; unpacks as ``start, array``.

    `array` holds the samples ``decode_envelope`` gives (sample k at
    ``start + k * step``); `start` is in the grid unit of the envelope, or
    in the time unit of the `grid` when one was given (`step` likewise).
    `envelope` is the sequence's serialized bytes, `resolution` the grid
    step in the envelope's unit, `unit` the time unit when known and
    `first` the grid index (time / resolution) of the array's first sample.
    """

    start: float
    array: da.Array
    resolution: float
    unit: str | None
    envelope: bytes = field(repr=False)
    grid: Grid | None = field(default=None, repr=False)
    first: int = 0
    time_step: float | None = field(default=None, repr=False)

    def __iter__(self) -> Iterator[Any]:
        return iter((self.start, self.array))

    @property
    def step(self) -> float:
        """The time between two samples, in the unit of `start`."""
        return _step(self.time_step, self.grid, self.resolution)

    def to_xarray(self) -> xr.DataArray:
        """The array with its time coordinate (needs xarray): see `to_xarray`."""
        return to_xarray(self)


def from_envelope(env: wm.AbstractEnvelope, resolution: Any, *,
                  window: tuple[float, float] | None = None, chunks: Chunks = "auto",
                  unit: str | None = None) -> LazyWave:
    """A sequence as a lazy ``dask.array`` of its samples, rendered chunk by
    chunk where it is computed; unpacks as ``start, array``.

    - `resolution`: the grid step (a number or a WaveCache), or a
      ``wavemint_awg.Grid`` (then `window` and the returned start are in the
      grid's time unit, as ``render_channels`` takes them).
    - `window`: None for the whole rendering, as ``decode_envelope(env, wc)``
      gives it; ``(start, end)`` for the samples ``decode_envelope(env, wc,
      start, end)`` gives (and its errors for a window outside the
      rendering).
    - `chunks`: samples per chunk, or "auto" for Dask's ``array.chunk-size``
      (128 MiB by default).
    - `unit`: the time unit, kept for stores and DataArrays (a Grid gives its own).

    Every chunk holds exactly the samples of the same window of a
    single-process ``decode_envelope`` with one new cache, also where its
    edges cut pulses: its task renders, with a new cache, the first pulse
    of every cache key the chunk uses and then the windowed decode of the
    terms whose samples reach the chunk, and receives only those.

    Nothing is rendered here: the terms, cache keys and extent are read from
    the graph, and raises at once what the render would raise for a term
    (a start beyond the grid, a duration that gives no sample count).
    """
    env = _check_env(env, "env")
    res, grid = _grid_of(resolution)
    unit = grid.time_unit if grid is not None else unit
    data = wm.serialization(env)
    is_complex = env.is_complex()
    dtype = np.dtype(np.complex64 if is_complex else np.float32)
    size = _chunk_samples(chunks, dtype.itemsize)
    if is_empty_sum(env):
        uses = None
        t0, n = 0.0, 0
    else:
        uses = Uses(first_uses(env, res))
        t0, n = uses.u.first_sample, uses.u.samples
    if window is None:
        start, offset, length = t0, 0, n
    else:
        ws, we = (float(w) for w in window)
        if grid is not None:
            ws, we = grid.to_grid(ws), grid.to_grid(we)
        start, offset, length = _g.decode_window(t0, n, ws, we, res)
    k0 = _g.term_position(t0, 0.0, res) + offset
    blocks: dict[tuple[int, ...], _Block] = {}
    sizes = []
    for c, (i0, i1) in enumerate(_spans(length, size)):
        row = _part(uses, data, k0 + i0, i1 - i0, is_complex)
        blocks[(c,)] = _Block((row,), i1 - i0, res, dtype.str, 1)
        sizes.append(i1 - i0)
    name = "wavemint-" + _token(data, res, start, offset, length, size)
    array = _blockwise(name, blocks, (tuple(sizes),), dtype)
    out_start = grid.to_time(start) if grid is not None else start
    return LazyWave(float(out_start), array, res, unit, data, grid, k0)


def _part(uses: Uses | None, data: bytes, g0: int, n: int, complex_path: bool) -> _Row:
    """The row of a chunk over grid indices [g0, g0 + n) of one sequence."""
    if uses is None or n <= 0:
        return _Row(None, (), g0, n, complex_path)
    terms = uses.touching(g0, g0 + n)
    if terms.size == 0:
        return _Row(None, (), g0, n, complex_path)
    if terms.size == uses.nterms:
        return _Row(data, (), g0, n, complex_path)
    primers = tuple(uses.primer_bytes(uses.part_primers(terms)))
    return _Row(uses.sum_bytes(terms), primers, g0, n, complex_path)


# ---------------------------------------------------------------- batches

@dataclass(frozen=True)
class LazyBatch:
    """Many sequences as lazy Dask arrays.

    - `layout` "stack": `array` is ``(sequences, samples)``, every row on
      one window from `start` (column k at ``start + k * step`` for every
      row), zeros where a sequence does not play.
    - `layout` "list": the lengths differ too much for that, and `arrays`
      is a list of 1-D arrays, sequence i from its own first sample
      ``starts[i]``. `array` is then ``(sequences, samples)`` with row i
      holding `arrays[i]` and zeros after it (a store keeps that form).

    `reason` says why the layout was chosen. `starts` and `lengths` give
    each row's first sample time and its samples, `firsts` the grid index
    (time / resolution) of each row's column 0; `envelopes` the
    sequences' serialized bytes. Times are in the grid unit of the
    envelopes, or in the time unit of the `grid` when one was given.
    """

    layout: Literal["stack", "list"]
    reason: str
    array: da.Array
    starts: npt.NDArray[np.float64]
    lengths: npt.NDArray[np.int64]
    resolution: float
    unit: str | None
    envelopes: tuple[bytes, ...] = field(repr=False)
    grid: Grid | None = field(default=None, repr=False)
    firsts: npt.NDArray[np.int64] = field(default_factory=lambda: np.zeros(0, np.int64),
                                          repr=False)
    time_step: float | None = field(default=None, repr=False)
    _rows: tuple[tuple[bytes | None, int, int, bool], ...] = field(default=(), repr=False)

    @property
    def start(self) -> float:
        """The common start time of a stacked batch."""
        if self.layout != "stack":
            raise AttributeError("a batch of layout 'list' has a start per sequence: use starts")
        return float(self.starts[0]) if len(self.starts) else 0.0

    @property
    def step(self) -> float:
        """The time between two samples, in the unit of `starts`."""
        return _step(self.time_step, self.grid, self.resolution)

    @property
    def arrays(self) -> list[da.Array]:
        """One 1-D array per sequence: its row of `array`, for the layout
        "list" up to its length."""
        if self.layout == "stack":
            return [self.array[i] for i in range(self.array.shape[0])]
        return [self.array[i, :int(n)] for i, n in enumerate(self.lengths)]

    def map_rows(self, func: Callable[[npt.NDArray[Any]], Any], dtype: Any,
                 shape: tuple[int, ...] = ()) -> da.Array:
        """A lazy array of ``func(row)`` for every sequence: shape
        ``(sequences,) + shape`` of `dtype`.

        Each task renders a group of whole rows one after the other and
        keeps only what func returns, so a reduction (the peak amplitude of
        each sequence: ``lambda w: np.abs(w).max()``) never holds more than
        one rendered row per task, and a row of the layout "list" is passed
        without padding. A row is as `arrays` gives it."""
        dt = np.dtype(dtype)
        shape = tuple(int(s) for s in shape)
        if not self._rows and len(self.lengths):  # read from a store: its rows
            lengths = self.lengths

            def rows(block: npt.NDArray[Any], block_id: tuple[int, int] | None = None
                     ) -> npt.NDArray[Any]:
                r0 = sum(self.array.chunks[0][:block_id[0]]) if block_id else 0
                out = np.empty((len(block),) + shape, dtype=dt)
                for r, w in enumerate(block):
                    out[r] = func(w[:int(lengths[r0 + r])])
                return out

            whole = self.array.rechunk({1: -1})  # type: ignore[no-untyped-call]
            mapped: da.Array = whole.map_blocks(
                rows, dtype=dt, drop_axis=1, new_axis=list(range(1, 1 + len(shape))) or None,
                chunks=(whole.chunks[0],) + tuple((s,) for s in shape))
            return mapped
        wave_dtype = np.dtype(self.array.dtype)
        size = _chunk_samples("auto", wave_dtype.itemsize)
        groups: list[list[_Row]] = [[]]
        filled = 0
        for payload, first, valid, cplx in self._rows:
            if groups[-1] and filled + valid > size:
                groups.append([])
                filled = 0
            groups[-1].append(_Row(payload, (), first, valid, cplx))
            filled += valid
        blocks: dict[tuple[int, ...], _Block] = {
            (g,): _Block(tuple(rows), 0, self.resolution, wave_dtype.str, 2)
            for g, rows in enumerate(groups) if rows}
        sizes = tuple(len(rows) for rows in groups if rows)
        name = "wavemint-rows-" + _token(self.array.name, func, dt.str, shape)
        axes = {"xyzw"[k]: s for k, s in enumerate(shape)}
        return _blockwise(name, blocks, (sizes,), wave_dtype, func=_map_block,
                          extra=(func, dt.str, shape), out_dtype=dt, new_axes=axes or None)

    def to_xarray(self) -> xr.DataArray:
        """The array with its coordinates (needs xarray): see `to_xarray`."""
        return to_xarray(self)


def from_envelopes(envs: Iterable[wm.AbstractEnvelope], resolution: Any, *,
                   window: tuple[float, float] | None = None,
                   chunks: Chunks | tuple[int, int] = "auto", layout: Layout = "auto",
                   unit: str | None = None) -> LazyBatch:
    """Many sequences (a sweep, an RB set, channels) as lazy Dask arrays.

    - layout "stack": one ``(sequences, samples)`` array on a common window:
      `window` ``(start, stop)`` (the samples nearest to them, as
      ``render_channels`` takes them), or by default from the earliest first
      sample of any sequence to past the last one. Row i holds what
      ``wavemint_awg.render_window`` gives for sequence i with a new cache
      of its own: the samples of ``decode_envelope(envs[i], WaveCache(r))``
      where it plays, zeros elsewhere.
    - layout "list": a list of 1-D arrays (`LazyBatch.arrays`), sequence i
      from its own first sample to a few samples past its last (zeros
      there).
    - layout "auto" (the default) stacks unless the padding would make the
      stacked array more than 1.5 times the samples of the sequences; a
      given window always stacks. `LazyBatch.reason` says which and why.

    `chunks`: samples per chunk along time, ``(sequences, samples)``, or
    "auto" (Dask's ``array.chunk-size`` per chunk). `resolution` and `unit`
    as for `from_envelope`. A sequence shorter than a chunk is shipped
    whole to the chunks it reaches; a longer one is cut as `from_envelope`
    cuts it, each chunk receiving only its terms.
    """
    envs = [_check_env(e, f"envs[{i}]") for i, e in enumerate(envs)]
    res, grid = _grid_of(resolution)
    unit = grid.time_unit if grid is not None else unit
    if layout not in ("auto", "stack", "list"):
        raise ValueError(f"layout must be 'auto', 'stack' or 'list', not {layout!r}")
    is_complex = [e.is_complex() for e in envs]
    dtype = np.dtype(np.complex64 if any(is_complex) else np.float32)
    data = [wm.serialization(e) for e in envs]
    idle = [is_empty_sum(e) for e in envs]
    # Each sequence's first sample and the end of its rendering: at most 2.5
    # steps after end() (two trailing samples, and a first sample after a
    # start before 0), one more for a count an earlier quantum-close pulse fixed.
    first = np.array([0 if o else round(_g.grid_slot(e.start(), res)[0] / res)
                      for e, o in zip(envs, idle)], dtype=np.int64)
    stop = np.array([0 if o else math.floor(e.end() / res) + 4 for e, o in zip(envs, idle)],
                    dtype=np.int64)
    own = np.maximum(stop - first, 0)
    playing = ~np.array(idle, dtype=bool)
    if window is not None:
        ws, we = (float(w) for w in window)
        if grid is not None:
            ws, we = grid.to_grid(ws), grid.to_grid(we)
        k0, k1 = _g.llround(ws / res), _g.llround(we / res)
        if k1 < k0:
            raise ValueError(f"window ends ({window[1]!r}) before it starts ({window[0]!r})")
        if layout == "list":
            raise ValueError("a window gives every sequence the same samples: layout 'list' "
                             "takes each sequence's own extent")
        chosen: Literal["stack", "list"] = "stack"
        reason = f"one window of {k1 - k0} samples was given"
    else:
        k0 = int(first[playing].min()) if playing.any() else 0
        k1 = int(stop[playing].max()) if playing.any() else 0
        chosen, reason = _layout(layout, len(envs), k1 - k0, own[playing])
    if chosen == "stack":
        row_first = np.full(len(envs), k0, dtype=np.int64)
        row_len = np.full(len(envs), k1 - k0, dtype=np.int64)
    else:
        row_first, row_len = first, own
    width = int(row_len.max()) if len(envs) else 0
    if isinstance(chunks, tuple):
        rows_per, size = (int(c) for c in chunks)
        if rows_per < 1 or size < 1:
            raise ValueError(f"chunks must be positive, not {chunks!r}")
    else:
        size = min(_chunk_samples(chunks, dtype.itemsize), max(width, 1))
        rows_per = max(1, _chunk_samples("auto", dtype.itemsize) // size)
    plans: dict[int, Uses | None] = {}

    def row_part(i: int, c0: int, c1: int) -> _Row:
        valid = min(c1, int(row_len[i])) - c0
        g0 = int(row_first[i]) + c0
        if idle[i] or valid <= 0:
            return _Row(None, (), g0, max(valid, 0), is_complex[i])
        if g0 + valid <= first[i] - 1 or g0 >= stop[i] + 1:  # nothing plays there
            return _Row(None, (), g0, valid, is_complex[i])
        if own[i] <= size:  # short: shipped whole, windowed decode alone
            return _Row(data[i], (), g0, valid, is_complex[i])
        if i not in plans:
            plans[i] = Uses(first_uses(envs[i], res))
        return _part(plans[i], data[i], g0, valid, is_complex[i])

    blocks: dict[tuple[int, ...], _Block] = {}
    rspans = _spans(len(envs), rows_per)
    cspans = _spans(width, size)
    for r, (r0, r1) in enumerate(rspans):
        for c, (c0, c1) in enumerate(cspans):
            rows = tuple(row_part(i, c0, c1) for i in range(r0, r1))
            blocks[(r, c)] = _Block(rows, c1 - c0, res, dtype.str, 2)
    name = "wavemint-batch-" + _token(data, res, k0, k1, chosen, rows_per, size)
    array = _blockwise(name, blocks, (tuple(b - a for a, b in rspans),
                                      tuple(b - a for a, b in cspans)), dtype)
    starts = row_first.astype(np.float64) * res
    if grid is not None:
        starts = np.asarray(grid.to_time(starts), dtype=np.float64).reshape(-1)
    whole = tuple((None if o else d, int(f), int(n), c)
                  for d, o, f, n, c in zip(data, idle, row_first, row_len, is_complex))
    return LazyBatch(chosen, reason, array, starts, row_len, res, unit, tuple(data), grid,
                     row_first, None, whole)


def _layout(layout: Layout, count: int, width: int,
            lengths: npt.NDArray[np.int64]) -> tuple[Literal["stack", "list"], str]:
    total = int(lengths.sum())
    padded = count * width
    ratio = padded / total if total else 1.0
    span = (f"{count} sequences of {int(lengths.min()) if lengths.size else 0} to "
            f"{int(lengths.max()) if lengths.size else 0} samples")
    if layout == "stack":
        return "stack", f"layout 'stack' was asked for ({span}, {ratio:.2f}x padded)"
    if layout == "list":
        return "list", f"layout 'list' was asked for ({span})"
    if ratio > STACK_LIMIT:
        return "list", (f"{span}: one ({count}, {width}) array would hold {ratio:.2f} times "
                        f"their samples (more than {STACK_LIMIT}x), so each is an array of "
                        f"its own")
    return "stack", (f"{span} on one window of {width} samples: padding makes the array "
                     f"{ratio:.2f} times their samples (at most {STACK_LIMIT}x)")


# ---------------------------------------------------------------- xarray

def to_xarray(x: LazyWave | LazyBatch) -> xr.DataArray:
    """A lazy ``xarray.DataArray`` of a sequence or a batch (needs xarray).

    A sequence and a stacked batch get the dimension "time" with a
    coordinate of every sample's time (``start + k * step``, in the unit of
    `start`, held as a range, not as an array); a stacked batch adds the
    dimension "sequence". A batch of layout "list" has the dimensions
    ("sequence", "sample") and the coordinates "start" and "length" per
    sequence. The attributes give the resolution and the unit."""
    try:
        import xarray as xr
    except ImportError as e:
        raise ModuleNotFoundError(
            "to_xarray needs xarray: pip install 'wavemint[xarray]'") from e
    attrs: dict[str, Any] = {"resolution": x.resolution, "step": x.step}
    if x.unit is not None:
        attrs["units"] = x.unit
    if isinstance(x, LazyWave) or x.layout == "stack":
        start = x.start
        n = x.array.shape[-1]
        index = xr.indexes.RangeIndex.linspace(start, start + n * x.step, n, endpoint=False,
                                               dim="time")
        coords = xr.Coordinates.from_xindex(index)
        time = coords["time"]
        if x.unit is not None:
            time.attrs["units"] = x.unit
        if isinstance(x, LazyWave):
            return xr.DataArray(x.array, dims=("time",), coords=coords, attrs=attrs)
        return xr.DataArray(x.array, dims=("sequence", "time"), coords=coords, attrs=attrs)
    return xr.DataArray(x.array, dims=("sequence", "sample"),
                        coords={"start": ("sequence", x.starts), "length": ("sequence", x.lengths)},
                        attrs=attrs)
