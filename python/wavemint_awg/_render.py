"""Fixed-length windows of one envelope, and several channels on one time axis."""
from __future__ import annotations

import math
import operator
from collections.abc import Collection, Mapping
from typing import Literal, overload

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import grid as _g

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
                  complex_output: Literal[True]) -> tuple[float, npt.NDArray[np.complex64]]: ...
@overload
def render_window(env: wm.AbstractEnvelope, cache: wm.WaveCache, start: Real, n: int, *,
                  complex_output: bool = False) -> tuple[float, Wave]: ...
def render_window(env: wm.AbstractEnvelope, cache: wm.WaveCache, start: Real, n: int, *,
                  complex_output: bool = False) -> tuple[float, Wave]:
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

    Raises what ``decode_envelope`` raises, except its three errors for a
    window outside the rendering (so a start that is not finite raises
    ``RuntimeError``); ``ValueError`` for a negative `n`.
    """
    n = operator.index(n)
    if n < 0:
        raise ValueError("a sample count cannot be negative")
    res = _g.check_resolution(cache)
    is_complex = complex_output or env.is_complex()
    snapped = _g.snap_start(float(start), res)
    if not math.isfinite(snapped):
        raise RuntimeError("Input start and end must be finite numbers.")
    if n == 0:
        return snapped, _zeros(0, is_complex)
    try:
        first, wave = wm.decode_envelope(env, cache, float(start),
                                         _window_end(snapped, n, res))
    except RuntimeError as e:
        if str(e) not in _OUTSIDE:
            raise
        return snapped, _zeros(n, is_complex)
    if len(wave) >= n and np.iscomplexobj(wave) == is_complex:
        return first, wave[:n]
    out = _zeros(n, is_complex)
    k = min(n, len(wave))
    out[:k] = wave[:k]
    return first, out


def _zeros(n: int, is_complex: bool) -> Wave:
    if is_complex:
        return np.zeros(n, np.complex64)
    return np.zeros(n, np.float32)


def _window_end(snapped: float, n: int, res: float) -> float:
    """An end for which the windowed decode from `snapped` keeps at least n
    samples (n + 1 or n + 2).

    The decode keeps the samples from the one nearest `snapped` to the one
    nearest ``m = res * (round(end / 1e-5) / units - 1)``, so
    ``m >= snapped + n * res`` is enough; the end is a whole number of quanta
    that gives it, also when the resolution is not a whole number of quanta."""
    units = _g.resolution_units(res)
    x = units * (snapped / res + n + 1)
    if not math.isfinite(x):
        raise RuntimeError("Decode window is out of range.")
    return (math.ceil(x) + 1) * _g.QUANTUM


def render_channels(channels: Mapping[str, wm.AbstractEnvelope], grid: Grid,
                    start: Real | None = None, stop: Real | None = None,
                    granularity: int = 16, min_length: int = 0, *,
                    iq: bool | Collection[str] = False) -> tuple[float, dict[str, Wave]]:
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

    Raises ``ValueError`` for a granularity below 1, a negative
    `min_length`, `stop` before `start`, an `iq` name that is not a channel,
    and split names that collide with other channels; and what rendering
    raises.
    """
    granularity = operator.index(granularity)
    min_length = operator.index(min_length)
    if granularity < 1:
        raise ValueError(f"granularity must be at least 1, not {granularity}")
    if min_length < 0:
        raise ValueError(f"min_length cannot be negative, not {min_length}")
    names = list(channels)
    if isinstance(iq, bool):
        split = {n for n in names if iq and channels[n].is_complex()}
    else:
        split = {iq} if isinstance(iq, str) else set(iq)
        unknown = sorted(map(str, split - set(names)))
        if unknown:
            raise ValueError(f"iq names channels that are not given: {', '.join(unknown)}")
    outputs = [o for n in names for o in ((n + "_I", n + "_Q") if n in split else (n,))]
    if len(set(outputs)) != len(outputs):
        twice = sorted({o for o in outputs if outputs.count(o) > 1})
        raise ValueError(f"channel names given twice after the I/Q split: {', '.join(twice)}")

    res = grid.resolution
    cache = grid.cache
    playing = [channels[n] for n in names if not _idle(channels[n], cache)]
    if start is None:
        firsts = [_g.grid_slot(env.start(), res)[0] for env in playing]
        k0 = round(min(firsts) / res) // granularity * granularity if firsts else 0
    else:
        k0 = _sample(grid, start, "start")
    if stop is None:
        # A rendering ends at most 2.5 steps after end() (two trailing
        # samples, and a first sample after a start before 0).
        k1 = max([math.floor(env.end() / res) + 4 for env in playing], default=k0)
    else:
        k1 = _sample(grid, stop, "stop")
        if k1 < k0:
            raise ValueError(f"stop ({stop!r}) lies before start ({start!r})")
    n = max(k1 - k0, min_length, 0)
    n = -(-n // granularity) * granularity
    t0 = k0 * res
    waves: dict[str, Wave] = {}
    for name in names:
        env = channels[name]
        _, wave = render_window(env, cache, t0, n, complex_output=name in split)
        if name in split:
            waves[name + "_I"] = np.ascontiguousarray(wave.real)
            waves[name + "_Q"] = np.ascontiguousarray(wave.imag)
        else:
            waves[name] = wave
    return grid.to_time(t0), waves


def _idle(env: wm.AbstractEnvelope, cache: wm.WaveCache) -> bool:
    """Whether env renders no samples at all (an empty sum)."""
    if not isinstance(env, wm.EnvSum) or env.start() != 0.0 or env.end() != 0.0:
        return False
    return len(wm.decode_envelope(env, cache)[1]) == 0


def _sample(grid: Grid, t: Real, what: str) -> int:
    """The index of the sample nearest to time t (your unit)."""
    x = grid.to_grid(t) / grid.resolution
    if not math.isfinite(x) or abs(x) >= 2.0**62:
        raise ValueError(f"{what} must be a finite time within range, not {t!r}")
    return _g.llround(x)
