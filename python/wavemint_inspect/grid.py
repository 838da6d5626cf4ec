"""The sample grid of a WaveCache, as wavemint places samples on it.

Times are counted in quanta of 1e-5 (`quanta`: division, then rounding half
away from zero). A cache of resolution r is `resolution_units(r)` quanta per
step and has its samples at k * r for integers k. A shape starting at t
(after the shifts above it) renders `sample_count(duration, r)` samples from
the grid point `grid_slot(t, r)[0]`, and its samples are kept under the grid
phase `grid_slot(t, r)[1]`; `place` gives both. A decode window is snapped
as `decode_window` does it.

Every function raises what the module raises for the same input, with the
same class and text: `check_resolution` what `WaveCache(r)` raises,
`quanta` and `grid_slot` what a render raises for a start time beyond the
grid, `sample_count` what it raises for a duration that gives no sample
count, `decode_window` what `decode_envelope(env, wc, start, end)` raises.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

__all__ = ["COEF_QUANTUM", "INT64_MIN", "QUANTUM", "Placement", "check_resolution",
           "decode_window", "fits_int64", "grid_slot", "llround", "place", "quanta",
           "quantize", "resolution_units", "round_half_away", "sample_count", "snap_end",
           "snap_start", "sum_extent", "term_position", "times"]

QUANTUM = 1e-5
"""The time quantum: every time, width and resolution is counted in it."""
COEF_QUANTUM = 1e-8
"""The finer quantum of dimensionless coefficients and phases in cache keys."""
INT64_MIN = -(1 << 63)
"""The key element of a parameter whose quotient does not fit an int64."""

# The open int64 range as float64 bounds.
_INT64_BOUND = 9.2233720368547758e18
# Beyond this magnitude every float64 is a whole number.
_WHOLE = 2.0 ** 52
# Largest step count (plus the two trailing samples) the module allocates.
_MAX_STEPS = 4.6e18


def fits_int64(x: float) -> bool:
    """Whether x is finite and rounds to a signed 64-bit integer."""
    return math.isfinite(x) and -_INT64_BOUND < x < _INT64_BOUND


def llround(x: float) -> int:
    """Nearest integer, halves away from zero, as C's llround: 0.49999999999999994
    gives 0 (adding 0.5 and flooring would give 1). x must be finite."""
    a = abs(x)
    n = math.floor(a)
    if a - n >= 0.5:  # exact: a - floor(a) is representable
        n += 1
    return -n if x < 0 else n


def round_half_away(x: float) -> float:
    """C's round(): the nearest whole float64, halves away from zero;
    infinities and NaN come back as they are."""
    if not math.isfinite(x) or abs(x) >= _WHOLE:
        return x
    return float(llround(x))


def quantize(x: float, q: float = QUANTUM) -> int:
    """A parameter's cache-key element llround(x / q); quotients beyond int64
    (NaN, infinities, absurd magnitudes) all give INT64_MIN, as in the
    module's keys."""
    v = x / q
    return llround(v) if fits_int64(v) else INT64_MIN


def quanta(t: float) -> int:
    """Time t in quanta; RuntimeError "Envelope time is out of range." where
    the count does not fit an int64 (as a render raises for such a start)."""
    v = t / QUANTUM
    if not fits_int64(v):
        raise RuntimeError("Envelope time is out of range.")
    return llround(v)


def check_resolution(resolution: Any) -> float:
    """A resolution given as a number or as a WaveCache, as a float; raises
    the ValueError `WaveCache(resolution)` raises for it."""
    getter = getattr(resolution, "resolution", None)
    if callable(getter):
        resolution = getter()
    kind = type(resolution)
    if not (hasattr(kind, "__float__") or hasattr(kind, "__index__")):
        raise TypeError(f"a resolution is a number or a WaveCache, not {kind.__name__}")
    res = float(resolution)
    if res <= 0:
        raise ValueError("WaveCache resolution must be positive.")
    if res < QUANTUM:
        raise ValueError("WaveCache resolution is too small.")
    if not math.isfinite(res):
        raise ValueError("WaveCache resolution must be a finite number.")
    if not fits_int64(res / QUANTUM):
        raise ValueError("WaveCache resolution is too large: its count of 1e-5 quanta must "
                         "fit a signed 64-bit integer.")
    return res


def resolution_units(resolution: float) -> int:
    """Quanta per grid step. A resolution that is not a whole number of
    quanta is rounded here, while grid points stay multiples of itself."""
    return llround(check_resolution(resolution) / QUANTUM)


def _trunc_div(a: int, units: int) -> int:
    # C's integer division: the quotient rounds toward zero.
    q = abs(a) // units
    return q if a >= 0 else -q


def grid_slot(t: float, resolution: float) -> tuple[float, int]:
    """(time of the first sample, grid phase) of a shape that starts at t.

    With a = quanta(t) and `units` quanta per step: the first sample lies at
    trunc(a / units) * resolution and the grid phase is the remainder, which
    takes the sign of a (so a shape starting before 0 has its first sample at
    the grid point after its start)."""
    res = check_resolution(resolution)
    return _slot(t, res, llround(res / QUANTUM))


def _slot(t: float, res: float, units: int) -> tuple[float, int]:
    # grid_slot for a checked resolution of `units` quanta.
    a = quanta(t)
    q = _trunc_div(a, units)
    return float(q) * res, a - q * units


def sample_count(duration: float, resolution: float) -> int:
    """Samples a shape of this duration renders: its steps rounded half up,
    plus two. ValueError "Envelope duration gives an invalid sample count."
    where the module refuses the duration (NaN, infinite, negative beyond
    rounding, or too long to allocate)."""
    x = duration / float(resolution) + 0.5
    steps = math.floor(x) if math.isfinite(x) else None
    if steps is None or not -2.5 < steps < _MAX_STEPS:
        raise ValueError("Envelope duration gives an invalid sample count.")
    return steps + 2


@dataclass(frozen=True)
class Placement:
    """Where the samples of one shape land on the grid of a cache.

    Sample k lies at time `first + k * resolution` (`times`) and the shape
    is evaluated there at the time `k * resolution - offset` since its own
    start (`local`); `phase` (= offset in quanta) is the grid phase its
    samples are cached under, and `count` the number of samples.
    """

    first: float
    phase: int
    count: int
    resolution: float

    @property
    def offset(self) -> float:
        """The shape's start after `first`, as the module computes it."""
        return float(self.phase) * QUANTUM

    @property
    def steps(self) -> np.ndarray:
        """k * resolution for every sample k (float64)."""
        return np.arange(self.count, dtype=np.float64) * self.resolution

    @property
    def local(self) -> np.ndarray:
        """Time since the shape's start of every sample (float64)."""
        return self.steps - self.offset

    @property
    def times(self) -> np.ndarray:
        """Absolute time of every sample (float64)."""
        return self.first + self.steps


def place(start: float, duration: float, resolution: Any) -> Placement:
    """The Placement of a shape that starts at `start` (after the shifts
    above it) and lasts `duration`, on the grid of `resolution` (a number or
    a WaveCache)."""
    res = check_resolution(resolution)
    first, phase = grid_slot(start, res)
    return Placement(first, phase, sample_count(duration, res), res)


def snap_start(start: float, resolution: Any) -> float:
    """The start time a decode window [start, end) returns:
    round(start / 1e-5) / units * resolution, rounded half away from zero and
    divided as floats; with a resolution of whole quanta, start rounded to
    the quantum (it is not moved onto the grid)."""
    res = check_resolution(resolution)
    units = float(resolution_units(res))
    return round_half_away(start / QUANTUM) / units * res


def snap_end(end: float, resolution: Any) -> float:
    """The time of the last sample a decode window [start, end) keeps:
    resolution * (round(end / 1e-5) / units - 1), one step before end."""
    res = check_resolution(resolution)
    units = float(resolution_units(res))
    return res * (round_half_away(end / QUANTUM) / units - 1.0)


def _steps(x: float) -> int:
    # A count of samples from a time difference: whole, finite, at least 0.
    if not fits_int64(x):
        raise RuntimeError("Decode window is out of range.")
    return max(llround(x), 0)


def decode_window(t0: float, n: int, start: float, end: float,
                  resolution: Any) -> tuple[float, int, int]:
    """How `decode_envelope(env, wc, start, end)` cuts a rendering of n
    samples from t0: (returned start time, offset, length). The result is
    samples offset .. offset + length - 1 of the rendering, those outside it
    zero (a negative offset pads the front). Raises the module's
    RuntimeErrors for windows it refuses."""
    if not (math.isfinite(start) and math.isfinite(end)):
        raise RuntimeError("Input start and end must be finite numbers.")
    res = check_resolution(resolution)
    if n == 0:
        raise RuntimeError("Cannot cut an empty rendering to a time window.")
    s = snap_start(start, res)
    t_last = t0 + float(n - 1) * res
    if t0 > s:
        pad = _steps((t0 - s) / res)
        offset, length = -pad, n + pad
    elif s > t_last:
        raise RuntimeError("Input start > env.end()!")
    else:
        drop = min(_steps((s - t0) / res), n)
        offset, length = drop, n - drop
    m = snap_end(end, res)
    if m > t_last:
        length += _steps((m - t_last) / res)
    elif t0 > m:
        raise RuntimeError("Input end < env.start()!")
    else:
        k = _steps((t_last - m) / res)
        if k > length:
            raise RuntimeError("Input end < start: the decode window is negative.")
        length -= k
    return s, offset, length


def sum_extent(firsts: Any, counts: Any, resolution: Any) -> tuple[float, int]:
    """(first sample, sample count) of a sum whose terms render `counts[k]`
    samples from `firsts[k]`: from the earliest first sample to the latest
    end, rounded to whole steps; (0.0, 0) for no terms. RuntimeError
    "Sum length is out of range." where the count does not fit an int64."""
    res = check_resolution(resolution)
    t = np.asarray(firsts, dtype=np.float64)
    if t.size == 0:
        return 0.0, 0
    t0 = float(t.min())
    t1 = float((np.asarray(counts, dtype=np.float64) * res + t).max())
    x = (t1 - t0) / res
    if not fits_int64(x):
        raise RuntimeError("Sum length is out of range.")
    return t0, max(llround(x), 0)


def term_position(first: float, t0: float, resolution: Any) -> int:
    """Index, in a sum's rendering that starts at t0, of the first sample of
    a term that starts at `first`."""
    x = (first - t0) / check_resolution(resolution)
    if not fits_int64(x):
        raise RuntimeError("Term position is out of range.")
    return llround(x)


def times(start: float, wave: Any, resolution: Any) -> np.ndarray:
    """Time of every sample of a decoded wave, as float64.

    `start` and `wave` are what `wavemint.decode_envelope` returned (`wave`
    may also be a sample count); `resolution` is the grid step or the
    WaveCache the wave was decoded with. Sample k lies at start + k * resolution.
    """
    res = check_resolution(resolution)
    n = wave if isinstance(wave, (int, np.integer)) else len(wave)
    if n < 0:
        raise ValueError("a sample count cannot be negative")
    return float(start) + np.arange(int(n), dtype=np.float64) * res
