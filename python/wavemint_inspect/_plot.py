"""plot(): a rendered envelope drawn with matplotlib (imported on first use)."""
from __future__ import annotations

from typing import Any

import numpy as np

from .grid import check_resolution, times


def plot(env: Any, resolution: Any = None, ax: Any = None,
         window: tuple[float, float] | None = None, *, grid: Any = None,
         unit: str | None = None, **step_kw: Any) -> Any:
    """Draws the samples of `env` as steps and returns the matplotlib Axes.

    `resolution` is the grid step or a WaveCache to render with; `window`
    (start, end) renders that time window as `decode_envelope` does. Each
    sample is drawn over the step it starts. Complex envelopes show the real
    and imaginary parts and the magnitude. Needs matplotlib.

    The time axis is

    - in your time unit with `grid` (a `wavemint_awg.Grid`, which then gives
      the resolution and the cache): the envelope's times are in the grid's
      unit, the axis and `window` in the grid's `time_unit` (ns for
      `Grid(2.4e9, "ns", grid_unit="sample")`), labelled with it;
    - in the envelope's own time unit with `unit` (its name, for the label:
      `unit="ns"` for an envelope built in ns);
    - otherwise in grid steps (time / resolution).

    Other keywords go to matplotlib's ``step``; ``label`` names the curve
    in the legend (for a complex envelope it prefixes ``real``, ``imag`` and
    ``|z|``)."""
    import wavemint

    try:
        import matplotlib.pyplot as plt
    except ImportError as e:  # pragma: no cover - depends on the environment
        raise ImportError("wavemint_inspect.plot needs matplotlib "
                          "(pip install matplotlib)") from e
    if grid is not None:
        if resolution is not None or unit is not None:
            raise TypeError("plot takes a grid, or a resolution (and a unit), not both")
        wc = grid.cache
        res = check_resolution(wc)
    else:
        if resolution is None:
            raise TypeError("plot needs a resolution (a number or a WaveCache) or a grid")
        res = check_resolution(resolution)
        wc = resolution if isinstance(resolution, wavemint.WaveCache) else wavemint.WaveCache(res)
    if window is None:
        start, wave = wavemint.decode_envelope(env, wc)
    else:
        a, b = float(window[0]), float(window[1])
        if grid is not None:
            a, b = grid.to_grid(a), grid.to_grid(b)
        start, wave = wavemint.decode_envelope(env, wc, a, b)
    if ax is None:
        _, ax = plt.subplots()
    # One extra point closes the last step at the end of its sample.
    t = times(start, len(wave) + 1, res)
    if grid is not None:
        x, label = np.asarray(grid.to_time(t)), f"time / {grid.time_unit}"
    elif unit is not None:
        x, label = t, f"time / {unit}"
    else:
        x, label = t / res, f"time / {res:g} (grid steps)"
    name = step_kw.pop("label", None)

    def draw(y: np.ndarray, label: str, **kw: Any) -> None:
        ax.step(x, np.append(y, y[-1:]), where="post", label=label, **{**kw, **step_kw})
    if len(wave) == 0:
        ax.plot([], [])
    elif np.iscomplexobj(wave):
        prefix = f"{name} " if name else ""
        draw(wave.real, prefix + "real")
        draw(wave.imag, prefix + "imag")
        draw(np.abs(wave), prefix + "|z|", color="0.4", linestyle=":")
    else:
        draw(wave, name or "samples")
    ax.set_xlabel(label)
    ax.set_ylabel("amplitude")
    ax.legend(loc="upper right", fontsize="small")
    return ax
