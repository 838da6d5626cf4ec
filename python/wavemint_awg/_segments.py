"""Segments one after another, with an explicit rule for their carriers."""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import Any, Literal, overload

import numpy as np
import wavemint as wm
from wavemint_inspect import LAYOUTS, read_graph

from ._grid import Grid, Real

__all__ = ["concatenate"]

Carrier = Literal["restart", "continuous"]

_GAUSSIAN_DRAG, _COSINE_DRAG, _MIX_EXP, _ENV_MIX, _ENV_SHIFT = 1, 2, 10, 11, 12
_TWO_PI = 2 * math.pi


@overload
def concatenate(segments: Sequence[wm.AbstractEnvelope], grid: Grid,
                length: Real | Sequence[Real], *, carrier: Carrier,
                start: Real = 0.0) -> wm.AbstractEnvelope: ...
@overload
def concatenate(segments: Sequence[Mapping[str, wm.AbstractEnvelope]], grid: Grid,
                length: Real | Sequence[Real], *, carrier: Carrier,
                start: Real = 0.0) -> dict[str, wm.AbstractEnvelope]: ...
def concatenate(segments: Sequence[Any], grid: Grid, length: Real | Sequence[Real], *,
                carrier: Carrier, start: Real = 0.0) -> Any:
    """Segments put one after another, each starting where the last one's
    slot ends, with the carriers following the rule `carrier`.

    A segment (a sweep point, a gate, a block of an experiment) is an
    envelope, or a mapping of channel names to envelopes, built in the grid
    unit of `grid` as if it started at time 0. Segment i is moved to
    ``T_i = start + length_0 + ... + length_(i-1)`` (your unit; `length` one
    value for every segment, or one per segment; `start` and every length a
    whole number of samples, so that each segment keeps its grid phases).
    Channels missing from a segment are idle there. A segment's pulses may
    reach beyond its slot: they then add to the next segment's samples.

    `carrier` has no default, because moving a segment moves its carriers
    one way or the other, and each is what some experiment needs:

    - ``"restart"``: every segment renders as it does alone, moved to its
      slot: each carrier (every ``mix``, and the ``df`` of the DRAG shapes)
      starts again from its own phase at the segment's time 0. This is what
      a sweep point or a calibration block expects. (Without this helper,
      ``mix`` after ``align`` and the DRAG shapes follow absolute time, so
      moving a segment changes its carrier phase by ``-2 pi df T_i``.)
    - ``"continuous"``: every carrier runs on as one oscillator started at
      the sequence's time 0: at time t within segment i it has the phase it
      has at ``T_i + t``. This is what a drive line locked to a running
      oscillator plays across the gates of one experiment.

    How: the segment's graph is rewritten before it is moved. A mix whose
    phase refers to absolute time (``dynamical=True``) and that no shift
    inside the segment lies above is turned into one that travels with the
    segment (``dynamical=False``) for ``"restart"``, and a travelling mix into
    an absolute one for ``"continuous"``; the two phases agree at the
    segment's time 0, so the samples are those of the segment's own render
    where the grid's arithmetic is exact (a step of 1, or a power of two, in
    the grid unit), bit for bit (a segment that is not a sum may render a
    zero as -0.0 alone; in the sum of segments it is +0.0). Other carriers (the DRAG shapes' ``df``, mixes below a
    shift of the segment) get the phase ``2 pi df T_i`` added or taken away,
    which agrees with the segment's own render to float32 rounding.

    Returns the moved segments summed: one envelope, or a dict of channel
    envelopes (in the order the channels first appear). Raises
    ``ValueError`` for an unknown `carrier`, a length or start that is not a
    whole number of samples, a negative length, and lengths that do not
    match the segments; ``TypeError`` for a segment that is neither an
    envelope nor a mapping of envelopes.
    """
    if carrier not in ("restart", "continuous"):
        raise ValueError(f"carrier must be 'restart' or 'continuous' (there is no default: "
                         f"moving a segment moves its carriers), not {carrier!r}")
    segments = list(segments)
    lengths = _lengths(length, len(segments), grid)
    first = _samples(grid, start, "start")
    offsets = []
    k = first
    for n in lengths:
        offsets.append(k)
        k += n
    res = grid.resolution
    if segments and all(isinstance(s, wm.AbstractEnvelope) for s in segments):
        return _sum([_moved(s, k * res, carrier) for s, k in zip(segments, offsets)])
    channels: dict[str, list[wm.AbstractEnvelope]] = {}
    for i, (segment, k) in enumerate(zip(segments, offsets)):
        if not isinstance(segment, Mapping):
            raise TypeError(f"segment {i} is a {type(segment).__name__}, not an envelope or a "
                            f"mapping of channel names to envelopes")
        for name, env in segment.items():
            if not isinstance(env, wm.AbstractEnvelope):
                raise TypeError(f"segment {i}, channel {name!r} is a {type(env).__name__}, not "
                                f"a wavemint envelope")
            channels.setdefault(name, []).append(_moved(env, k * res, carrier))
    return {name: _sum(parts) for name, parts in channels.items()}


def _lengths(length: Real | Sequence[Real], count: int, grid: Grid) -> list[int]:
    """Each segment's length in samples."""
    values = list(length) if isinstance(length, Sequence) else [length] * count
    if len(values) != count:
        raise ValueError(f"{len(values)} lengths for {count} segments: give one length for "
                         f"all, or one per segment")
    out = []
    for v in values:
        n = _samples(grid, v, "a length")
        if n < 0:
            raise ValueError(f"a length cannot be negative, not {v!r}")
        out.append(n)
    return out


def _samples(grid: Grid, t: Real, what: str) -> int:
    """A time (your unit) as a whole number of samples."""
    x = grid.to_grid(t) / grid.resolution
    k = round(x) if math.isfinite(x) else None
    if k is None or abs(x - k) > 1e-6:
        raise ValueError(f"{what} {t!r} {grid.time_unit} is not a whole number of samples "
                         f"(of {grid.period:.12g} {grid.time_unit}): a segment moved by a "
                         f"fraction of a sample renders other samples")
    return k


def _sum(parts: list[wm.AbstractEnvelope]) -> wm.AbstractEnvelope:
    """The parts as one flat sum (an empty sum, from align over no times, to
    start from)."""
    total: wm.AbstractEnvelope = wm.align(parts[0], [])
    for p in parts:
        total = total + p
    return total


def _moved(env: wm.AbstractEnvelope, t: float, carrier: Carrier) -> wm.AbstractEnvelope:
    """env with its carriers rewritten by the rule, shifted by t."""
    if t == 0.0:
        return env
    data = bytearray(wm.serialization(env))
    graph = read_graph(data)
    codes = graph.codes
    u8 = np.frombuffer(data, dtype=np.uint8)  # a view: writes go to data
    mixes = np.flatnonzero(codes == _MIX_EXP)
    if mixes.size:
        travelling = ~graph.values(mixes, "dynamical")
        df = graph.values(mixes, "df")
        phase = graph.values(mixes, "phase")
        free = ~_under_shift(graph)[mixes]
        if carrier == "restart":
            flip = ~travelling & free      # absolute mixes become travelling ones
            moved = ~travelling & ~free    # absolute, below a shift: phase moved back
            sign = 1.0
        else:
            flip = travelling & free
            moved = travelling & ~free
            sign = -1.0
        _write(u8, graph.pos[mixes[flip]], LAYOUTS[_MIX_EXP].span("dynamical"),
               np.where(travelling[flip], 1, 0).astype(np.uint8))
        _write(u8, graph.pos[mixes[moved]], LAYOUTS[_MIX_EXP].span("phase"),
               _advanced(phase[moved], df[moved], sign * t))
    if carrier == "restart":
        for code in (_GAUSSIAN_DRAG, _COSINE_DRAG):
            shapes = np.flatnonzero(codes == code)
            if not shapes.size:
                continue
            df = graph.values(shapes, "df")
            keep = df != 0
            _write(u8, graph.pos[shapes[keep]], LAYOUTS[code].span("phase"),
                   _advanced(graph.values(shapes[keep], "phase"), df[keep], t))
    return wm.deserialization(bytes(data)) >> t


def _advanced(phase: np.ndarray, df: np.ndarray, t: float) -> np.ndarray:
    """phase + 2 pi df t, kept within (-pi, pi] plus the original phase's turns."""
    turn = np.remainder(df * t, 1.0) * _TWO_PI
    result: np.ndarray = phase + turn
    return result


def _write(u8: np.ndarray, pos: np.ndarray, span: tuple[int, int], values: np.ndarray) -> None:
    """Writes values (one per node at `pos`) into the bytes of field `span`."""
    if not len(pos):
        return
    lo, hi = span
    raw = np.ascontiguousarray(values).view(np.uint8).reshape(len(pos), hi - lo)
    u8[pos[:, None] + (lo + np.arange(hi - lo))] = raw


def _under_shift(graph: Any) -> np.ndarray:
    """For every node: whether an EnvShift lies on some path from the root
    to it (the EnvShift itself excluded)."""
    n = len(graph)
    codes = graph.codes
    owners = np.repeat(np.arange(n), np.diff(graph.bounds))
    links = graph.links
    below = np.zeros(n, dtype=bool)
    carries = codes[owners] == _ENV_SHIFT  # a link out of an EnvShift
    while True:
        reach = np.zeros(n, dtype=bool)
        reach[links[carries | below[owners]]] = True
        if np.array_equal(reach | below, below):
            return below
        below |= reach
