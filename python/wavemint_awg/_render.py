"""Fixed-length windows of one envelope, and several channels on one time axis."""
from __future__ import annotations

import math
import operator
from collections.abc import Collection, Mapping
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt
import _wavemint_companion as _native
import wavemint as wm
from wavemint_inspect import grid as _g

from ._door import Audit, audit_channels
from ._grid import Grid, Real

__all__ = ["render_channels", "render_window"]

Wave = npt.NDArray[np.float32] | npt.NDArray[np.complex64]

# What decode_envelope raises for a window that the rendering does not reach:
# after its last sample, before its first, or a rendering without samples.
_OUTSIDE = frozenset({
    "Input start > env.end()!",
    "Input end < env.start()!",
    "Cannot cut an empty rendering to a time window.",
})


@overload
def render_window(env: wm.AbstractEnvelope, cache: wm.WaveCache, start: Real, n: int, *,
                  complex_output: Literal[True],
                  allow_aliasing: bool = False) -> tuple[float, npt.NDArray[np.complex64]]: ...
@overload
def render_window(env: wm.AbstractEnvelope, cache: wm.WaveCache, start: Real, n: int, *,
                  complex_output: bool = False,
                  allow_aliasing: bool = False) -> tuple[float, Wave]: ...
def render_window(env: wm.AbstractEnvelope, cache: wm.WaveCache, start: Real, n: int, *,
                  complex_output: bool = False,
                  allow_aliasing: bool = False) -> tuple[float, Wave]:
    """The n samples of `env` from `start`, zeros where nothing plays.

    Returns ``(start_time, wave)`` as ``decode_envelope(env, cache, start,
    end)`` does, always with ``len(wave) == n``: ``start_time`` is `start`
    snapped as a decode window snaps it (rounded to the 1e-5 quantum;
    :func:`wavemint_inspect.grid.snap_start`) and sample k lies at
    ``start_time + k * resolution``. Where the window reaches the rendering
    of `env`, the samples are those of the module's windowed decode, bit for
    bit; where it does not (a window before the first pulse or after the
    last, an empty sum such as ``align(p, [])``), they are zeros.

    The dtype is that of the envelope (``complex64`` if
    ``env.is_complex()``, else ``float32``); ``complex_output=True`` makes
    it ``complex64`` in any case (real samples with imaginary parts 0).

    `env` is audited first, as :func:`render_channels` audits its channels
    (named ``'env'`` in the messages): ``TypeError`` for an object that is
    not an envelope, ``ValueError`` for a NaN or infinite value, a width or
    length that is not positive, a carrier at or beyond the Nyquist
    frequency of the cache's grid (unless `allow_aliasing`), a time beyond
    the grid's reach, a Custom sampled at the grid step placed between grid
    points. Then it raises what ``decode_envelope`` raises, except its three
    errors for a window outside the rendering (so a start that is not finite
    raises ``RuntimeError``); ``ValueError`` for a negative `n`.
    """
    n = operator.index(n)
    if n < 0:
        raise ValueError("a sample count cannot be negative")
    res = _g.check_resolution(cache)
    units = _g.resolution_units(res)
    audit = audit_channels({"env": env}, res, allow_aliasing=allow_aliasing)[0]
    return _window(env, cache, res, units, float(start), n,
                   complex_output or audit.is_complex, audit.renders)


def _window(env: wm.AbstractEnvelope, cache: wm.WaveCache, res: float, units: int,
            start: float, n: int, is_complex: bool, renders: bool) -> tuple[float, Wave]:
    """render_window after the audit, on a resolution of `units` quanta:
    `renders` is false for an envelope without samples (an empty sum),
    which needs no decode."""
    # wavemint_inspect.grid.snap_start, with the resolution known good.
    snapped = _g.round_half_away(start / _g.QUANTUM) / units * res
    if not math.isfinite(snapped):
        raise RuntimeError("Input start and end must be finite numbers.")
    if n == 0 or not renders:
        return snapped, _zeros(n, is_complex)
    # An end for which the windowed decode keeps at least n samples (n + 1
    # or n + 2): it keeps the samples from the one nearest `snapped` to the
    # one nearest m = res * (round(end / 1e-5) / units - 1), so m >= snapped
    # + n * res is enough; the end is a whole number of quanta that gives it,
    # also when the resolution is not a whole number of quanta.
    x = units * (snapped / res + n + 1)
    if not math.isfinite(x):
        raise RuntimeError("Decode window is out of range.")
    try:
        first, wave = wm.decode_envelope(env, cache, start, (math.ceil(x) + 1) * _g.QUANTUM)
    except RuntimeError as e:
        if str(e) not in _OUTSIDE:
            raise
        return snapped, _zeros(n, is_complex)
    if len(wave) >= n and (wave.dtype.kind == "c") == is_complex:
        return first, wave[:n]
    out = _zeros(n, is_complex)
    k = min(n, len(wave))
    out[:k] = wave[:k]
    return first, out


def _zeros(n: int, is_complex: bool) -> Wave:
    if is_complex:
        return np.zeros(n, np.complex64)
    return np.zeros(n, np.float32)


def render_channels(channels: Mapping[str, wm.AbstractEnvelope], grid: Grid,
                    start: Real | None = None, stop: Real | None = None,
                    granularity: int = 16, min_length: int = 0, *,
                    iq: bool | Collection[str] = False,
                    allow_aliasing: bool = False) -> tuple[float, dict[str, Wave]]:
    """Several channels rendered onto one time axis, as an instrument takes them.

    `channels` maps names to envelopes built in the grid unit of `grid`
    (with ``grid.to_grid`` and friends); they are rendered with
    ``grid.cache``. Returns ``(start_time, waves)``: the time of sample 0 in
    your unit, and for every channel (in the order given) an array of the
    same length, which is a multiple of `granularity` and at least
    `min_length`. Sample k of every array lies at
    ``grid.times(start_time, n)[k]``.

    - `start`, `stop` (your unit) bound the window ``[start, stop)``; each is
      rounded to the nearest sample. Without `start`, the window starts at the
      first sample any channel renders, moved back to a multiple of
      `granularity` samples from time 0; without `stop`, it reaches past the
      last sample any channel renders. Channels without samples (an empty
      sum such as ``align(p, [])``) take no part in these defaults.
    - The length is then rounded up to a multiple of `granularity` (at least
      `min_length`), padding zeros at the end.
    - Each channel's samples are :func:`render_window` of it: bit-identical
      to ``decode_envelope`` where it plays and zeros elsewhere, so consecutive
      windows of a long sequence join into its whole rendering.
    - Real channels stay ``float32``, complex ones ``complex64``. With
      ``iq=True`` each complex channel ``name`` becomes two ``float32``
      channels ``name + "_I"`` (real part) and ``name + "_Q"`` (imaginary
      part); with a name or a collection of names, exactly those channels are split,
      whatever their envelopes (a real one, or an idle empty sum, gets a Q
      of zeros), so the set of outputs never depends on what a batch holds.

    Before anything renders, every channel is audited, and the first fault
    is refused naming the channel, the term of its sum and the value:

    - ``TypeError`` for a channel that is not a wavemint envelope (a NumPy
      array, say);
    - ``ValueError`` for a NaN or infinite amplitude, phase, frequency, time
      or sample; a width or length that is 0 or negative, or below one
      quantum (a value in the wrong unit); a carrier frequency at or beyond
      the Nyquist frequency of the grid (the message says which unit the
      value looks like it was given in), unless ``allow_aliasing=True``; a
      time farther from 0 than the grid can place; a Custom sampled at the
      grid step (``dt == grid.resolution``) placed between grid points,
      where its samples would be interpolated.

    Raises ``ValueError`` also for a granularity below 1, a negative
    `min_length`, `stop` before `start`, an `iq` name that is not a channel,
    and split names that collide with other channels; and what rendering
    raises.
    """
    granularity, min_length = window_rules(granularity, min_length)
    audits = audit_channels(channels, grid.resolution, grid=grid, allow_aliasing=allow_aliasing)
    names = list(channels)
    split = _split_names(channels, iq, [n for n, a in zip(names, audits) if a.is_complex])
    k0, n = window_of(audits, grid, start, stop, granularity, min_length)
    res = grid.resolution
    units = grid.resolution_units
    cache = grid.cache
    t0 = k0 * res
    waves: dict[str, Wave] = {}
    for name, audit in zip(names, audits):
        env = channels[name]
        if name in split:
            waves[name + "_I"], waves[name + "_Q"] = _split_channel(env, audit, cache, res,
                                                                    units, k0, n)
        else:
            waves[name] = _channel(env, audit, cache, res, units, k0, n)
    return grid.to_time(t0), waves


# Renderings longer than the window by more than this many samples are
# rendered only over the window (a long sequence seen through a short
# window); shorter ones whole, and placed into the window in one pass.
_WHOLE_SLACK = 4096


def _rendering(env: wm.AbstractEnvelope, audit: Audit, cache: wm.WaveCache, res: float,
               units: int, k0: int, n: int) -> tuple[int, Wave] | None:
    """(index of its first sample in the window, samples) of a rendering of
    env that holds every sample of it inside the window [k0, k0 + n): the
    whole rendering where it is not much longer than the window, else the
    module's windowed decode. None where nothing of it reaches the window.

    Both are bit-identical where they overlap: windows of a rendering join
    into the whole of it."""
    if n == 0 or not audit.renders:
        return None
    # The samples a rendering spans: a shape's first sample lies within a
    # step of its start, and its last at most 2.5 steps after its end.
    lo = math.floor(audit.start / res) - 1
    hi = math.floor(audit.end / res) + 4
    if hi < k0 or lo >= k0 + n:
        return None
    if hi - lo <= n + _WHOLE_SLACK:
        first, wave = wm.decode_envelope(env, cache)
        return _nearest(first / res) - k0, wave
    first, wave = _window(env, cache, res, units, k0 * res, n, audit.is_complex, True)
    return 0, wave


def _channel(env: wm.AbstractEnvelope, audit: Audit, cache: wm.WaveCache, res: float,
             units: int, k0: int, n: int) -> Wave:
    """The n samples of env from grid index k0, zeros where it does not play
    (render_window's samples, bit for bit)."""
    placed = _rendering(env, audit, cache, res, units, k0, n)
    if placed is None:
        return _zeros(n, audit.is_complex)
    offset, wave = placed
    if offset == 0 and len(wave) == n:
        return wave
    out: Wave = _native.place(wave, offset, n, False)
    return out


def _split_channel(env: wm.AbstractEnvelope, audit: Audit, cache: wm.WaveCache, res: float,
                   units: int, k0: int, n: int) -> tuple[Wave, Wave]:
    """The real and imaginary parts of _channel, in one pass."""
    placed = _rendering(env, audit, cache, res, units, k0, n)
    if placed is None:
        return np.zeros(n, np.float32), np.zeros(n, np.float32)
    offset, wave = placed
    i, q = _native.place(wave, offset, n, True)
    return i, q


def _split_names(channels: Mapping[str, Any], iq: bool | Collection[str],
                 complex_names: Collection[str]) -> set[str]:
    """The channels split into I and Q (iq=True: those in `complex_names`);
    checks that the outputs' names are distinct."""
    if iq is False:
        return set()
    if iq is True:
        split = {n for n in channels if n in complex_names}
    else:
        split = {iq} if isinstance(iq, str) else set(iq)
        unknown = sorted(map(str, split - set(channels)))
        if unknown:
            raise ValueError(f"iq names channels that are not given: {', '.join(unknown)}")
    if split:
        outputs = [o for n in channels for o in ((n + "_I", n + "_Q") if n in split else (n,))]
        if len(set(outputs)) != len(outputs):
            twice = sorted({o for o in outputs if outputs.count(o) > 1})
            raise ValueError(f"channel names given twice after the I/Q split: "
                             f"{', '.join(twice)}")
    return split


def window_rules(granularity: int, min_length: int) -> tuple[int, int]:
    """A window's granularity and least length as ints, checked: a
    granularity of at least 1, a length that is not negative."""
    granularity = operator.index(granularity)
    min_length = operator.index(min_length)
    if granularity < 1:
        raise ValueError(f"granularity must be at least 1, not {granularity}")
    if min_length < 0:
        raise ValueError(f"min_length cannot be negative, not {min_length}")
    return granularity, min_length


def window_of(audits: Collection[Audit], grid: Grid, start: Real | None, stop: Real | None,
              granularity: int, min_length: int) -> tuple[int, int]:
    """(first sample index, sample count) of the window render_channels uses
    for channels with these audits."""
    res = grid.resolution
    if start is None:
        units = grid.resolution_units
        # The first sample of each rendering: wavemint_inspect.grid.grid_slot.
        firsts = [_first_sample(a.start, units) for a in audits if a.renders]
        k0 = min(firsts) // granularity * granularity if firsts else 0
    else:
        k0 = _sample(grid, start, "start")
    if stop is None:
        # A rendering ends at most 2.5 steps after end() (two trailing
        # samples, and a first sample after a start before 0).
        k1 = max([math.floor(a.end / res) + 4 for a in audits if a.renders], default=k0)
    else:
        k1 = _sample(grid, stop, "stop")
        if k1 < k0:
            raise ValueError(f"stop ({stop!r}) lies before start ({start!r})")
    n = max(k1 - k0, min_length, 0)
    return k0, -(-n // granularity) * granularity


def _first_sample(t: float, units: int) -> int:
    """The grid index of the first sample of a shape that starts at t: the
    quanta of t divided by the step's, truncated toward zero."""
    a = _g.quanta(t)
    return a // units if a >= 0 else -(-a // units)


def _sample(grid: Grid, t: Real, what: str) -> int:
    """The index of the sample nearest to time t (your unit)."""
    x = grid.to_grid(t) / grid.resolution
    if not math.isfinite(x) or abs(x) >= 2.0**62:
        raise ValueError(f"{what} must be a finite time within range, not {t!r}")
    return _nearest(x)


def _nearest(x: float) -> int:
    """llround(x) for a finite x: nearest, halves away from zero (a whole
    number, the common case, directly)."""
    k = int(x)
    return k if k == x else _g.llround(x)
