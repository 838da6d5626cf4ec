"""What the type stubs promise, checked twice.

`mypy --strict` checks every `assert_type` below against the stubs, and every
`# type: ignore[...]` (an unused one is an error under --strict) against calls
the stubs must refuse. Running this file checks the same expressions against
the module: `exact` asserts the class that the call really returns, and
`refused` that the refused calls raise TypeError.
"""
import copy
from collections.abc import Callable
from typing import TypeVar, assert_type

import numpy as np
import numpy.typing as npt

import wavemint as wm

T = TypeVar("T")
RealWave = npt.NDArray[np.float32]
ComplexWave = npt.NDArray[np.complex64]
EitherWave = npt.NDArray[np.float32] | npt.NDArray[np.complex64]


def exact(value: T, cls: type[T]) -> T:
    assert type(value) is cls, f"{type(value).__name__} returned, the stubs say {cls.__name__}"
    return value


def refused(call: Callable[[], object]) -> None:
    try:
        call()
    except TypeError:
        return
    raise AssertionError("a call that the stubs refuse was accepted at run time")


def wave_dtype(result: tuple[float, EitherWave], dtype: type[np.generic]) -> None:
    start, wave = result
    assert type(start) is float and wave.dtype == dtype and wave.ndim == 1


g = wm.Gaussian(0.0, 1.0, 1.0)
h = wm.Rect(0.0, 2.0, 0.5)
drag = wm.GaussianDRAG(0.0, 1.0, 1.0, 0.3, 0.01, 0.0)
wc = wm.WaveCache(0.5)


def shapes() -> None:
    exact(assert_type(wm.Triangle(0.0, 1.0, 1.0, True), wm.Triangle), wm.Triangle)
    exact(assert_type(wm.CosineDRAG(0.0, 4.0, 1.0, 0.1, 0.0, 0.0), wm.CosineDRAG), wm.CosineDRAG)
    exact(assert_type(wm.Flattop(0.0, 4.0, 1.0, 1.0, 1.0), wm.Flattop), wm.Flattop)
    exact(assert_type(wm.RippleRect(0.0, 4.0, 1.0, 1.0, 0, 0, 0, 0), wm.RippleRect), wm.RippleRect)
    exact(assert_type(wm.PowerSineCosine(0, 4, 1, 2, 1, 1.0, 0.0), wm.PowerSineCosine),
          wm.PowerSineCosine)
    exact(assert_type(wm.GaussianXPower(0.0, 1.0, 1.0, 2), wm.GaussianXPower), wm.GaussianXPower)
    exact(assert_type(wm.Custom(0.0, 1.0, np.arange(3)), wm.Custom), wm.Custom)
    assert_type(wm.Custom(0.0, 1.0, np.ones(3, np.complex64)).is_complex(), bool)
    assert_type(g.start(), float) + assert_type(g.end(), float)
    assert_type(wc.resolution(), float)
    exact(assert_type(g.copy(), wm.Gaussian), wm.Gaussian)
    exact(assert_type(copy.copy(drag), wm.GaussianDRAG), wm.GaussianDRAG)
    exact(assert_type(((g >> 1) * 2 + h).copy(), wm.EnvSum), wm.EnvSum)
    assert isinstance(wm.__doc__, str)


def operators() -> None:
    assert assert_type(g + 0, wm.Gaussian) is g
    assert assert_type(0.0 + g, wm.Gaussian) is g
    exact(assert_type(g + h, wm.EnvSum), wm.EnvSum)
    exact(assert_type(g * 2, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(2.0 * g, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(g * np.float32(2), wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(g * np.int64(2), wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(g * 2j, wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type(2j * g, wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type(g >> 1.5, wm.EnvShift), wm.EnvShift)
    exact(assert_type((g >> 1) >> 2, wm.EnvShift), wm.EnvShift)
    exact(assert_type((g >> 1) * 2, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type((g * 2) * 3, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type((g * 2) * 1j, wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type((g * 2) >> 1, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type((g * 1j) * 2, wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type((g * 1j) >> 1, wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type((g + h) * 2, wm.EnvSum), wm.EnvSum)
    exact(assert_type((g + h) * 2j, wm.EnvSum), wm.EnvSum)
    exact(assert_type((g + h) >> 1, wm.EnvSum), wm.EnvSum)
    mixed = wm.mix(g, 0.1, 0.0, True)
    exact(assert_type(mixed * 2, wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(mixed >> 2, wm.EnvShift), wm.EnvShift)

    total = g + h
    before = total
    total += drag
    assert assert_type(total, wm.EnvSum) is before
    env: wm.AbstractEnvelope = g
    env += h
    exact(env, wm.EnvSum)

    refused(lambda: g * g)  # type: ignore[operator]
    refused(lambda: g >> 1j)  # type: ignore[operator]
    refused(lambda: g + 1j)  # type: ignore[operator]
    refused(lambda: g + None)  # type: ignore[operator]
    refused(lambda: g.__iadd__(1.0))  # type: ignore[arg-type]


def numpy_complex_factors() -> None:
    # NumPy complex scalars of every precision take the complex product.
    exact(assert_type(g * np.complex64(2j), wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type(g * np.complex128(2j), wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type(g * np.clongdouble(2j), wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type((g * 2) * np.complex64(1j), wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)


def functions() -> None:
    times = np.arange(4) * 10.0
    exact(assert_type(wm.align(g, times), wm.EnvSum), wm.EnvSum)
    exact(assert_type(wm.align(g, [0.0, 1.0]), wm.EnvSum), wm.EnvSum)
    exact(assert_type(wm.align(g, times, np.ones(4, np.float32)), wm.EnvSum), wm.EnvSum)
    exact(assert_type(wm.align(g, times, [1, 2, 3, 4]), wm.EnvSum), wm.EnvSum)
    exact(assert_type(wm.align(drag, times, np.exp(1j * times)), wm.EnvSum), wm.EnvSum)
    exact(assert_type(wm.align(drag, [0.0, 1.0], [1.0, 2j]), wm.EnvSum), wm.EnvSum)
    refused(lambda: wm.align(g, times, "abcd"))  # type: ignore[arg-type]

    exact(assert_type(wm.mix(g, 0.1, 0.0, True), wm.EnvMix), wm.EnvMix)
    exact(assert_type(wm.mix(g >> 1, 0.1, 0.0, False), wm.EnvMix), wm.EnvMix)
    exact(assert_type(wm.mix(g * 2, 0.1, 0.0, True), wm.RealEnvProd), wm.RealEnvProd)
    exact(assert_type(wm.mix(g * 2j, 0.1, 0.0, True), wm.COMPLEXEnvProd), wm.COMPLEXEnvProd)
    exact(assert_type(wm.mix(g + h, 0.1, 0.0, True), wm.EnvSum), wm.EnvSum)
    some: wm.AbstractEnvelope = g + h
    exact(assert_type(wm.mix(some, 0.1, 0.0, True), wm.AbstractEnvelope), wm.EnvSum)

    blocks = assert_type(wm.split(g + (h >> 10), [-5.0, 8.0], [5.0, 20.0]), list[wm.AbstractEnvelope])
    assert [type(b) for b in blocks] == [wm.EnvSum, wm.EnvSum]
    data = assert_type(wm.serialization(g + h), bytes)
    exact(assert_type(wm.deserialization(data), wm.AbstractEnvelope), wm.EnvSum)
    refused(lambda: wm.deserialization("text"))  # type: ignore[arg-type]
    refused(lambda: wm.Custom(0.0, 1.0, [1.0, 2.0]))  # type: ignore[arg-type]
    refused(lambda: wm.EnvSum(g))  # type: ignore[call-arg]


def decoding() -> None:
    wave_dtype(assert_type(wm.decode_envelope(g, wc), tuple[float, RealWave]), np.float32)
    wave_dtype(assert_type(wm.decode_envelope(h, wc, -1.0, 4.0), tuple[float, RealWave]),
               np.float32)
    wave_dtype(assert_type(wm.decode_envelope(drag, wc), tuple[float, ComplexWave]), np.complex64)
    wave_dtype(assert_type(wm.decode_envelope(wm.mix(g, 0.1, 0.0, True), wc, -2.0, 2.0),
                           tuple[float, ComplexWave]), np.complex64)
    wave_dtype(assert_type(wm.decode_envelope(g * 1j, wc), tuple[float, ComplexWave]),
               np.complex64)
    wave_dtype(assert_type(wm.decode_envelope(g + h, wc), tuple[float, EitherWave]), np.float32)
    wave_dtype(assert_type(wm.decode_envelope(g + drag, wc), tuple[float, EitherWave]),
               np.complex64)
    wave_dtype(assert_type(wm.decode_envelope(wm.Custom(0.0, 1.0, np.ones(3, np.complex128)), wc),
                           tuple[float, EitherWave]), np.complex64)
    refused(lambda: wm.decode_envelope(g, None))  # type: ignore[call-overload]


def numpy_scalars() -> None:
    # Scalar parameters take NumPy real scalars as the binding does: float
    # parameters any real scalar, integer powers integers, flags booleans.
    f32, f64, i64 = np.float32(1.0), np.float64(0.5), np.int64(2)
    exact(assert_type(wm.WaveCache(np.float32(0.5)), wm.WaveCache), wm.WaveCache)
    exact(assert_type(wm.Gaussian(f32, f64, i64), wm.Gaussian), wm.Gaussian)
    exact(assert_type(wm.GaussianDRAG(f32, f32, f32, f32, f32, f32), wm.GaussianDRAG),
          wm.GaussianDRAG)
    exact(assert_type(wm.Triangle(f32, f32, f32, np.bool_(True)), wm.Triangle), wm.Triangle)
    exact(assert_type(wm.PowerSineCosine(f32, f32, f32, np.int32(2), i64, f32, f64),
                      wm.PowerSineCosine), wm.PowerSineCosine)
    exact(assert_type(wm.GaussianXPower(f32, f32, f32, np.uint8(1)), wm.GaussianXPower),
          wm.GaussianXPower)
    exact(assert_type(wm.Custom(f32, f32, np.arange(3)), wm.Custom), wm.Custom)
    exact(assert_type(wm.mix(g, f32, f64, np.bool_(False)), wm.EnvMix), wm.EnvMix)
    wave_dtype(assert_type(wm.decode_envelope(g, wc, f32, i64), tuple[float, RealWave]),
               np.float32)
    # Real mistakes are still refused, by the stubs and at run time.
    refused(lambda: wm.Gaussian("1.0", 1.0, 1.0))  # type: ignore[arg-type]
    refused(lambda: wm.Gaussian(1j, 1.0, 1.0))  # type: ignore[arg-type]
    refused(lambda: wm.Gaussian(np.complex64(1j), 1.0, 1.0))  # type: ignore[arg-type]
    refused(lambda: wm.GaussianXPower(0.0, 1.0, 1.0, 2.0))  # type: ignore[arg-type]
    refused(lambda: wm.Triangle(0.0, 1.0, 1.0, "yes"))  # type: ignore[arg-type]
    refused(lambda: wm.WaveCache(None))  # type: ignore[arg-type]


def main() -> None:
    shapes()
    operators()
    functions()
    decoding()
    numpy_scalars()


if __name__ == "__main__":
    main()
    numpy_complex_factors()
