"""to_int and to_words: real samples as the integers an instrument takes.

Both convert in one native pass (the companion extension
`_wavemint_companion`): each sample's float64 product with the scale,
rounded to nearest with halves to even and clamped, exactly as the NumPy
reference ``np.clip(np.rint(x.astype(np.float64) * scale), low, high)``
computes it, with no temporaries and no strided copies.
"""
from __future__ import annotations

import math
import operator
from collections.abc import Sequence
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt
import _wavemint_companion as _native
import wavemint as wm
from wavemint_inspect import grid as _g

from ._grid import Grid, Real

__all__ = ["to_int", "to_words"]

Ints = npt.NDArray[np.signedinteger[Any]]
Words = npt.NDArray[np.int16] | npt.NDArray[np.uint16]
Clip = Literal["raise", "clip"]
When = Grid | wm.WaveCache | Real | None

_NATIVE = (np.dtype(np.float32), np.dtype(np.float64))


@overload
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16,
           clip: Literal["raise"] = "raise", *, start: Real = 0.0,
           grid: When = None) -> Ints: ...
@overload
def to_int(wave: npt.ArrayLike, full_scale: Real, bits: int, clip: Literal["clip"], *,
           start: Real = 0.0, grid: When = None) -> tuple[Ints, int]: ...
@overload
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16, *,
           clip: Literal["clip"], start: Real = 0.0,
           grid: When = None) -> tuple[Ints, int]: ...
def to_int(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16, clip: Clip = "raise", *,
           start: Real = 0.0, grid: When = None) -> Ints | tuple[Ints, int]:
    """Real samples as signed `bits`-bit integers, full scale at the top code.

    A sample x becomes ``rint(x * (2**(bits-1) - 1) / full_scale)``: scaled
    in float64 so that `full_scale` maps to the largest code (32767 for 16
    bits) and ``-full_scale`` to its negative, rounded to the nearest
    integer (halves to even, as ``numpy.rint``). Codes must fit the
    two's-complement range ``[-2**(bits-1), 2**(bits-1) - 1]``, so the
    lowest code (-32768) is reached only by values a little below
    ``-full_scale``. The result is the smallest NumPy signed type that holds
    the range (``int8``, ``int16`` or ``int32``; `bits` from 2 to 32), with
    the shape of `wave`.

    The codes equal, code for code, those of the NumPy reference::

        scale = (2**(bits - 1) - 1) / full_scale
        np.clip(np.rint(np.asarray(wave, np.float64) * scale), -2**(bits - 1),
                2**(bits - 1) - 1).astype(dtype)

    computed in one pass without its temporaries (about the cost of
    ``np.rint(x * 32767).astype(np.int16)``).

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
    separately, e.g. with ``render_channels(..., iq=True)``, or interleaved
    with :func:`to_words`) and non-numeric ones.
    """
    scale, bits = _format(full_scale, bits, clip, 32)
    if (type(wave) is np.ndarray and wave.ndim == 1 and wave.dtype in _NATIVE
            and wave.flags.aligned and wave.strides[0] > 0):
        x, shape = wave, wave.shape
    else:
        x, shape = _samples(wave, "to_int", complex_ok=False)
    out, clipped, nan = _native.codes(x, scale, bits)
    if nan or (clipped and clip == "raise"):
        _raise_fault(x, scale, bits, full_scale, clipped, start, grid)
    codes: Ints = out.reshape(shape) if len(shape) != 1 else out
    return (codes, clipped) if clip == "clip" else codes


@overload
def to_words(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16,
             clip: Literal["raise"] = "raise", *, markers: Sequence[npt.ArrayLike] = (),
             offset_binary: bool = False, start: Real = 0.0, grid: When = None) -> Words: ...
@overload
def to_words(wave: npt.ArrayLike, full_scale: Real, bits: int, clip: Literal["clip"], *,
             markers: Sequence[npt.ArrayLike] = (), offset_binary: bool = False,
             start: Real = 0.0, grid: When = None) -> tuple[Words, int]: ...
@overload
def to_words(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16, *,
             clip: Literal["clip"], markers: Sequence[npt.ArrayLike] = (),
             offset_binary: bool = False, start: Real = 0.0,
             grid: When = None) -> tuple[Words, int]: ...
def to_words(wave: npt.ArrayLike, full_scale: Real = 1.0, bits: int = 16, clip: Clip = "raise",
             *, markers: Sequence[npt.ArrayLike] = (), offset_binary: bool = False,
             start: Real = 0.0, grid: When = None) -> Words | tuple[Words, int]:
    """Samples as the 16-bit words of an instrument's waveform memory.

    Each sample's code is that of :func:`to_int` with the same `full_scale`,
    `bits` (2 to 16) and `clip`; the word holds it **left-aligned**, in its
    top `bits` bits, and the ``16 - bits`` bits below it hold markers:

    - ``word = code << (16 - bits) | marker bits`` for two's-complement
      codes, as ``int16`` (a 14-bit DAC with two marker bits: ``bits=14``);
    - ``offset_binary=True``: ``code + 2**(bits - 1)`` instead of the code,
      so the lowest code is 0 and the middle of the range (the value 0) is
      ``2**(bits - 1)``; the words are ``uint16``;
    - `markers`: up to ``16 - bits`` arrays of one truth value per sample;
      ``markers[i]`` sets bit i of each word (bit 0 the lowest).

    A complex `wave` gives interleaved I/Q words, ``I0 Q0 I1 Q1 ...`` (I the
    real part), ``2 * len(wave)`` of them; marker bits are set in both words
    of a sample. With ``bits=16`` and no markers the words of a real wave are
    the ``to_int`` codes as ``int16`` (or shifted by 32768 to ``uint16``).

    Returns the words, or ``(words, clipped)`` with ``clip="clip"``, the
    count being of clipped codes (I and Q counted apart). Raises as
    :func:`to_int` does, and ``ValueError`` for more markers than free bits,
    a marker array of another length, or a multi-dimensional `wave`.
    """
    scale, bits = _format(full_scale, bits, clip, 16)
    x, shape = _samples(wave, "to_words", complex_ok=True)
    if len(shape) > 1:
        raise ValueError(f"to_words takes a one-dimensional wave, not shape {shape}")
    is_complex = x.dtype.kind == "c"
    n = x.shape[0]
    marks = _markers(markers, n, 16 - bits)
    shift = 16 - bits
    out = _native.new_array(np.dtype(np.uint16), [2 * n if is_complex else n])
    if is_complex:
        pairs = x.view(np.float32 if x.dtype == np.complex64 else np.float64)
        parts = [(pairs[0::2], out[0::2]), (pairs[1::2], out[1::2])]
    else:
        parts = [(x, out)]
    clipped = 0
    for label, (samples, words) in zip(("I", "Q") if is_complex else ("",), parts):
        c, nan = _native.words(samples, scale, bits, shift, offset_binary, marks, words)
        if nan or (c and clip == "raise"):
            _raise_fault(samples, scale, bits, full_scale, c, start, grid, part=label)
        clipped += c
    result: Words = out if offset_binary else out.view(np.int16)
    return (result, clipped) if clip == "clip" else result


def _format(full_scale: Real, bits: int, clip: str, most: int) -> tuple[float, int]:
    """The scale (codes per unit of sample value) and the bits, checked."""
    if clip != "raise" and clip != "clip":
        raise ValueError(f'clip must be "raise" or "clip", not {clip!r}')
    if type(bits) is not int:
        bits = operator.index(bits)
    if not 2 <= bits <= most:
        raise ValueError(f"bits must be from 2 to {most}, not {bits}")
    fs = float(full_scale)
    if not (fs > 0 and fs != math.inf):
        raise ValueError(f"full_scale must be a positive, finite number, not {full_scale!r}")
    return ((1 << (bits - 1)) - 1) / fs, bits


def _samples(wave: Any, who: str, complex_ok: bool) -> tuple[np.ndarray, tuple[int, ...]]:
    """The samples as a 1-D float32/float64 (or complex64/complex128) array
    the kernels read in place when they can, and the shape of the input."""
    x = wave if isinstance(wave, np.ndarray) else np.asarray(wave)
    kind = x.dtype.kind
    if kind == "c":
        if not complex_ok:
            raise TypeError(f"{who} takes real samples; convert the real and imaginary parts "
                            "separately (render_channels(..., iq=True) splits I and Q) or "
                            "interleaved with to_words")
        native = x.dtype in (np.dtype(np.complex64), np.dtype(np.complex128))
        want: Any = x.dtype if native else np.complex128
    elif kind in "biuf":
        want = x.dtype if x.dtype in _NATIVE else np.float64
    else:
        raise TypeError(f"{who} takes real numeric samples, not {x.dtype}")
    shape = x.shape
    if x.ndim != 1:
        x = x.reshape(-1)
    if (x.dtype != want or not x.flags.aligned or
            (x.shape[0] > 1 and (x.strides[0] <= 0 or x.strides[0] % x.itemsize))):
        x = np.require(x, dtype=want, requirements=["C_CONTIGUOUS", "ALIGNED"])
    return x, shape


def _markers(markers: Sequence[npt.ArrayLike], n: int, free: int) -> np.ndarray | None:
    """The marker bits of each sample as one uint8 per sample, or None."""
    if isinstance(markers, np.ndarray) and markers.ndim == 1:
        markers = [markers]
    if len(markers) > free:
        raise ValueError(f"{len(markers)} marker arrays do not fit the {free} bits below "
                         f"the code")
    if not markers:
        return None
    packed = np.zeros(n, np.uint8)
    for i, m in enumerate(markers):
        bits = np.asarray(m)
        if bits.shape != (n,):
            raise ValueError(f"marker {i} has shape {bits.shape}, not ({n},): one value per "
                             f"sample")
        packed |= (bits != 0).astype(np.uint8) << i
    return packed


def _raise_fault(x: np.ndarray, scale: float, bits: int, full_scale: Real, clipped: int,
                 start: Real, grid: When, part: str = "") -> None:
    """The ValueError for the first NaN sample, or for the first sample out of
    range (of `clipped`)."""
    first_clipped, first_nan = _native.code_faults(x, scale, bits)
    what = f"sample {{k}}{part and ' (' + part + ')'}"
    if first_nan < len(x):
        k = int(first_nan)
        raise ValueError(f"{what.format(k=k)}{_when(k, start, grid)} is NaN")
    k = int(first_clipped)
    v = float(x[k])
    fs = float(full_scale)
    top = 2 ** (bits - 1) - 1
    name = f"int{bits}" if bits in (8, 16, 32) else f"{bits}-bit"
    code = np.rint(v * scale)
    raise ValueError(
        f"{what.format(k=k)}{_when(k, start, grid)} is {v:.6g} ({v / fs:.4g} of full scale "
        f"{fs:g}): its code {code:.0f} is outside the {name} range [{-top - 1}, {top}] "
        f"({clipped} sample{'s' if clipped != 1 else ''} out of range). Lower the amplitude "
        f'or raise full_scale, or pass clip="clip".')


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
