"""Sweeps: every point of one or more parameter axes rendered on one fixed
window, as arrays of shape (points..., samples) per channel."""
from __future__ import annotations

import itertools
import math
import operator
from collections.abc import Callable, Collection, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Literal

import numpy as np
import numpy.typing as npt
import _wavemint_companion as _native
import wavemint as wm

from ._door import Audit, audit_channels
from ._grid import Grid, Real
from ._quantize import _format, _when
from ._render import _nearest, _rendering, _split_names, window_of, window_rules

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
          clip: Literal["raise", "clip"] = "raise", allow_aliasing: bool = False) -> Sweep:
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
    rows = render_rows(built, audits, grid, layout, waves=waves,
                       codes=(scale, bits) if codes else None)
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


def render_rows(built: Sequence[Channels], audits: Sequence[Sequence[Audit]], grid: Grid,
                layout: _Layout, *, waves: bool = True,
                codes: tuple[float, int] | None = None) -> _Rows:
    """The rows of a batch of points (their channels and audits): for each
    channel its distinct envelopes rendered once through ``grid.cache`` and
    placed into the rows of the points that have them. This is the whole
    per-point work of a sweep, so a batch executor can give it any slice of
    the points and stack the rows it returns."""
    res, units, cache = grid.resolution, grid.resolution_units, grid.cache
    k0, n, p = layout.k0, layout.n, len(built)
    rows = _Rows()
    # (output, pieces, part, complex) of every output, in order.
    fills = []
    for c, name in enumerate(layout.names):
        cplx = name in layout.complex_names
        pieces = []
        for env, point_rows, audit in _distinct([chans[name] for chans in built],
                                                [row[c] for row in audits]):
            placed = _rendering(env, audit, cache, res, units, k0, n)
            if placed is None:
                continue
            offset, wave = placed
            lo, hi = max(0, -offset), min(len(wave), n - offset)
            if hi <= lo:
                continue
            piece = wave[lo:hi]
            if cplx and piece.dtype.kind != "c":
                piece = piece.astype(np.complex64)
            pieces.append((piece, offset + lo, point_rows))
        rows.pieces[name] = pieces
        parts = [(name + "_I", 1), (name + "_Q", 2)] if name in layout.split else [(name, 0)]
        for output, part in parts:
            # A real channel split into I and Q: I its samples, Q zeros.
            fills.append((output, pieces if cplx or part != 2 else [], part if cplx else 0,
                          cplx))
    # Every output in one allocation (one mapping when they are large).
    specs: list[tuple[Any, list[int]]] = []
    if waves:
        specs += [(np.dtype(np.complex64 if cplx and part == 0 else np.float32), [p, n])
                  for _, _, part, cplx in fills]
    if codes is not None:
        scale, bits = codes
        code_type = np.dtype(np.int8 if bits <= 8 else np.int16 if bits <= 16 else np.int32)
        specs += [(code_type, [p, n])] * len(fills)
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
    channel = name[:-2] if name.endswith(("_I", "_Q")) and name not in layout.names else name
    part = 2 if name.endswith("_Q") and channel in layout.split else 1
    value = _sample_value(rows.pieces[channel], row, column, part,
                          channel in layout.complex_names)
    fs = float(full_scale)
    top = 2 ** (bits - 1) - 1
    code = np.rint(value * top / fs)
    kind = f"int{bits}" if bits in (8, 16, 32) else f"{bits}-bit"
    raise ValueError(
        f"{where}{when} is {value:.6g} ({value / fs:.4g} of full scale {fs:g}): its code "
        f"{code:.0f} is outside the {kind} range [{-top - 1}, {top}] ({clipped} "
        f"sample{'s' if clipped != 1 else ''} of the output out of range). Lower the "
        f'amplitude or raise full_scale, or pass clip="clip".')


def _sample_value(pieces: Sequence[tuple[Any, int, list[int]]], row: int, column: int,
                  part: int, cplx: bool) -> float:
    for piece, offset, point_rows in pieces:
        if row in point_rows and offset <= column < offset + len(piece):
            v = piece[column - offset]
            return float(v.imag if part == 2 else v.real) if cplx else float(v)
    return 0.0
