"""Grid: a sample rate and a time unit turned into a resolution on which
samples lie exactly at k / rate, and the conversions from the user's unit."""
from __future__ import annotations

import math
import operator
from decimal import Decimal
from fractions import Fraction
from collections.abc import Sequence
from typing import Any, SupportsFloat, overload

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import grid as _g

__all__ = ["Grid", "UNITS", "exact_units"]

UNITS: dict[str, Fraction] = {
    "s": Fraction(1),
    "ms": Fraction(1, 10**3),
    "us": Fraction(1, 10**6),
    "ns": Fraction(1, 10**9),
    "ps": Fraction(1, 10**12),
    "fs": Fraction(1, 10**15),
}
"""The named time units, in seconds. "µs" (micro sign or Greek mu) is "us"."""

_MICRO = {"µs": "us", "μs": "us"}
# One quantum (1e-5 of the unit) as an exact fraction.
_QUANTUM = Fraction(1, 10**5)
_SAMPLE = "sample"

Real = float | int | np.floating[Any] | np.integer[Any]
"""A real scalar: a Python number or a NumPy real scalar."""
Reals = npt.NDArray[np.floating[Any] | np.integer[Any]] | Sequence[Real]
"""Real numbers as an array or a sequence."""


def _exact(value: Any, what: str) -> Fraction:
    """A positive, finite number as an exact fraction. Binary floats are read
    as the decimal they print as (2.4e9 is 2400000000, 1e-9 is 10**-9), so a
    rate or unit written in decimal means that decimal."""
    if isinstance(value, (bool, np.bool_)) or isinstance(value, (complex, np.complexfloating)):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}")
    try:
        if isinstance(value, Fraction):
            f = value
        elif isinstance(value, (int, np.integer)):
            f = Fraction(int(value))
        elif isinstance(value, (Decimal, str)):
            f = Fraction(value)
        elif isinstance(value, np.floating):
            # str() is the shortest text that reads back as this precision.
            f = Fraction(str(value)) if np.isfinite(value) else Fraction(float("nan"))
        else:
            f = Fraction(repr(float(value)))
    except (ValueError, OverflowError, ArithmeticError):
        raise ValueError(f"{what} must be a positive, finite number, not {value!r}") from None
    except TypeError:
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}") from None
    if f <= 0:
        raise ValueError(f"{what} must be a positive, finite number, not {value!r}")
    return f


def _unit(unit: Any, what: str) -> tuple[str, Fraction]:
    """(name, seconds) of a time unit given by name or in seconds."""
    if isinstance(unit, str):
        key = _MICRO.get(unit, unit)
        if key not in UNITS:
            names = ", ".join(repr(u) for u in UNITS)
            raise ValueError(f"unknown {what} {unit!r}: use one of {names} or a number of seconds")
        return key, UNITS[key]
    seconds = _exact(unit, what)
    named = [k for k, v in UNITS.items() if v == seconds]
    return (named[0] if named else f"{_number(seconds)} s"), seconds


def _number(x: Fraction | float) -> str:
    """A short decimal for messages and literals: 2.4e9, 0.5, 1e-09."""
    v = float(x)
    if v != 0 and (abs(v) >= 1e6 or abs(v) < 1e-4):
        mantissa, exponent = f"{v:.12e}".split("e")
        return f"{mantissa.rstrip('0').rstrip('.')}e{int(exponent)}"
    return f"{v:.12g}"


def _rate_text(rate: Fraction) -> str:
    """2.4 GS/s, 100 MS/s, 1.25 GS/s."""
    v = float(rate)
    for factor, prefix in ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1e3, "k")):
        if v >= factor:
            return f"{v / factor:.10g} {prefix}S/s"
    return f"{v:.10g} S/s"


def _period_quanta(rate: Fraction, unit_seconds: Fraction) -> Fraction:
    """The sample period in quanta of the unit."""
    return 1 / (rate * unit_seconds) / _QUANTUM


def _whole(quanta: Fraction) -> bool:
    """Whether a period of this many quanta is a resolution WaveCache counts
    exactly: a whole number, at least one, within int64."""
    return quanta.denominator == 1 and quanta >= 1 and _g.fits_int64(float(quanta))


def exact_units(sample_rate: SupportsFloat | str) -> list[str]:
    """The named units (of UNITS) in which the sample period of this rate is
    a whole number of 1e-5 quanta, from the largest unit down.

    >>> exact_units(2.5e9)
    ['us', 'ns', 'ps', 'fs']
    >>> exact_units(2.4e9)
    []
    """
    rate = _exact(sample_rate, "sample_rate")
    out = []
    for name, seconds in UNITS.items():
        if _whole(_period_quanta(rate, seconds)):
            out.append(name)
    return out


def _natural_unit(rate: Fraction) -> str | None:
    """The exact named unit whose period is nearest to one unit (ns at
    1 GS/s, us at 1 MS/s), or None."""
    units = exact_units(rate)
    if not units:
        return None
    return min(units, key=lambda u: abs(math.log10(float(1 / (rate * UNITS[u])))))


class Grid:
    """A sample rate and the unit of your times, as an exact wavemint grid.

    ``Grid(sample_rate, time_unit)`` takes the instrument's rate in samples
    per second (``2e9``) and the unit of your times (``"ns"``, or ``1e-9``
    seconds). Envelopes are built in the *grid unit*, which is your unit
    unless ``grid_unit`` says otherwise, and rendered with a
    :class:`~wavemint.WaveCache` of :attr:`resolution` (one sample period in
    the grid unit): sample k of a decode from start time s lies at
    ``s + k * resolution``, that is at exactly ``k / sample_rate`` seconds
    from 0 when s is on the grid.

    wavemint counts every time in quanta of 1e-5 of the unit. A sample period
    that is not a whole number of quanta (1/2.4 ns at 2.4 GS/s) would make
    the cache place samples away from their times, by more at every step,
    and give every pulse a cache entry of its own; Grid refuses such a unit
    with a ``ValueError`` that names an exact alternative:

    - ``grid_unit="ns"`` (any unit of ``UNITS``, or seconds): build the
      envelopes in that unit while your times stay in ``time_unit``;
    - ``grid_unit="sample"``: the sample period itself is the grid unit
      (resolution 1). This is exact at every rate, and the only choice when
      no power-of-ten unit is (2.4 GS/s and other rates with a factor 3).

    :meth:`to_grid` and :meth:`to_time` convert times between your unit and
    the grid unit; :meth:`duration` and :meth:`frequency` convert shape
    parameters and refuse a value that the grid would lose (below one
    quantum). :attr:`cache` is a WaveCache of this resolution.

    Parameters
    ----------
    sample_rate : float or str
        Samples per second, positive and finite: a number (Python, NumPy,
        ``Fraction`` or ``Decimal``) or its text. A float is read as the
        decimal it prints as (``2.4e9``, ``1 / 0.8e-9``); a ``Fraction``
        gives rates such as 10**9 / 3 exactly.
    time_unit : str or float
        The unit of your times: ``"s"``, ``"ms"``, ``"us"`` (or ``"µs"``),
        ``"ns"``, ``"ps"``, ``"fs"``, or its length in seconds.
    grid_unit : str, float or None
        The unit of the envelopes' times: None for ``time_unit``,
        ``"sample"`` for the sample period, or a unit as for ``time_unit``.

    Raises
    ------
    ValueError
        For a period that is not a whole number of quanta of the grid unit
        (or is below one quantum, or too large for the cache), with the
        reason and an exact alternative; for a rate or unit that is not
        positive and finite, and for an unknown unit name.
    TypeError
        For a rate or unit that is not a number (or a unit name).
    """

    __slots__ = ("_rate", "_unit", "_unit_s", "_grid_unit", "_grid_s", "_quanta", "_resolution",
                 "_num", "_den", "_cache")

    def __init__(self, sample_rate: SupportsFloat | str, time_unit: str | SupportsFloat,
                 grid_unit: str | SupportsFloat | None = None) -> None:
        rate = _exact(sample_rate, "sample_rate")
        unit, unit_s = _unit(time_unit, "time_unit")
        if grid_unit is None:
            gname, grid_s = unit, unit_s
        elif grid_unit == _SAMPLE:
            gname, grid_s = _SAMPLE, 1 / rate
        else:
            gname, grid_s = _unit(grid_unit, "grid_unit")
        quanta = _period_quanta(rate, grid_s)
        if not _whole(quanta):
            raise ValueError(_refusal(rate, sample_rate, unit, gname, quanta, grid_unit is None))
        self._rate = rate
        self._unit, self._unit_s = unit, unit_s
        self._grid_unit, self._grid_s = gname, grid_s
        self._quanta = int(quanta)
        self._resolution = float(quanta * _QUANTUM)
        # The module counts this resolution as exactly these quanta.
        assert _g.resolution_units(self._resolution) == self._quanta
        factor = unit_s / grid_s
        self._num, self._den = factor.numerator, factor.denominator
        self._cache: wm.WaveCache | None = None

    # ------------------------------------------------------------ the grid

    @property
    def sample_rate(self) -> float:
        """Samples per second."""
        return float(self._rate)

    @property
    def time_unit(self) -> str:
        """The unit of your times (``"ns"``, or ``"1e-08 s"`` for a unit given in seconds)."""
        return self._unit

    @property
    def grid_unit(self) -> str:
        """The unit of the envelopes' times: a unit name or ``"sample"``."""
        return self._grid_unit

    @property
    def resolution(self) -> float:
        """The resolution to render with: one sample period in the grid unit."""
        return self._resolution

    @property
    def resolution_units(self) -> int:
        """The resolution in 1e-5 quanta (a whole number, by construction)."""
        return self._quanta

    @property
    def period(self) -> float:
        """One sample period in your unit."""
        return float(1 / (self._rate * self._unit_s))

    @property
    def cache(self) -> wm.WaveCache:
        """A WaveCache of this resolution, made on first use and kept by this
        Grid (a new Grid has a new, empty cache)."""
        if self._cache is None:
            self._cache = wm.WaveCache(self._resolution)
        return self._cache

    # ------------------------------------------------------------ conversions

    @overload
    def to_grid(self, t: Real) -> float: ...
    @overload
    def to_grid(self, t: Reals) -> npt.NDArray[np.float64]: ...
    def to_grid(self, t: Any) -> Any:
        """Times in your unit as times in the grid unit (a float for a
        number, a float64 array for an array-like): the envelopes' ``t0``,
        shifts, :func:`~wavemint.align` times and decode windows.

        The factor is exact; the product is rounded to float64 (two roundings
        when the factor is a fraction such as 12/5). Use it for positions,
        which may be 0 or tiny; convert widths and lengths with
        :meth:`duration`, which checks them."""
        return _scaled(t, self._num, self._den)

    @overload
    def to_time(self, x: Real) -> float: ...
    @overload
    def to_time(self, x: Reals) -> npt.NDArray[np.float64]: ...
    def to_time(self, x: Any) -> Any:
        """Times in the grid unit as times in your unit: the inverse of
        :meth:`to_grid`. Sample k of a decode that starts at s lies at
        ``to_time(s + k * resolution)``."""
        return _scaled(x, self._den, self._num)

    def times(self, start: Real, n: int) -> npt.NDArray[np.float64]:
        """The times, in your unit, of n samples from ``start`` (your unit):
        ``start + to_time(k * resolution)`` for k = 0 .. n - 1."""
        n = operator.index(n)
        if n < 0:
            raise ValueError("a sample count cannot be negative")
        steps = np.arange(n, dtype=np.float64) * self._resolution
        return float(start) + np.asarray(self.to_time(steps), dtype=np.float64)

    @overload
    def duration(self, d: Real, what: str = "duration") -> float: ...
    @overload
    def duration(self, d: Reals, what: str = "duration") -> npt.NDArray[np.float64]: ...
    def duration(self, d: Any, what: str = "duration") -> Any:
        """A width or length in your unit, in the grid unit, as
        :meth:`to_grid` converts it.

        Raises ``ValueError`` for a value that is not 0 but less than one
        quantum (1e-5) of the grid unit: wavemint would count it as no
        quanta at all (a Gaussian of that width has zero width), which is
        what a time in seconds given in a unit of ns or samples looks like.
        ``what`` names the value in the message ("width", "length")."""
        out = self.to_grid(d)
        self._check(d, out, what, self._unit, self._grid_label())
        return out

    @overload
    def frequency(self, f: Real, what: str = "frequency") -> float: ...
    @overload
    def frequency(self, f: Reals, what: str = "frequency") -> npt.NDArray[np.float64]: ...
    def frequency(self, f: Any, what: str = "frequency") -> Any:
        """A frequency in cycles per your unit (GHz for ns) in cycles per grid
        unit: the ``df`` of the DRAG shapes and of :func:`~wavemint.mix`.

        Raises ``ValueError`` for a value that is not 0 but less than one
        quantum (1e-5 cycles per grid unit): the cache keys frequencies in
        quanta, so it would share the key of df = 0."""
        out = _scaled(f, self._den, self._num)
        self._check(f, out, what, f"cycles per {self._unit}",
                    f"cycles per {self._grid_label(plural=False)}")
        return out

    def _grid_label(self, plural: bool = True) -> str:
        if self._grid_unit == _SAMPLE:
            return "samples" if plural else "sample"
        return self._grid_unit

    @staticmethod
    def _check(given: Any, converted: Any, what: str, unit: str, grid: str) -> None:
        x = np.atleast_1d(np.asarray(converted, dtype=np.float64))
        lost = (x != 0) & (np.abs(x) < _g.QUANTUM)
        if not lost.any():
            return
        k = int(np.argmax(lost))
        original = float(np.atleast_1d(np.asarray(given, dtype=np.float64))[k])
        where = "" if np.ndim(converted) == 0 else f" (element {k})"
        q = _g.llround(x[k] / _g.QUANTUM)
        meaning = "that is as 0" if q == 0 else f"that is as {q * _g.QUANTUM:g} {grid}"
        quanta = "quantum" if abs(q) == 1 else "quanta"
        raise ValueError(
            f"{what} {original:g} {unit}{where} is {x[k]:.3g} {grid}, less than one quantum "
            f"(1e-05 {grid}): wavemint would count it as {q} {quanta}, {meaning}. Is it "
            f"given in another unit than {unit}?")

    # ------------------------------------------------------------ protocol

    def __repr__(self) -> str:
        extra = "" if self._grid_unit == self._unit else f", grid_unit={self._grid_unit!r}"
        unit = self._unit if self._unit in UNITS else _number(self._unit_s)
        return (f"Grid({_number(self._rate)}, {unit!r}{extra}): resolution "
                f"{self._resolution:.12g} {self._grid_label(plural=False)} "
                f"({self._quanta} quanta)")

    def _key(self) -> tuple[Fraction, Fraction, Fraction]:
        return self._rate, self._unit_s, self._grid_s

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Grid) and self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __getstate__(self) -> dict[str, Any]:
        # The cache does not pickle; an unpickled Grid makes a new one.
        return {k: getattr(self, k) for k in self.__slots__ if k != "_cache"}

    def __setstate__(self, state: dict[str, Any]) -> None:
        for k, v in state.items():
            object.__setattr__(self, k, v)
        self._cache = None


def _scaled(x: Any, num: int, den: int) -> Any:
    """x * num / den in float64: a float for a scalar, an array otherwise."""
    if type(x) is float or type(x) is int:
        # The same float64 operations as on an array, without making one.
        v = float(x)
        if num != 1:
            v = v * float(num)
        if den != 1:
            v = v / float(den)
        return v
    a = np.asarray(x, dtype=np.float64)
    if num != 1:
        a = a * float(num)
    if den != 1:
        a = a / float(den)
    return float(a) if a.ndim == 0 else a


def _refusal(rate: Fraction, given: Any, unit: str, gname: str, quanta: Fraction,
             own_unit: bool) -> str:
    """Why a grid unit is refused, and the exact alternative."""
    label = "sample" if gname == _SAMPLE else gname
    period = float(quanta * _QUANTUM)
    if quanta < 1:
        why = (f"the sample period is {_number(period)} {label}, less than the time quantum "
               f"of 1e-05 {label} (WaveCache refuses it: \"WaveCache resolution is too "
               f"small.\")")
    elif quanta > 1 and not _g.fits_int64(float(quanta)):
        why = (f"the sample period is {_number(period)} {label}, more quanta of 1e-05 "
               f"{label} than a WaveCache can count")
    else:
        drift = float(abs(quanta - round(quanta)) * _QUANTUM)
        exact = quanta * _QUANTUM
        why = (f"the sample period is {exact.numerator}/{exact.denominator} {label} = "
               f"{_number(period)} {label}, which is not a whole number of "
               f"1e-05 {label} quanta ({float(quanta):.2f} quanta). A WaveCache of that "
               f"resolution counts its step as {round(quanta)} quanta: its samples would "
               f"drift from k / rate by {drift:.3g} {label} more at every step, and "
               f"pulses a whole number of samples apart would not share cache entries")
    # The rate as the user can type it back.
    rate_lit = _number(rate) if Fraction(_number(rate)) == rate else repr(given)
    natural = _natural_unit(rate)
    if natural is not None and natural != gname:
        if own_unit:
            fix = (f"Keep your times in {unit} and build the envelopes in {natural}: "
                   f"Grid({rate_lit}, {unit!r}, grid_unit={natural!r}) (resolution "
                   f"{_number(1 / (rate * UNITS[natural]))} {natural}), or give your times "
                   f"in {natural}: Grid({rate_lit}, {natural!r}).")
        elif natural == unit:
            fix = f"Build the envelopes in your unit: Grid({rate_lit}, {unit!r})."
        else:
            fix = (f"Use grid_unit={natural!r}: Grid({rate_lit}, {unit!r}, "
                   f"grid_unit={natural!r}) (resolution "
                   f"{_number(1 / (rate * UNITS[natural]))} {natural}).")
    else:
        lead = ("No power-of-ten time unit makes the period at "
                f"{_rate_text(rate)} exact" if natural is None else "")
        fix = ((lead + "; use" if lead else "Use") +
               f" the sample period as the grid unit: Grid({rate_lit}, {unit!r}, "
               f"grid_unit='sample') (resolution 1; Grid converts your times in {unit}).")
    return f"At {_rate_text(rate)} with the grid unit {label}, {why}. {fix}"
