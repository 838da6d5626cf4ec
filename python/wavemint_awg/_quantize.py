"""to_int: real samples as the signed integers of a DAC."""
from __future__ import annotations

import math
import operator
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import grid as _g

from ._grid import Grid, Real

__all__ = ["to_int"]

Ints = npt.NDArray[np.signedinteger[Any]]


@overload
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16,
           clip: Literal["raise"] = "raise", *, start: Real = 0.0,
           grid: Grid | wm.WaveCache | Real | None = None) -> Ints: ...
@overload
def to_int(wave: npt.ArrayLike, full_scale: Real, bits: int, clip: Literal["clip"], *,
           start: Real = 0.0, grid: Grid | wm.WaveCache | Real | None = None
           ) -> tuple[Ints, int]: ...
@overload
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16, *,
           clip: Literal["clip"], start: Real = 0.0,
           grid: Grid | wm.WaveCache | Real | None = None) -> tuple[Ints, int]: ...
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16,
           clip: Literal["raise", "clip"] = "raise", *, start: Real = 0.0,
           grid: Grid | wm.WaveCache | Real | None = None) -> Ints | tuple[Ints, int]:
    """Real samples as signed `bits`-bit integers, full scale at the top code.

    A sample x becomes ``rint(x * (2**(bits-1) - 1) / full_scale)``: scaled
    in float64 so that `full_scale` maps to the largest code (32767 for 16
    bits) and ``-full_scale`` to its negative, rounded to the nearest
    integer (halves to even, as ``numpy.rint``). Codes must fit the
    two's-complement range ``[-2**(bits-1), 2**(bits-1) - 1]``, so the
    lowest code (-32768) is reached only by values a little below
    ``-full_scale``. The result is the smallest NumPy signed type that holds
    the range (``int8``, ``int16`` or ``int32``; `bits` from 2 to 32).

    `clip` says what happens to samples whose code does not fit:
    ``"raise"`` raises ``ValueError`` naming the first of them, its value
    and its time, and returns the codes; ``"clip"`` sets them to the nearest
    end of the range and returns ``(codes, count)`` with the number of
    samples clipped. The time in the message is ``grid.times(start, ...)``
    when `grid` is a :class:`Grid` (your unit), ``start + k * resolution``
    when it is a resolution or a WaveCache, and is given in steps without it.

    Raises ``ValueError`` also for a NaN sample (whatever `clip` says), a
    `full_scale` that is not positive and finite, `bits` outside 2..32 and an
    unknown `clip`; ``TypeError`` for complex samples (convert I and Q
    separately, e.g. with ``render_channels(..., iq=True)``) and
    non-numeric ones.
    """
    if clip not in ("raise", "clip"):
        raise ValueError(f'clip must be "raise" or "clip", not {clip!r}')
    bits = operator.index(bits)
    if not 2 <= bits <= 32:
        raise ValueError(f"bits must be from 2 to 32, not {bits}")
    fs = float(full_scale)
    if not (math.isfinite(fs) and fs > 0):
        raise ValueError(f"full_scale must be a positive, finite number, not {full_scale!r}")
    x = np.asarray(wave)
    if x.dtype.kind == "c":
        raise TypeError("to_int takes real samples; convert the real and imaginary parts "
                        "separately (render_channels(..., iq=True) splits I and Q)")
    if x.dtype.kind not in "biuf":
        raise TypeError(f"to_int takes real numeric samples, not {x.dtype}")
    top = 2 ** (bits - 1) - 1
    low = -top - 1
    codes = np.rint(x.astype(np.float64) * (top / fs))
    nan = np.isnan(codes)
    if nan.any():
        k = int(np.argmax(nan))
        raise ValueError(f"sample {k}{_when(k, start, grid)} is NaN")
    out_of_range = (codes > top) | (codes < low)
    count = int(np.count_nonzero(out_of_range))
    if count and clip == "raise":
        k = int(np.argmax(out_of_range))
        v = float(x.reshape(-1)[k]) if x.ndim else float(x)
        name = f"int{bits}" if bits in (8, 16, 32) else f"{bits}-bit"
        raise ValueError(
            f"sample {k}{_when(k, start, grid)} is {v:.6g} ({v / fs:.4g} of full scale "
            f"{fs:g}): its code {codes.reshape(-1)[k]:.0f} is outside the {name} range "
            f"[{low}, {top}] ({count} sample{'s' if count != 1 else ''} out of range). Lower "
            f'the amplitude or raise full_scale, or pass clip="clip".')
    dtype = np.int8 if bits <= 8 else np.int16 if bits <= 16 else np.int32
    result: Ints = np.clip(codes, low, top).astype(dtype)
    return (result, count) if clip == "clip" else result


def _when(k: int, start: Real, grid: Any) -> str:
    """ at t = ... for sample k, as well as the grid tells it."""
    if isinstance(grid, Grid):
        # grid.times(start, n)[k], without the other n - 1 times.
        t = float(start) + grid.to_time(k * grid.resolution)
        return f" at t = {t:.12g} {grid.time_unit}"
    if grid is None:
        return f" ({k} steps after the start)"
    res = _g.check_resolution(grid)
    return f" at t = {float(start) + k * res:.12g}"
