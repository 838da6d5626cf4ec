"""From a sample rate to instrument memory.

wavemint renders on the grid of a `WaveCache`, in whatever unit its times
are in. An instrument plays samples at k / rate. This module joins the two:

- `Grid(sample_rate, time_unit)`: the resolution on which samples fall
  exactly on k / rate, a WaveCache of it, and the conversions of times,
  widths and frequencies from your unit to the grid (refusing a unit in
  which the sample period is not a whole number of 1e-5 quanta, and values
  the grid would lose); `exact_units(rate)` lists the units of `UNITS`
  (s, ms, us, ns, ps, fs, in seconds) in which the period is exact;
- `render_window(env, cache, start, n)`: always n samples, bit-identical to
  `decode_envelope` where the envelope plays and zeros elsewhere (before
  the first pulse, after the last, an empty sum);
- `render_channels({name: env}, grid, start, stop)`: several channels on one
  time axis, padded to the instrument's granularity, I and Q split on
  request;
- `to_int(wave, full_scale, bits)`: the DAC codes, rounded to nearest, with
  out-of-range samples refused or clipped and counted.

Grid arithmetic (snapping of windows, quantization) is that of
`wavemint_inspect.grid`.
"""
from ._grid import UNITS, Grid, exact_units
from ._quantize import to_int, to_words
from ._pulses import drag, gaussian
from ._render import render_channels, render_window
from ._segments import concatenate
from ._sweep import Sweep, sweep

__all__ = ["UNITS", "Grid", "Sweep", "concatenate", "drag", "exact_units", "gaussian",
           "render_channels", "render_window", "sweep", "to_int", "to_words"]
