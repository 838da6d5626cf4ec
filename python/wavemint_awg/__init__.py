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
  out-of-range samples refused or clipped and counted, in one native pass;
  `to_words(...)`: instrument words (interleaved I/Q, n-bit codes
  left-aligned with marker bits, offset binary);
- `sweep(build, axes, grid, start, stop)`: every point of the axes rendered
  on one window into arrays of shape (points..., samples), I/Q and codes on
  request, each row equal to the point's own render_channels; with
  `client=` (a Dask client) rendered on the cluster's workers, with the
  same bits;
- `concatenate(segments, grid, length, carrier=...)`: segments one after
  another, their carriers restarting or running on;
- `gaussian(...)`, `drag(...)`: lab-standard pulses cut to their length, in
  the conventions of quantify-scheduler, qibolab, LabOne Q and Qiskit, as
  `Custom` envelopes sampled at the grid.

Every channel is audited before anything renders (a channel that is not an
envelope, NaN or infinite values, widths and lengths that are not positive,
carriers beyond the Nyquist frequency, times beyond the grid's reach), and
the first fault is refused naming the channel, the term and the value. The
native parts live in the companion extension `_wavemint_companion`, built
from the module's core and installed beside it.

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
