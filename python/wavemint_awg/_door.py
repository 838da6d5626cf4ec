"""The checks every channel passes before wavemint_awg renders it.

The module renders whatever it is given: a NaN amplitude, a width of 0 or a
frequency in Hz where the grid counts in ns become NaN samples, an empty
channel or an aliased carrier, found (if at all) when the samples are
converted. Here each channel is audited natively before anything renders
(`_wavemint_companion.audit`, one walk of its graph), and the first fault is
refused with the channel, the term and the value named.
"""
from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple

import _wavemint_companion as _native
import wavemint as wm
from wavemint_inspect import LAYOUTS
from wavemint_inspect import grid as _g

from ._grid import Grid, _number, _rate_text

__all__ = ["Audit", "audit_channels"]

# The problems the audit reports, by number.
NOT_FINITE, NOT_POSITIVE, BELOW_QUANTUM, ALIASED, OUT_OF_RANGE, OFF_GRID = range(1, 7)

_CUSTOM, _MIX_EXP, _ENV_SHIFT, _ENV_PROD = 9, 10, 12, 13

# What each field is, for the messages (by constructor name).
_MEANING = {
    "t0": "times", "start": "times", "end": "times", "w": "widths", "w_left": "widths",
    "w_right": "widths", "tlen": "lengths", "amp": "amplitudes", "coef": "DRAG coefficients",
    "df": "frequencies", "phase": "phases", "k": "half-period counts",
    "ripple0": "ripple weights", "ripple1": "ripple weights", "ripple2": "ripple weights",
    "ripple3": "ripple weights",
}
# Why a width or length of 0, and a negative one, is refused.
_WHY_POSITIVE = {
    "widths": ("a width of 0 renders NaN samples",
               "a negative width gives the pulse a negative duration"),
    "lengths": ("a length of 0 renders no pulse", "a negative length renders nothing"),
}


class Audit(NamedTuple):
    """What the audit of one envelope found besides its faults: its start(),
    end() and is_complex(), whether it renders any sample (an empty sum does
    not), and its fingerprint when asked for ((0, 0) otherwise)."""

    start: float
    end: float
    is_complex: bool
    renders: bool
    fingerprint: tuple[int, int]


def audit_channels(channels: Mapping[str, Any], resolution: float, *,
                   grid: Grid | None = None, allow_aliasing: bool = False,
                   where: str = "", fingerprint: bool = False) -> list[Audit]:
    """Audits every channel (in order) and returns what it found; raises the
    first fault: ``TypeError`` for a channel that is not an envelope,
    ``ValueError`` for a bad value. `where` prefixes the channel in messages
    (a sweep point); `fingerprint` asks for the graphs' fingerprints."""
    envs = list(channels.values())
    units = grid.resolution_units if grid is not None else _g.resolution_units(resolution)
    try:
        reports = _native.audit(envs, resolution, units, allow_aliasing, fingerprint)
    except TypeError:
        # Not an envelope, or an instance whose __init__ never ran: name it.
        for name, env in channels.items():
            if not isinstance(env, wm.AbstractEnvelope):
                raise TypeError(_not_envelope(name, env, where)) from None
            try:
                _native.audit([env], resolution, units, allow_aliasing, False)
            except TypeError:
                raise TypeError(f"{where}channel {name!r} is an uninitialised "
                                f"{type(env).__name__}, not a wavemint envelope") from None
        raise
    out = []
    for name, (fault, start, end, is_complex, renders, print_) in zip(channels, reports):
        if fault is not None:
            raise ValueError(_message(f"{where}channel {name!r}", fault, resolution, grid))
        out.append(Audit(start, end, is_complex, renders, print_))
    return out


def _not_envelope(name: str, env: Any, where: str) -> str:
    kind = type(env)
    what = kind.__name__ if kind.__module__ == "builtins" else f"{kind.__module__}.{kind.__name__}"
    hint = ""
    if hasattr(env, "__array__") or isinstance(env, (list, tuple)):
        hint = " (samples become an envelope with wavemint.Custom(start, dt, samples))"
    return f"{where}channel {name!r} is not a wavemint envelope but a {what}{hint}"


def _field_name(code: int, field: int, complex_product: bool) -> tuple[str, str]:
    """(name of the field, name of its node's class) for a message."""
    if code == _ENV_PROD:
        return "the factor", "COMPLEXEnvProd" if complex_product else "RealEnvProd"
    layout = LAYOUTS[code]
    if code == _ENV_SHIFT:
        return "the shift", "EnvShift"
    if code == _MIX_EXP:
        return layout.fields[field][0], "the mix (MixExp)"
    return layout.fields[field][0], layout.name


def _value(re: float, im: float, complex_product: bool) -> str:
    return repr(complex(re, im)) if complex_product else f"{re:g}"


def _message(channel: str, fault: Sequence[Any], resolution: float, grid: Grid | None) -> str:
    problem, term, code, cplx, field, sample, value, imag, own = fault
    head = f"{channel}, term {term}"
    unit = grid._grid_label() if grid is not None else "grid units"
    if problem == NOT_FINITE:
        if field < 0:
            return (f"{head}: sample {sample} of its Custom is {_value(value, imag, imag != 0)}; "
                    f"samples must be finite numbers")
        name, cls = _field_name(code, field, cplx)
        meaning = ("amplitudes" if code == _ENV_PROD else "times" if code == _ENV_SHIFT
                   else "sample intervals" if code == _CUSTOM and name == "dt"
                   else _MEANING.get(name, "values"))
        return (f"{head}: {name} of {cls} is {_value(value, imag, cplx)}; {meaning} must be "
                f"finite numbers")
    if problem in (NOT_POSITIVE, BELOW_QUANTUM):
        name, cls = _field_name(code, field, cplx)
        meaning = "sample intervals" if code == _CUSTOM else _MEANING.get(name, "values")
        if problem == NOT_POSITIVE:
            why = _WHY_POSITIVE.get(meaning, ("", ""))[0 if value == 0 else 1]
            if code == 5 and value == 0:  # Flattop's edge widths
                why = ("a sharp edge renders a NaN sample where a sample falls on it; "
                       "wavemint.Rect has sharp edges")
            return (f"{head}: {name} of {cls} is {value:g} {unit}; {meaning} must be positive"
                    + (f" ({why})" if why else ""))
        hint = (" Convert widths and lengths with grid.duration()." if grid is not None else "")
        return (f"{head}: {name} of {cls} is {value:g} {unit}, less than one quantum "
                f"(1e-05 {unit}): wavemint would count it as 0. Is it given in another "
                f"unit?{hint}")
    if problem == ALIASED:
        return _aliased(head, code, field, value, own, resolution, grid)
    if problem == OUT_OF_RANGE:
        return (f"{head}: it reaches {value:g} {unit}, beyond the times wavemint can place on "
                f"a grid (|t| below {_g.QUANTUM * 2.0**63:.3g} {unit}). Is the time given in "
                f"the right unit?")
    if problem == OFF_GRID:
        return (f"{head}: a Custom with one sample per grid step (dt = {resolution:g}) starts "
                f"at {value:.12g} {unit}, between grid points: its samples would be "
                f"interpolated. Place it on a grid point, or build the pulse for that time "
                f"(the pulse builders of wavemint_awg sample it at its own phase)")
    raise AssertionError(f"unknown audit problem {problem}")


def _aliased(head: str, code: int, field: int, total: float, own: float, resolution: float,
             grid: Grid | None) -> str:
    nyquist = 0.5 / resolution
    unit = f"cycles per {grid._grid_label(plural=False)}" if grid is not None else \
        "cycles per time unit"
    if code == _MIX_EXP:
        source = f"df {own:g} of its mix"
    else:
        source = f"df {own:g} of {LAYOUTS[code].name}"
    what = (f"the carrier frequency {total:g} {unit} ({source})" if total == own else
            f"the carrier frequency {total:g} {unit} (the mixes above it and {source} "
            f"add up)")
    band = f"{nyquist:g} {unit}"
    if grid is not None:
        band += f" ({_freq_text(grid.sample_rate / 2)} at {_rate_text(grid._rate)})"
    text = f"{head}: {what} is at or beyond the Nyquist frequency {band}, so it would alias."
    # A value many times the band is plainly in another unit; one a few
    # times it is an aliased carrier.
    hint = (_unit_hint(total, grid) if grid is not None and abs(total) >= _PLAINLY * nyquist
            else "")
    return text + hint + " Pass allow_aliasing=True to render it anyway."


# A carrier this many times the Nyquist frequency or more is taken to be in
# the wrong unit (the units of frequency are 1000 apart).
_PLAINLY = 20.0


def _freq_text(hz: float) -> str:
    for factor, prefix in ((1e9, "GHz"), (1e6, "MHz"), (1e3, "kHz")):
        if abs(hz) >= factor:
            return f"{hz / factor:.6g} {prefix}"
    return f"{hz:.6g} Hz"


def _unit_hint(f: float, grid: Grid) -> str:
    """Which frequency unit a carrier beyond Nyquist looks like it was given
    in: the largest of Hz, kHz, MHz, GHz in which it lies inside the band."""
    seconds = float(grid._unit_s)
    for factor, prefix in ((1e9, "GHz"), (1e6, "MHz"), (1e3, "kHz"), (1.0, "Hz")):
        per_unit = abs(f) * factor * seconds          # cycles per your unit
        try:
            per_grid = abs(grid.frequency(per_unit))
        except ValueError:                             # below one quantum
            continue
        if 0.0 < per_grid < 0.5 / grid.resolution and math.isfinite(per_grid):
            return (f" It looks like a frequency in {prefix}: {_number(abs(f))} {prefix} is "
                    f"{_number(per_unit)} cycles per {grid.time_unit}; give it as "
                    f"grid.frequency({_number(math.copysign(per_unit, f))}).")
    return ""
