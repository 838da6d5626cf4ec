"""The sample grid of a WaveCache, as wavemint places samples on it.

Times are quantized in steps of 1e-5 (division, then rounding half away from
zero); a cache of resolution r has its samples at k * r for integers k. A
shape starting at t (after the shifts above it) renders its first sample at
trunc(quanta(t) / units) * r, units being the resolution in quanta, and
`sample_count` samples.
"""
from __future__ import annotations

import math
from typing import Any

import numpy as np

QUANTUM = 1e-5
COEF_QUANTUM = 1e-8


def llround(x: float) -> int:
    """Nearest integer, halves away from zero."""
    a = abs(x)
    n = math.floor(a)
    if a - n >= 0.5:  # exact: a - floor(a) is representable
        n += 1
    return -n if x < 0 else n


INT64_MIN = -(1 << 63)


def quantize(x: float, q: float = QUANTUM) -> int:
    """A parameter's cache-key element; quotients beyond int64 (NaN,
    infinities) all map to INT64_MIN, as in wavemint's keys."""
    v = x / q
    if not (math.isfinite(v) and -9.2233720368547758e18 < v < 9.2233720368547758e18):
        return INT64_MIN
    return llround(v)


def resolution_of(resolution: Any) -> float:
    """A resolution given as a number or as a WaveCache."""
    getter = getattr(resolution, "resolution", None)
    res = float(getter() if callable(getter) else resolution)
    if not res > 0:
        raise ValueError("WaveCache resolution must be positive.")
    if res < QUANTUM:
        raise ValueError("WaveCache resolution is too small.")
    if not math.isfinite(res):
        raise ValueError("WaveCache resolution must be finite.")
    return res


def grid_slot(t: float, res: float, units: int) -> tuple[float, int]:
    """(time of the first sample, grid phase) of a shape starting at t."""
    x = t / QUANTUM
    if not (math.isfinite(x) and -9.2233720368547758e18 < x < 9.2233720368547758e18):
        raise ValueError(f"start time {t!r} is out of range for the sample grid")
    a = llround(x)
    q = a // units if a >= 0 else -((-a) // units)
    return float(q) * res, a - q * units


def sample_count(duration: float, res: float) -> int:
    """Samples a shape of this duration renders: steps rounded half up, plus two."""
    steps = math.floor(duration / res + 0.5)
    return llround(steps) + 2


def times(start: float, wave: Any, resolution: Any) -> np.ndarray:
    """Time of every sample of a decoded wave, as float64.

    `start` and `wave` are what `wavemint.decode_envelope` returned (`wave`
    may also be a sample count); `resolution` is the grid step or the
    WaveCache the wave was decoded with. Sample k lies at start + k * resolution.
    """
    res = resolution_of(resolution)
    n = wave if isinstance(wave, (int, np.integer)) else len(wave)
    if n < 0:
        raise ValueError("a sample count cannot be negative")
    return float(start) + np.arange(int(n), dtype=np.float64) * res
