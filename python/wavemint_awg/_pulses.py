"""Lab-standard pulses: Gaussian and DRAG pulses defined by their length, cut
to it, in the conventions of the frameworks labs port from, sampled once at
the grid into a `Custom` envelope."""
from __future__ import annotations

import math
from collections.abc import Callable
from typing import Literal

import numpy as np
import numpy.typing as npt
import wavemint as wm

from ._grid import Grid, Real

__all__ = ["drag", "gaussian"]

Offset = Literal["none", "average", "edge", "lift"]
Convention = Literal["wavemint", "quantify", "qibolab", "laboneq", "qiskit"]

_OFFSETS = ("none", "average", "edge", "lift")
_CONVENTIONS = ("wavemint", "quantify", "qibolab", "laboneq", "qiskit")
# The offset rule of each convention when none is given.
_DEFAULT_OFFSET = {"wavemint": "none", "quantify": "average", "qibolab": "none",
                   "laboneq": "none", "qiskit": "lift"}


def gaussian(grid: Grid, length: Real, *, sigma: Real | None = None,
             sigma_fraction: Real | None = None, amp: Real = 1.0, start: Real = 0.0,
             offset: Offset = "none", center: Literal["middle", "samples"] = "middle"
             ) -> wm.Custom:
    """A Gaussian pulse of `length` (your unit), cut to it, as a Custom.

    ``amp * g(t)`` with ``g(t) = exp(-(t - mu)**2 / (2 sigma**2))``, t the
    time since `start`, for the samples in ``[start, start + length)``; mu
    is ``length / 2`` (``center="middle"``) or the middle of the samples,
    ``(length - period) / 2`` (``center="samples"``, qibolab's centre).

    - `sigma` is a time (your unit), or `sigma_fraction` a fraction of the
      length (give one): quantify's ``nr_sigma`` is ``1 / (2 nr_sigma)``,
      qibolab's ``rel_sigma`` is ``1 / rel_sigma``, LabOne Q's ``sigma``
      (relative to half the length) is ``sigma / 2``.
    - `offset` (of the unit Gaussian, before `amp`):

      - ``"none"``;
      - ``"average"``: subtract the mean of the first and the last sample
        of the pulse (quantify's ``subtract_offset="average"``);
      - ``"edge"``: subtract the first sample (quantify's ``"first"``);
      - ``"lift"``: ``(g - g_e) / (1 - g_e)`` with g_e the value one sample
        before the first, so that the pulse starts from 0 and keeps its peak
        (Qiskit's lifted Gaussian, LabOne Q's ``zero_boundaries=True``).

    The pulse's own samples lie at ``start + k * period``. A `start` between
    grid points (a pulse placed at a fraction of a sample) is sampled at the
    grid points in its span, the formula evaluated at their own times, so no
    interpolation is involved; the offsets keep their values from the
    pulse's own samples. The Custom starts on the grid and has one sample
    per grid step (``dt = grid.resolution``): render it at that grid phase
    (``align`` it by whole samples); the audit of
    :func:`render_channels` refuses it between grid points, where the
    module would interpolate its samples.

    Returns a real Custom (float32 samples). Raises ``ValueError`` for a
    length that is not a positive whole number of samples, a sigma that is
    not positive and finite (or both or neither of `sigma` and
    `sigma_fraction`), and an unknown `offset` or `center`.
    """
    if offset not in _OFFSETS:
        raise ValueError(f"offset must be one of {', '.join(map(repr, _OFFSETS))}, not {offset!r}")
    if center not in ("middle", "samples"):
        raise ValueError(f"center must be 'middle' or 'samples', not {center!r}")
    frame = _Frame(grid, length, start)
    s = _sigma(sigma, sigma_fraction, frame.length)
    mu = frame.length / 2 if center == "middle" else (frame.length - frame.period) / 2
    g = _gaussian(frame.tau, mu, s)
    g = _offset(g, offset, lambda t: _gaussian(t, mu, s), frame)
    return frame.custom((float(amp) * g).astype(np.float32))


def drag(grid: Grid, length: Real, *, sigma: Real | None = None,
         sigma_fraction: Real | None = None, beta: Real, convention: Convention,
         amp: Real = 1.0, start: Real = 0.0, offset: Offset | None = None) -> wm.Custom:
    """A DRAG pulse of `length` (your unit), cut to it, as a complex Custom,
    with its DRAG term in the convention of the framework named.

    With t the time since `start` (your unit), mu the centre, g the unit
    Gaussian of standard deviation sigma (`sigma`, a time, or
    `sigma_fraction` of the length, as :func:`gaussian` takes them) and I
    the in-phase part, the quadrature Q by `convention` is (and `beta`):

    - ``"wavemint"``: ``amp * beta * dg/dt = -amp * beta * (t - mu) / sigma**2 * g``
      (beta a time in your unit: wavemint's ``coef``);
    - ``"quantify"``: ``-beta * (t - mu) / sigma * g`` (beta is ``D_amp``,
      without a unit);
    - ``"qibolab"``: ``-amp * beta * (t - mu) / sigma**2 * g`` (beta a time;
      qibolab's are in ns);
    - ``"laboneq"``: ``amp * beta * dg/dx`` with ``x = (t - mu) / (length / 2)``
      (beta without a unit);
    - ``"qiskit"``: ``-beta * (t - mu) / sigma**2 * I`` (beta in samples,
      Qiskit's dt).

    I is ``amp * g``; mu is ``length / 2``, except qibolab's, the middle of
    the samples ``(length - period) / 2``. quantify's ``G_amp`` is `amp`;
    its derivative term does not scale with it, so wavemint's
    ``coef = D_amp * sigma / G_amp``.

    `offset` (default: the framework's own) is applied as the framework
    does: ``"average"`` and ``"edge"`` (quantify's default
    ``subtract_offset="average"`` and ``"first"``) subtract from I and from
    Q separately the mean of their first and last samples, or their first
    sample; ``"lift"`` (Qiskit's, its only rule) lifts the Gaussian,
    ``g_l = (g - g_e) / (1 - g_e)`` with g_e one sample before the first,
    and I and Q are then formed from g_l (Qiskit's Q is the derivative
    factor times the lifted I, not the derivative of the lifted pulse).

    Sampling at the grid, pulses between grid points and the Custom are as
    for :func:`gaussian`. Raises as :func:`gaussian` does, and for an
    unknown `convention`.
    """
    if convention not in _CONVENTIONS:
        raise ValueError(f"convention must be one of {', '.join(map(repr, _CONVENTIONS))}, "
                         f"not {convention!r}")
    rule = _DEFAULT_OFFSET[convention] if offset is None else offset
    if rule not in _OFFSETS:
        raise ValueError(f"offset must be one of {', '.join(map(repr, _OFFSETS))}, not {rule!r}")
    frame = _Frame(grid, length, start)
    s = _sigma(sigma, sigma_fraction, frame.length)
    a, b = float(amp), float(beta)
    mu = (frame.length - frame.period) / 2 if convention == "qibolab" else frame.length / 2
    half = frame.length / 2
    period = frame.period

    def quadrature_factor(t: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        # Q / g (or Q / I for qiskit), by convention.
        u = t - mu
        if convention == "laboneq":
            return -b * (u / half) / (s / half) ** 2
        if convention == "qiskit":
            return -b * period * u / s**2
        return -b * u / s**2  # wavemint, qibolab

    def parts(t: npt.NDArray[np.float64], lifted: bool) -> tuple[npt.NDArray[np.float64],
                                                                  npt.NDArray[np.float64]]:
        g = _gaussian(t, mu, s)
        if lifted:
            g = _lift(g, frame, lambda x: _gaussian(x, mu, s))
        i = a * g
        if convention == "quantify":
            return i, -b * (t - mu) / s * g
        return i, i * quadrature_factor(t)

    if rule == "lift":
        i, q = parts(frame.tau, True)
    else:
        i, q = parts(frame.tau, False)
        if rule != "none":
            i = _offset(i, rule, lambda t: parts(t, False)[0], frame)
            q = _offset(q, rule, lambda t: parts(t, False)[1], frame)
    data = np.empty(len(i), np.complex64)
    data.real = i
    data.imag = q
    return frame.custom(data)


class _Frame:
    """The samples of a pulse of `length` from `start` (your unit): the grid
    points in [start, start + length), their times since start (`tau`, your
    unit), and the pulse's own sample times (start + k * period)."""

    def __init__(self, grid: Grid, length: Real, start: Real) -> None:
        self.grid = grid
        self.period = grid.period
        length = float(length)
        steps = length / self.period
        n = round(steps) if math.isfinite(steps) else 0
        if not (n >= 1 and abs(steps - n) <= 1e-9 * n):
            raise ValueError(f"length {length:g} {grid.time_unit} must be a positive whole "
                             f"number of samples (of {self.period:.12g} {grid.time_unit}); it "
                             f"is {steps:.6g} samples")
        self.n = n
        self.length = n * self.period
        start = float(start)
        if not math.isfinite(start):
            raise ValueError(f"start must be a finite time, not {start!r}")
        self.start = start
        res = grid.resolution
        x = grid.to_grid(start) / res
        k = round(x)
        # On the grid when within a millionth of a step of a grid point.
        self.first = k if abs(x - k) <= 1e-6 else math.ceil(x)
        self.tau = np.asarray(grid.to_time((self.first + np.arange(n)) * res),
                              dtype=np.float64) - start
        if self.first == k:
            self.tau = np.arange(n, dtype=np.float64) * self.period

    def own(self, k: npt.NDArray[np.int64] | list[int]) -> npt.NDArray[np.float64]:
        """Times since start of the pulse's own samples k (k = -1: one
        sample before the first)."""
        return np.asarray(k, dtype=np.float64) * self.period

    def custom(self, data: npt.NDArray[np.float32] | npt.NDArray[np.complex64]) -> wm.Custom:
        res = self.grid.resolution
        return wm.Custom(self.first * res, res, data)


def _sigma(sigma: Real | None, fraction: Real | None, length: float) -> float:
    if (sigma is None) == (fraction is None):
        raise ValueError("give the width as sigma (a time) or as sigma_fraction (of the "
                         "length), one of them")
    s = float(sigma) if sigma is not None else float(fraction) * length  # type: ignore[arg-type]
    if not (s > 0 and math.isfinite(s)):
        what = "sigma" if sigma is not None else "sigma_fraction"
        raise ValueError(f"{what} must be a positive, finite number, not "
                         f"{sigma if sigma is not None else fraction!r}")
    return s


def _gaussian(t: npt.NDArray[np.float64], mu: float, sigma: float) -> npt.NDArray[np.float64]:
    result: npt.NDArray[np.float64] = np.exp(-((t - mu) ** 2) / (2 * sigma**2))
    return result


Formula = Callable[[npt.NDArray[np.float64]], npt.NDArray[np.float64]]


def _lift(g: npt.NDArray[np.float64], frame: _Frame, f: Formula) -> npt.NDArray[np.float64]:
    """(g - g_e) / (1 - g_e), g_e the formula one sample before the first."""
    edge = float(f(frame.own([-1]))[0])
    lifted: npt.NDArray[np.float64] = (g - edge) / (1.0 - edge)
    return lifted


def _offset(x: npt.NDArray[np.float64], rule: str, f: Formula,
            frame: _Frame) -> npt.NDArray[np.float64]:
    """x with the offset `rule` subtracted, f giving the pulse's values at
    its own sample times."""
    if rule == "none":
        return x
    if rule == "lift":
        return _lift(x, frame, f)
    first, last = f(frame.own([0, frame.n - 1]))
    value = float(first) if rule == "edge" else (float(first) + float(last)) / 2
    return x - value
