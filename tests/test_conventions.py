"""The conversion functions of docs/guide/conventions.md, as the page defines
them, against the other frameworks' formulas evaluated with NumPy at the same
sample times: LabOne Q's drag on its axis x in [-1, 1) with its oscillator
exp(-i 2 pi f t) and play phase exp(-i phi), and quantify-scheduler's IF
carrier exp(+i 2 pi f t) with a phase in degrees."""
import doctest
import math
import pathlib

import numpy as np
import pytest

import wavemint as wm
import wavemint_awg as wa

PAGE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide" / "conventions.md"


@pytest.fixture(scope="module")
def page():
    """The namespace the page's examples leave: its conversion functions."""
    from sybil import Sybil
    from sybil.parsers.myst import PythonCodeBlockParser

    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    sybil = Sybil(parsers=[PythonCodeBlockParser(doctest_optionflags=flags)],
                  path=str(PAGE.parent))
    document = sybil.parse(PAGE)
    for example in document:
        example.evaluate()
    return dict(document.namespace)


def laboneq_drag(n, amplitude, sigma, beta):
    """g + i beta dg/dx on x = -1 + 2k/n, g = amplitude exp(-x^2 / 2 sigma^2)."""
    x = -1.0 + 2.0 * np.arange(n) / n
    g = amplitude * np.exp(-(x**2) / (2 * sigma**2))
    return g + 1j * beta * (-x / sigma**2) * g


def gaussian_seconds(t, centre, sigma):
    return np.exp(-((t - centre) ** 2) / (2 * sigma**2))


def window(env, grid, start_s, n):
    """n samples of env from start_s seconds, and their times in seconds."""
    first, z = wa.render_window(env, grid.cache, grid.to_grid(start_s), n)
    return z, grid.times(grid.to_time(first), n)


LABONEQ_CASES = [
    # rate, grid unit, start (s), samples, amplitude, sigma, beta, frequency (Hz), play phase
    (2e9, "ns", 0.0, 80, 1.0, 1 / 3, 0.2, 0.0, 0.0),
    (2e9, "ns", 2e-6, 64, 0.5, 0.25, -0.4, 100e6, 1.0),
    (2.4e9, "sample", 1e-6, 96, 0.6, 0.3, 0.15, -75e6, 0.5),
    (2.4e9, "sample", 0.0, 48, 1.0, 1 / 3, 1.0, 250e6, math.pi),
    (1e9, "ns", 5e-7, 31, 0.9, 0.5, 0.0, 20e6, -2.0),      # odd length: centre between samples
    (2e9, "ps", 1e-7, 40, 0.8, 0.2, 0.3, -300e6, 0.25),    # the same pulse built in ps
    (1.25e9, "ns", 4e-6, 50, 0.7, 0.4, -0.05, 5e6, -0.7),  # 4 us in: the carrier's absolute phase
]


@pytest.mark.parametrize("rate, unit, start, n, amplitude, sigma, beta, frequency, phase",
                         LABONEQ_CASES)
def test_laboneq_drag_plays_its_formula(page, rate, unit, start, n, amplitude, sigma, beta,
                                        frequency, phase):
    grid = wa.Grid(rate, "s", grid_unit=unit)
    args = page["from_laboneq_drag"](grid, start, n / rate, amplitude, sigma=sigma, beta=beta,
                                     frequency=frequency, phase=phase)
    z, t = window(wm.GaussianDRAG(**args), grid, start, n)
    played = (laboneq_drag(n, amplitude, sigma, beta) * np.exp(-2j * np.pi * frequency * t)
              * np.exp(-1j * phase))
    assert z.dtype == np.complex64
    np.testing.assert_allclose(z, played, rtol=0, atol=2e-6 * np.abs(played).max())


@pytest.mark.parametrize("beta", [0.5, -0.5])
def test_laboneq_beta_scales_with_half_the_length(page, beta):
    """coef is beta times half the length: twice the length, twice the coef,
    in any grid unit."""
    for unit, per_second in (("ns", 1e9), ("sample", 2e9)):
        grid = wa.Grid(2e9, "s", grid_unit=unit)
        short = page["from_laboneq_drag"](grid, 0.0, 20e-9, 1.0, sigma=0.3, beta=beta)
        long = page["from_laboneq_drag"](grid, 0.0, 40e-9, 1.0, sigma=0.3, beta=beta)
        assert short["coef"] == pytest.approx(beta * 10e-9 * per_second)
        assert long["coef"] == pytest.approx(2 * short["coef"])
        assert long["w"] == pytest.approx(2 * short["w"])


QUANTIFY_CASES = [
    # rate, grid unit, pulse centre (s), IF (Hz), phase (degrees), carrier from the pulse's start
    (2e9, "ns", 200e-9, 120e6, 30.0, False),
    (2e9, "ns", 200e-9, 120e6, 30.0, True),
    (2e9, "ns", 3e-6, -80e6, -90.0, True),
    (2.4e9, "sample", 1e-6, 60e6, 180.0, False),
    (2.4e9, "sample", 1e-6, -200e6, 45.0, True),
    (1e9, "ns", 0.0, 10e6, 370.0, False),
]


@pytest.mark.parametrize("via", ["mix", "drag"])
@pytest.mark.parametrize("rate, unit, centre, frequency, degrees, from_start", QUANTIFY_CASES)
def test_quantify_if_carrier_and_degrees(page, rate, unit, centre, frequency, degrees,
                                         from_start, via):
    """df and phase from an IF and degrees give exp(i(2 pi f (t - t_o) + phi)),
    through mix and through the DRAG pulse's own carrier."""
    grid = wa.Grid(rate, "s", grid_unit=unit)
    sigma = 4e-9
    t0, w = grid.to_grid(centre), grid.duration(math.sqrt(8 * math.log(2)) * sigma)
    start = centre - 3 * math.sqrt(8 * math.log(2)) * sigma
    t_o = start if from_start else 0.0
    df, phase = page["from_quantify_if"](grid, frequency, degrees, t_origin=t_o)
    if via == "mix":
        env = wm.mix(wm.Gaussian(t0, w, 1.0), df, phase, True)
    else:
        env = wm.GaussianDRAG(t0, w, 1.0, 0.0, df, phase)
    first, z = wm.decode_envelope(env, grid.cache)
    t = grid.times(grid.to_time(first), len(z))
    expected = (gaussian_seconds(t, centre, sigma)
                * np.exp(1j * (2 * np.pi * frequency * (t - t_o) + np.radians(degrees))))
    np.testing.assert_allclose(z, expected, rtol=0, atol=2e-6)


@pytest.mark.parametrize("convert, frequency, peak", [
    ("quantify", 100e6, +100e6),     # exp(+i 2 pi f t): the spectrum sits at +f
    ("quantify", -60e6, -60e6),
    ("laboneq", 100e6, -100e6),      # exp(-i 2 pi f t): at -f
    ("laboneq", -60e6, +60e6),
])
def test_carrier_puts_the_spectrum_where_the_framework_does(page, convert, frequency, peak):
    """Independent of any formula written here: NumPy's FFT of a long mixed
    flat-top peaks at the frequency the framework's carrier sign implies."""
    grid = wa.Grid(2e9, "s", grid_unit="ns")
    if convert == "quantify":
        df, phase = page["from_quantify_if"](grid, frequency, 0.0)
    else:
        df, phase = page["from_laboneq_oscillator"](grid, frequency)
    n = 4000
    flat = wm.Flattop(100.0, 1800.0, 10.0, 10.0, 1.0)
    z, _ = window(wm.mix(flat, df, phase, True), grid, 0.0, n)
    freqs = np.fft.fftfreq(n, d=1 / 2e9)
    assert freqs[np.argmax(np.abs(np.fft.fft(z)))] == pytest.approx(peak, abs=2e9 / n)


@pytest.mark.parametrize("phi", [0.3, -1.2, math.pi / 2])
def test_laboneq_play_phase_turns_the_other_way(page, phi):
    """play(phase=phi) multiplies by exp(-i phi): the converted phase is -phi."""
    grid = wa.Grid(2e9, "s", grid_unit="ns")
    df, phase = page["from_laboneq_oscillator"](grid, 0.0, phi)
    assert (df, phase) == (0.0, -phi)
    z, _ = window(wm.mix(wm.Rect(0.0, 10.0, 1.0), df, phase, True), grid, 0.0, 4)
    np.testing.assert_allclose(z, np.exp(-1j * phi), rtol=0, atol=1e-6)
