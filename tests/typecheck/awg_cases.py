"""What wavemint_awg's annotations promise, checked as stub_cases.py checks
the module's stubs: `mypy --strict` checks the `assert_type`s and the
`# type: ignore[...]`s of refused calls, and running `main` checks the same
calls at run time."""
from collections.abc import Callable
from typing import Any, assert_type

import numpy as np
import numpy.typing as npt

import wavemint as wm
import wavemint_awg as wa

Wave = npt.NDArray[np.float32] | npt.NDArray[np.complex64]
Ints = npt.NDArray[np.signedinteger[Any]]


def refused(call: Callable[[], object]) -> None:
    try:
        call()
    except TypeError:
        return
    raise AssertionError("a call that the annotations refuse was accepted at run time")


def main() -> None:
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    assert_type(grid.resolution, float)
    assert_type(grid.cache, wm.WaveCache)
    # Times, widths and frequencies as NumPy scalars, lists and arrays.
    t0 = assert_type(grid.to_grid(np.float32(40.0)), float)
    width = assert_type(grid.duration(np.float64(8.0), "width"), float)
    times = assert_type(grid.to_grid([0.0, 50.0, 100.0]), npt.NDArray[np.float64])
    assert_type(grid.to_time(np.arange(4)), npt.NDArray[np.float64])
    assert_type(grid.frequency(0.1), float)
    assert_type(wa.exact_units(2.5e9), list[str])
    drag = wm.GaussianDRAG(t0, width, np.float32(0.8), grid.to_grid(0.3), 0.0, 0.0)
    seq = wm.mix(wm.align(drag, times), grid.frequency(0.05), 0.0, True)

    start, wave = assert_type(wa.render_window(seq, grid.cache, np.float32(0.0), 480),
                              tuple[float, Wave])
    assert wave.dtype == np.complex64 and len(wave) == 480
    assert_type(wa.render_window(wm.Gaussian(0.0, 4.0, 1.0), grid.cache, 0.0, 16,
                                 complex_output=True), tuple[float, npt.NDArray[np.complex64]])

    start, waves = assert_type(
        wa.render_channels({"drive": seq, "idle": wm.align(drag, [])}, grid, 0.0, np.int64(200),
                           granularity=32, iq=["drive"]),
        tuple[float, dict[str, Wave]])
    codes = assert_type(wa.to_int(waves["drive_I"], 0.9), Ints)
    clipped = assert_type(wa.to_int(waves["drive_Q"], 0.5, 14, clip="clip", start=start,
                                    grid=grid), tuple[Ints, int])
    assert codes.dtype == np.int16 and clipped[0].dtype == np.int16

    words = assert_type(wa.to_words(waves["drive_I"], 0.9, 14, markers=[np.zeros(480, bool)]),
                        npt.NDArray[np.int16] | npt.NDArray[np.uint16])
    assert_type(wa.to_words(wave, clip="clip", offset_binary=True),
                tuple[npt.NDArray[np.int16] | npt.NDArray[np.uint16], int])
    assert words.dtype == np.int16

    # Lab pulses, sweeps and segments.
    pulse = assert_type(wa.drag(grid, 20.0, sigma_fraction=0.25, beta=0.5,
                                convention="quantify"), wm.Custom)
    assert_type(wa.gaussian(grid, np.float64(20.0), sigma=5.0, offset="lift"), wm.Custom)
    readout = wm.mix(wm.Rect(grid.to_grid(40.0), grid.duration(400.0), 0.5),
                     grid.frequency(0.1), 0.0, True)
    result = assert_type(wa.sweep(lambda amp: {"drive": pulse * amp, "readout": readout},
                                  {"amp": np.linspace(-1, 1, 5)}, grid, 0.0, 500.0, iq=True,
                                  codes=True), wa.Sweep)
    assert_type(result.codes, dict[str, npt.NDArray[np.signedinteger[Any]]])
    assert_type(result.shape, tuple[int, ...])
    assert result.codes["drive_I"].shape == (5, result.samples)
    whole = assert_type(wa.concatenate([seq, seq], grid, 500.0, carrier="restart"),
                        wm.AbstractEnvelope)
    channels = assert_type(wa.concatenate([{"d": seq}], grid, [500.0], carrier="continuous"),
                           dict[str, wm.AbstractEnvelope])
    assert whole.end() > channels["d"].end()

    refused(lambda: wa.Grid(None, "ns"))  # type: ignore[arg-type]
    refused(lambda: wa.concatenate([seq], grid, 5.0))  # type: ignore[call-overload]
    refused(lambda: wa.render_window(seq, grid.cache, 0.0, 2.5))  # type: ignore[call-overload]
    refused(lambda: wa.render_window(seq, 1.0, 0.0, 4))  # type: ignore[call-overload]
    refused(lambda: wa.sweep(lambda a: {"c": pulse * a}, {"a": [1.0]}, grid,
                             client="tcp://127.0.0.1:1"))  # type: ignore[arg-type]
    refused(lambda: wa.to_int(wave))  # complex samples: the annotations cannot tell


if __name__ == "__main__":
    main()
