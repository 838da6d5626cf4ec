"""plot(): a rendered envelope drawn with matplotlib (imported on first use)."""
from __future__ import annotations

from typing import Any

import numpy as np

from .grid import check_resolution, times


def plot(env: Any, resolution: Any, ax: Any = None, window: tuple[float, float] | None = None,
         **step_kw: Any) -> Any:
    """Draws the samples of `env` as steps and returns the matplotlib Axes.

    `resolution` is the grid step or a WaveCache to render with; `window`
    (start, end) renders that time window as `decode_envelope` does. The time
    axis is in grid steps (time / resolution); each sample is drawn over the
    step it starts. Complex envelopes show the real and imaginary parts and the
    magnitude. Needs matplotlib."""
    import wavemint

    try:
        import matplotlib.pyplot as plt
    except ImportError as e:  # pragma: no cover - depends on the environment
        raise ImportError("wavemint_inspect.plot needs matplotlib "
                          "(pip install matplotlib)") from e
    res = check_resolution(resolution)
    wc = resolution if isinstance(resolution, wavemint.WaveCache) else wavemint.WaveCache(res)
    if window is None:
        start, wave = wavemint.decode_envelope(env, wc)
    else:
        start, wave = wavemint.decode_envelope(env, wc, float(window[0]), float(window[1]))
    if ax is None:
        _, ax = plt.subplots()
    # One extra point closes the last step at the end of its sample.
    x = times(start, len(wave) + 1, res) / res
    def draw(y: np.ndarray, label: str, **kw: Any) -> None:
        ax.step(x, np.append(y, y[-1:]), where="post", label=label, **{**kw, **step_kw})
    if len(wave) == 0:
        ax.plot([], [])
    elif np.iscomplexobj(wave):
        draw(wave.real, "real")
        draw(wave.imag, "imag")
        draw(np.abs(wave), "|z|", color="0.4", linestyle=":")
    else:
        draw(wave, "samples")
    ax.set_xlabel(f"time / {res:g} (grid steps)")
    ax.set_ylabel("amplitude")
    ax.legend(loc="upper right", fontsize="small")
    return ax
