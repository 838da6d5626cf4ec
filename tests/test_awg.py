"""wavemint_awg: the grid of an instrument's sample rate, fixed windows,
several channels on one time axis, and integer codes."""
import math
import pickle
import re
from fractions import Fraction

import numpy as np
import pytest

import wavemint as wm
import wavemint_awg as wa
from wavemint_inspect import grid as wg

from conftest import parse_cache_repr

GS = 1e9
# The common instrument rates, and those whose period is a whole number of
# 1e-5 ns quanta. In seconds no rate is: every period is below one quantum.
RATES = [1.0 * GS, 1.2 * GS, 1.8 * GS, 2.0 * GS, 2.4 * GS, 2.5 * GS, 4.0 * GS, 5.0 * GS,
         1 / 0.8e-9]
EXACT_IN_NS = {1.0 * GS, 2.0 * GS, 2.5 * GS, 4.0 * GS, 5.0 * GS, 1.25 * GS}
SECONDS = {"ns": 1e-9, "s": 1.0}


def entries(wc):
    """Number of cached renderings in a WaveCache, by its repr."""
    parsed = parse_cache_repr(repr(wc))
    return sum(len(keys) for kind in parsed.values() for phases in kind.values()
               for keys in phases.values())


def suggested_grid(message):
    """The Grid(...) call a refusal names as the exact alternative, made."""
    calls = re.findall(r"Grid\([^()]*\)", message)
    assert calls, message
    return eval(calls[0], {"Grid": wa.Grid})


def bits_of(a):
    return np.ascontiguousarray(a).tobytes()


# ---------------------------------------------------------------- Grid


@pytest.mark.parametrize("unit", ["ns", "s"])
@pytest.mark.parametrize("rate", RATES, ids=lambda r: f"{r / GS:g}GS")
def test_exact_rates_and_units_place_samples_at_k_over_rate(rate, unit):
    """The table: which rates are exact in which unit; for each exact one
    (and for the alternative a refusal names) a Gaussian centred at 40 us
    renders its samples at k / rate."""
    exact = unit == "ns" and rate in EXACT_IN_NS
    assert ("ns" in wa.exact_units(rate)) == (rate in EXACT_IN_NS)
    assert "s" not in wa.exact_units(rate)
    if exact:
        grid = wa.Grid(rate, unit)
        assert grid.grid_unit == unit and grid.resolution == float(Fraction(10**9) / int(rate))
    else:
        with pytest.raises(ValueError, match="not a whole number|less than the time quantum") as e:
            wa.Grid(rate, unit)
        grid = suggested_grid(str(e.value))
        assert grid.time_unit == unit
        if rate in EXACT_IN_NS:
            assert grid.grid_unit == "ns"
        else:
            assert "No power-of-ten time unit" in str(e.value) and grid.grid_unit == "sample"
    sec = SECONDS[unit]
    centre, width = 40e-6 / sec, 20e-9 / sec
    env = wm.Gaussian(grid.to_grid(centre), grid.duration(width), 1.0)
    start, wave = wm.decode_envelope(env, grid.cache)
    k = round(start / grid.resolution) + np.arange(len(wave))
    t = grid.to_time(start + np.arange(len(wave)) * grid.resolution) * sec
    np.testing.assert_allclose(t, k / rate, rtol=4e-16, atol=0)
    sigma = 20e-9 / math.sqrt(8 * math.log(2))
    reference = np.exp(-((k / rate - 40e-6) ** 2) / (2 * sigma**2))
    assert np.max(np.abs(wave - reference)) < 2e-7


def test_a_period_off_the_quantum_drifts_and_splits_the_cache():
    """What the refusal prevents: at 2.4 GS/s in ns the samples drift from
    k / rate and 2,000 pulses 100 ns apart make 2,000 cache entries; on the
    sample grid they are where they belong and share one entry."""
    sigma = 10.0 / math.sqrt(8 * math.log(2))

    def error(wc, to_grid, early=0.0):
        start, wave = wm.decode_envelope(wm.Gaussian(to_grid(40_000.0), to_grid(10.0), 1.0), wc)
        k = round(start / wc.resolution()) + np.arange(len(wave))
        t = k / 2.4 + early
        return np.max(np.abs(wave - np.exp(-((t - 40_000.0) ** 2) / (2 * sigma**2))))

    drifting = wm.WaveCache(1 / 2.4)
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    # 96,000 steps of 41,667 quanta instead of 41,666.67: 0.32 ns early.
    assert error(drifting, float) > 4e-2
    assert error(drifting, float, early=96_000 * (0.41667 - 1 / 2.4)) < 1e-4
    assert error(grid.cache, grid.to_grid) < 2e-7
    times = np.arange(2000) * 100.0
    pulse = wm.Gaussian(0.0, 10.0, 1.0)
    wm.decode_envelope(wm.align(pulse, times), wc := wm.WaveCache(1 / 2.4))
    assert entries(wc) == 2000
    fresh = wa.Grid(2.4e9, "ns", grid_unit="sample")
    on_grid = wm.Gaussian(0.0, fresh.duration(10.0), 1.0)
    wm.decode_envelope(wm.align(on_grid, fresh.to_grid(times)), fresh.cache)
    assert entries(fresh.cache) == 1


@pytest.mark.parametrize("make, resolution, grid_unit", [
    (lambda: wa.Grid("2.4e9", "ns", "sample"), 1.0, "sample"),
    (lambda: wa.Grid(Fraction(12, 5) * 10**9, 1e-9, grid_unit="sample"), 1.0, "sample"),
    (lambda: wa.Grid(np.float32(2.4e9), "ns", "sample"), 1.0, "sample"),
    (lambda: wa.Grid(1 / 0.8e-9, "ns"), 0.8, "ns"),
    (lambda: wa.Grid(np.int64(2_000_000_000), 1e-9), 0.5, "ns"),
    (lambda: wa.Grid(Fraction(10**9, 3), "ns"), 3.0, "ns"),
    (lambda: wa.Grid(2e9, "s", grid_unit="ns"), 0.5, "ns"),
    (lambda: wa.Grid(2e9, "s", grid_unit="ps"), 500.0, "ps"),
    (lambda: wa.Grid(1e6, "µs"), 1.0, "us"),
    (lambda: wa.Grid(1e6, "μs"), 1.0, "us"),
    (lambda: wa.Grid(100e6, "ns"), 10.0, "ns"),
    (lambda: wa.Grid(1e5, "ns"), 1e4, "ns"),
])
def test_rates_and_units_in_their_usual_forms(make, resolution, grid_unit):
    grid = make()
    assert (grid.resolution, grid.grid_unit) == (resolution, grid_unit)
    assert wm.WaveCache(grid.resolution).resolution() == grid.resolution
    assert grid.resolution_units == wg.resolution_units(grid.resolution)
    assert grid.cache.resolution() == grid.resolution and grid.cache is grid.cache


@pytest.mark.parametrize("args, error, match", [
    ((0.0, "ns"), ValueError, "positive, finite"),
    ((-2e9, "ns"), ValueError, "positive, finite"),
    ((float("nan"), "ns"), ValueError, "positive, finite"),
    ((float("inf"), "ns"), ValueError, "positive, finite"),
    (("fast", "ns"), ValueError, "positive, finite"),
    ((None, "ns"), TypeError, "real number"),
    ((True, "ns"), TypeError, "real number"),
    ((2e9 + 0j, "ns"), TypeError, "real number"),
    ((2e9, "minutes"), ValueError, "unknown time_unit 'minutes'"),
    ((2e9, 0.0), ValueError, "time_unit must be a positive"),
    ((2e9, "ns", "samples"), ValueError, "unknown grid_unit 'samples'"),
    ((2e9, "ns", "s"), ValueError, r"less than the time quantum.*: Grid\(2e9, 'ns'\)\.$"),
    ((2e9, "s", "ms"), ValueError, r"Use grid_unit='ns': Grid\(2e9, 's', grid_unit='ns'\)"),
    ((1e-15, "s"), ValueError, "more quanta of 1e-05 s than a WaveCache can count"),
    ((3e9, "ns"), ValueError, r"1/3 ns = 0\.333333333333 ns.*grid_unit='sample'"),
])
def test_refused_grids(args, error, match):
    with pytest.raises(error, match=match):
        wa.Grid(*args)


def test_conversions_between_your_unit_and_the_grid():
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    assert grid.to_grid(40_000.0) == 96_000.0 and grid.to_grid(0) == 0.0
    assert type(grid.to_grid(np.float32(10.0))) is float
    assert grid.to_grid(np.float32(10.0)) == 24.0
    x = grid.to_grid([0.0, 100.0, -12.5])
    assert x.dtype == np.float64 and x.tolist() == [0.0, 240.0, -30.0]
    k = np.arange(-1000, 100_000, 7)
    np.testing.assert_allclose(grid.to_time(k), k / 2.4, rtol=4.5e-16, atol=0)
    assert np.array_equal(grid.to_grid(grid.to_time(k)), k)
    assert grid.period == 1 / 2.4 and grid.sample_rate == 2.4e9
    np.testing.assert_allclose(grid.times(10.0, 4), 10.0 + np.arange(4) / 2.4, rtol=1e-16)
    # Within one unit the conversions are the identity, bit for bit.
    ns = wa.Grid(2.5e9, "ns")
    t = np.random.default_rng(1).uniform(-1e6, 1e6, 100)
    assert bits_of(ns.to_grid(t)) == bits_of(t) and bits_of(ns.to_time(t)) == bits_of(t)
    si = wa.Grid(2e9, "s", grid_unit="ns")
    assert si.to_grid(40e-6) == 40_000.0 and si.to_time(40_000.0) == 40e-6


@pytest.mark.parametrize("grid, call, value, expected", [
    (wa.Grid(2.4e9, "ns", "sample"), "duration", 20.0, 48.0),
    (wa.Grid(2.4e9, "ns", "sample"), "duration", 0.0, 0.0),
    (wa.Grid(2.4e9, "ns", "sample"), "duration", 20e-9,
     r"width 2e-08 ns is 4\.8e-08 samples, less than one quantum \(1e-05 samples\): wavemint "
     r"would count it as 0 quanta, that is as 0\. Is it given in another unit than ns\?"),
    (wa.Grid(2.4e9, "ns", "sample"), "duration", -3e-6,
     r"-3e-06 ns is -7\.2e-06 samples.*as -1 quantum, that is as -1e-05 samples"),
    (wa.Grid(2.4e9, "ns", "sample"), "duration", [20.0, 0.0, 1e-9], r"1e-09 ns \(element 2\)"),
    (wa.Grid(2e9, "s", "ns"), "duration", 20e-9, 20.0),
    (wa.Grid(2e9, "s", "ns"), "duration", 20e-15, 2e-5),            # two quanta: kept
    (wa.Grid(2e9, "s", "ns"), "duration", 2e-15, r"2e-15 s is 2e-06 ns"),
    (wa.Grid(2.4e9, "ns", "sample"), "frequency", 0.12, 0.05),
    (wa.Grid(2.4e9, "ns", "sample"), "frequency", 0.0, 0.0),
    (wa.Grid(2.4e9, "ns", "sample"), "frequency", 1e-5,
     r"frequency 1e-05 cycles per ns is 4\.17e-06 cycles per sample, less than one quantum"),
    (wa.Grid(2e9, "s", "ns"), "frequency", 50e6, 0.05),
    (wa.Grid(2e9, "s", "ns"), "frequency", 5e3, r"5000 cycles per s is 5e-06 cycles per ns"),
])
def test_shape_parameters_below_one_quantum_are_refused(grid, call, value, expected):
    convert = getattr(grid, call)
    what = "width" if call == "duration" else "frequency"
    if isinstance(expected, str):
        with pytest.raises(ValueError, match=expected):
            convert(value, what)
    else:
        assert convert(value, what) == pytest.approx(expected, rel=1e-15)


def test_a_grid_pickles_and_compares_by_its_numbers():
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    wm.decode_envelope(wm.Gaussian(10.0, 4.0, 1.0), grid.cache)
    copy = pickle.loads(pickle.dumps(grid))
    assert copy == grid and hash(copy) == hash(grid) and copy.resolution == 1.0
    assert entries(copy.cache) == 0 and copy.cache is not grid.cache
    assert wa.Grid("2.4e9", 1e-9, "sample") == grid != wa.Grid(2.4e9, "s", "sample")
    assert repr(grid) == "Grid(2.4e9, 'ns', grid_unit='sample'): resolution 1 sample " \
                         "(100000 quanta)"
    assert repr(wa.Grid(2e9, "ns")) == "Grid(2e9, 'ns'): resolution 0.5 ns (50000 quanta)"


# ---------------------------------------------------------------- render_window


def _pulses():
    drag = wm.GaussianDRAG(0.0, 6.0, 0.9, 0.4, 0.0, 0.0)
    return {
        "rect": wm.Rect(2.3, 4.0, 0.5),
        "gaussian": wm.Gaussian(30.0, 5.0, 1.0) >> 0.25,
        "drag train": wm.mix(wm.align(drag, np.arange(6) * 17.0 + 20.0,
                                      np.exp(1j * np.arange(6))), 0.05, 0.3, True),
        "before zero": wm.Flattop(-20.0, 8.0, 2.0, 3.0, 0.7),
    }


PULSES = _pulses()


@pytest.mark.parametrize("res", [0.5, 1 / 2.4, 1.0], ids=["0.5", "1/2.4", "1"])
@pytest.mark.parametrize("name", list(PULSES))
def test_a_window_holds_the_rendering_where_it_reaches_and_zeros_elsewhere(name, res):
    """n samples from start: sample j is sample offset + j of the whole
    rendering (offset as a decode window snaps its start), or zero outside it."""
    env = PULSES[name]
    wc = wm.WaveCache(res)
    t0, whole = wm.decode_envelope(env, wc)
    t_last = t0 + (len(whole) - 1) * res
    starts = [t0 - 50 * res, t0 - 7 * res, t0 - 2.5 * res, t0, t0 + 2.5 * res, t0 + 3.3 * res,
              t_last - 4 * res, t_last - 0.5 * res, t_last, t_last + res, t_last + 40 * res]
    for start in starts:
        for n in (1, 7, 64):
            got_start, got = wa.render_window(env, wc, start, n)
            assert got_start == wg.snap_start(start, res)
            assert got.dtype == whole.dtype and got.shape == (n,)
            expected = np.zeros(n, whole.dtype)
            try:
                _, offset, _ = wg.decode_window(t0, len(whole), start, t_last + 100 * res, res)
            except RuntimeError as e:
                assert str(e) == "Input start > env.end()!"
            else:
                j = np.arange(n)
                inside = (offset + j >= 0) & (offset + j < len(whole))
                expected[inside] = whole[offset + j[inside]]
            assert bits_of(got) == bits_of(expected), (start, n)


@pytest.mark.parametrize("name", list(PULSES))
def test_inside_the_rendering_a_window_is_the_windowed_decode_bit_for_bit(name):
    env = PULSES[name]
    wc = wm.WaveCache(0.25)
    t0, whole = wm.decode_envelope(env, wc)
    for start in (t0, t0 + 1.0, t0 + 0.25 * (len(whole) - 8)):
        for n in (1, 8):
            expected = wm.decode_envelope(env, wc, start, start + n * 0.25)
            got = wa.render_window(env, wc, start, n)
            assert got[0] == expected[0] and bits_of(got[1]) == bits_of(expected[1])


@pytest.mark.parametrize("env, start, dtype", [
    (wm.align(wm.Gaussian(0.0, 4.0, 1.0), []), 0.0, np.float32),           # idle channel
    (wm.align(wm.GaussianDRAG(0.0, 4.0, 1.0, 0.3, 0.0, 0.0), []), 500.0, np.float32),
    (wm.align(wm.Gaussian(0.0, 4.0, 1.0), [0.0, 40.0]), 1000.0, np.float32),  # finished
    (wm.align(wm.Gaussian(0.0, 4.0, 1.0), [0.0, 40.0]), -1000.0, np.float32),  # not started
    (wm.mix(wm.align(wm.Gaussian(0.0, 4.0, 1.0), [0.0, 40.0]), 0.1, 0.0, True), 1000.0,
     np.complex64),
    (wm.GaussianDRAG(0.0, 4.0, 1.0, 0.3, 0.0, 0.0), 1e6, np.complex64),
    (wm.Rect(0.0, 10.0, 1.0), -1e6, np.float32),
])
@pytest.mark.parametrize("n", [0, 1, 1000])
def test_idle_finished_and_future_channels_give_zeros(env, start, dtype, n):
    wc = wm.WaveCache(0.5)
    got_start, wave = wa.render_window(env, wc, start, n)
    assert got_start == start and wave.dtype == dtype and wave.shape == (n,)
    assert not wave.any()
    got_start, wave = wa.render_window(env, wc, start + 0.3, n, complex_output=True)
    assert got_start == start + 0.3 and wave.dtype == np.complex64 and wave.shape == (n,)
    assert not wave.any()


def test_complex_output_keeps_the_real_samples():
    env = wm.Gaussian(10.0, 4.0, 1.0)
    wc = wm.WaveCache(0.5)
    _, real = wa.render_window(env, wc, 0.0, 64)
    _, cplx = wa.render_window(env, wc, 0.0, 64, complex_output=True)
    assert real.dtype == np.float32 and cplx.dtype == np.complex64
    assert bits_of(cplx.real) == bits_of(real) and not cplx.imag.any()


def test_windows_of_a_long_train_join_into_its_rendering():
    train = wm.mix(wm.align(wm.GaussianDRAG(0.0, 8.0, 0.8, 0.3, 0.0, 0.0),
                            np.arange(300) * 37.0 + 5.0), 0.01, 0.0, True)
    wc = wm.WaveCache(0.5)
    _, whole = wm.decode_envelope(train, wc, -100.0, 12_000.0)
    parts = [wa.render_window(train, wc, a, 400)[1] for a in np.arange(-100.0, 12_000.0, 200.0)]
    assert bits_of(np.concatenate(parts)[:len(whole)]) == bits_of(whole)


@pytest.mark.parametrize("args, error, match", [
    ((wm.Gaussian(0.0, 1.0, 1.0), wm.WaveCache(1.0), 0.0, -1), ValueError, "negative"),
    ((wm.Gaussian(0.0, 1.0, 1.0), wm.WaveCache(1.0), 0.0, 2.0), TypeError, "integer"),
    ((wm.Gaussian(0.0, 1.0, 1.0), 1.0, 0.0, 4), TypeError, "incompatible"),
    ((wm.Gaussian(0.0, 1.0, 1.0), wm.WaveCache(1.0), float("nan"), 4), RuntimeError,
     "Input start and end must be finite numbers."),
    ((wm.align(wm.Rect(0.0, 1.0, 1.0), []), wm.WaveCache(1.0), float("inf"), 4), RuntimeError,
     "Input start and end must be finite numbers."),
    ((wm.Rect(0.0, float("nan"), 1.0), wm.WaveCache(1.0), 0.0, 4), ValueError,
     "channel 'env', term 0: tlen of Rect is nan; lengths must be finite numbers"),
])
def test_render_window_raises_what_decoding_raises(args, error, match):
    with pytest.raises(error, match=re.escape(match)):
        wa.render_window(*args)


# ---------------------------------------------------------------- render_channels

GRID = wa.Grid(2.4e9, "ns", grid_unit="sample")


def channels(grid):
    """A drive channel (complex), a flux channel (real) that ends early, a
    readout that starts late, and an idle one."""
    drag = wm.GaussianDRAG(0.0, grid.duration(20.0), 0.8, grid.to_grid(0.3), 0.0, 0.0)
    times = grid.to_grid(np.arange(40) * 50.0 + 40.0)
    return {
        "drive": wm.mix(wm.align(drag, times, np.exp(0.5j * np.arange(40))),
                        grid.frequency(0.1), 0.0, True),
        "flux": wm.Flattop(grid.to_grid(100.0), grid.duration(300.0), grid.duration(4.0),
                           grid.duration(4.0), 0.3),
        "readout": wm.Rect(grid.to_grid(2050.0), grid.duration(400.0), 0.5),
        "idle": wm.align(drag, []),
    }


@pytest.mark.parametrize("granularity", [1, 16, 32])
@pytest.mark.parametrize("early", [False, True])
def test_channels_share_an_axis_that_holds_every_rendered_sample(granularity, early):
    chans = channels(GRID)
    if early:  # a pulse that starts before 0 (its first sample is after its start)
        chans["early"] = wm.Flattop(GRID.to_grid(-30.3), GRID.duration(12.1), 1.0, 1.0, 0.4)
    start, waves = wa.render_channels(chans, GRID, granularity=granularity)
    assert list(waves) == list(chans)
    n = len(waves["drive"])
    assert n % granularity == 0 and all(len(w) == n for w in waves.values())
    k0 = round(GRID.to_grid(start))
    assert k0 % granularity == 0 and GRID.to_grid(start) == k0
    assert [waves[c].dtype for c in ("drive", "flux", "readout", "idle")] == [
        np.complex64, np.float32, np.float32, np.float32]
    assert not waves["idle"].any()
    rendered = {c: wm.decode_envelope(env, GRID.cache) for c, env in chans.items() if c != "idle"}
    for name, (s, w) in rendered.items():
        at = round(s - k0)
        assert 0 <= at and at + len(w) <= n, name
        expected = np.zeros(n, w.dtype)
        expected[at:at + len(w)] = w
        assert bits_of(waves[name]) == bits_of(expected), name
    # The axis starts at the granule of the first rendered sample and ends
    # within a granule (and the few steps a rendering may pass end()) of the last.
    first = min(s for s, _ in rendered.values())
    last = max(s + len(w) - 1 for s, w in rendered.values())
    assert k0 <= first < k0 + granularity
    assert last < k0 + n <= last + 4 + granularity


@pytest.mark.parametrize("t0, tlen", [(-10.99, 20.5), (-10.01, 20.49), (10.01, 20.5),
                                      (10.99, 20.49), (-0.4, 1e-5), (5.0, 3.0), (-7.5, 2.5)])
def test_the_default_window_holds_one_pulse_whatever_its_grid_phase(t0, tlen):
    """A pulse (in samples) whose rendering reaches furthest past its end: a
    start just after a grid point before 0 and a length of a half step."""
    env = wm.Rect(t0, tlen, 1.0)
    start, waves = wa.render_channels({"a": env}, GRID, granularity=1)
    s, w = wm.decode_envelope(env, GRID.cache)
    k0, n = round(GRID.to_grid(start)), len(waves["a"])
    assert k0 == s and len(w) <= n <= len(w) + 4
    assert bits_of(waves["a"][:len(w)]) == bits_of(w) and not waves["a"][len(w):].any()


@pytest.mark.parametrize("start, stop, granularity, min_length, expected_start, expected_n", [
    (0.0, 1000.0, 16, 0, 0.0, 2400),
    (0.0, 1000.0, 64, 0, 0.0, 2432),
    (100.0, 200.0, 16, 0, 100.0, 240),
    (100.0, 200.0, 16, 1000, 100.0, 1008),
    (0.1, 10.0, 16, 0, 0.0, 32),                # both ends rounded to the nearest sample
    (1000.0, 1000.0, 16, 0, 1000.0, 0),
    (-500.0, 0.0, 7, 0, -500.0, 1204),
    (3000.0, 4000.0, 1, 0, 3000.0, 2400),       # after every pulse
])
def test_a_given_window_is_rounded_to_samples_and_padded_to_the_granularity(
        start, stop, granularity, min_length, expected_start, expected_n):
    chans = channels(GRID)
    got_start, waves = wa.render_channels(chans, GRID, start, stop, granularity=granularity,
                                          min_length=min_length)
    assert got_start == pytest.approx(expected_start, abs=1e-12)
    assert {len(w) for w in waves.values()} == {expected_n}
    k0 = round(GRID.to_grid(got_start))
    for name, env in chans.items():
        expected = wa.render_window(env, GRID.cache, float(k0), expected_n)[1]
        assert bits_of(waves[name]) == bits_of(expected)


def test_start_or_stop_alone_and_no_pulses_at_all():
    chans = channels(GRID)
    start, waves = wa.render_channels(chans, GRID, start=2100.0)
    assert start == 2100.0 and len(waves["readout"]) % 16 == 0
    assert waves["readout"].any() and not waves["drive"].any()
    start, waves = wa.render_channels(chans, GRID, stop=120.0)
    assert round(GRID.to_grid(start)) % 16 == 0 and GRID.to_grid(start) <= 40 * 2.4
    start, waves = wa.render_channels({"idle": chans["idle"]}, GRID, min_length=100)
    assert start == 0.0 and len(waves["idle"]) == 112 and not waves["idle"].any()


def test_iq_splits_complex_channels_and_named_ones():
    chans = channels(GRID)
    _, plain = wa.render_channels(chans, GRID, 0.0, 3000.0)
    _, split = wa.render_channels(chans, GRID, 0.0, 3000.0, iq=True)
    assert list(split) == ["drive_I", "drive_Q", "flux", "readout", "idle"]
    assert all(w.dtype == np.float32 and w.flags.c_contiguous for w in split.values())
    assert bits_of(split["drive_I"]) == bits_of(plain["drive"].real)
    assert bits_of(split["drive_Q"]) == bits_of(plain["drive"].imag)
    _, named = wa.render_channels(chans, GRID, 0.0, 3000.0, iq=["drive", "idle", "flux"])
    assert list(named) == ["drive_I", "drive_Q", "flux_I", "flux_Q", "readout", "idle_I",
                           "idle_Q"]
    assert bits_of(named["flux_I"]) == bits_of(plain["flux"]) and not named["flux_Q"].any()
    assert not named["idle_I"].any() and not named["idle_Q"].any()
    _, one = wa.render_channels(chans, GRID, 0.0, 3000.0, iq="readout")
    assert list(one) == ["drive", "flux", "readout_I", "readout_Q", "idle"]


@pytest.mark.parametrize("kwargs, match", [
    (dict(granularity=0), "granularity must be at least 1"),
    (dict(min_length=-1), "min_length cannot be negative"),
    (dict(start=100.0, stop=50.0), "stop .* lies before start"),
    (dict(start=float("nan")), "finite time"),
    (dict(iq=["drive", "nothing"]), "iq names channels that are not given: nothing"),
    (dict(iq=True, extra="drive_Q"), "given twice after the I/Q split: drive_Q"),
])
def test_render_channels_refuses(kwargs, match):
    chans = channels(GRID)
    extra = kwargs.pop("extra", None)
    if extra:
        chans[extra] = wm.Rect(0.0, 1.0, 1.0)
    with pytest.raises(ValueError, match=match):
        wa.render_channels(chans, GRID, **kwargs)


def test_streaming_in_fixed_windows_joins_into_one_render():
    """Three channels in 1 us windows, one of them idle and one finished
    early: every window renders without special cases, and the windows
    joined are the render of the whole span."""
    chans = channels(GRID)
    del chans["readout"]
    windows = [wa.render_channels(chans, GRID, t, t + 1000.0) for t in np.arange(0.0, 4000.0,
                                                                               1000.0)]
    assert [s for s, _ in windows] == [0.0, 1000.0, 2000.0, 3000.0]
    _, whole = wa.render_channels(chans, GRID, 0.0, 4000.0)
    for name in chans:
        joined = np.concatenate([w[name] for _, w in windows])
        assert bits_of(joined) == bits_of(whole[name])
    assert not windows[-1][1]["drive"].any() and not whole["idle"].any()


# ---------------------------------------------------------------- to_int


def reference_codes(x, full_scale, bits):
    """The conversion written out in NumPy: scale in float64, round to
    nearest (halves to even), clip to the two's-complement range."""
    top = 2 ** (bits - 1) - 1
    dtype = {8: np.int8, 12: np.int16, 14: np.int16, 16: np.int16, 24: np.int32, 32: np.int32}
    y = np.rint(np.asarray(x, dtype=np.float64) * (top / full_scale))
    return np.clip(y, -top - 1, top).astype(dtype[bits]), int(np.sum((y > top) | (y < -top - 1)))


@pytest.mark.parametrize("bits", [8, 12, 14, 16, 24, 32])
@pytest.mark.parametrize("full_scale", [1.0, 0.8, 3.0])
def test_codes_match_the_numpy_conversion_bit_for_bit(bits, full_scale):
    rng = np.random.default_rng(bits)
    x = (rng.uniform(-1.3, 1.3, 20_000) * full_scale).astype(np.float32)
    # Values exactly on and just beyond full scale, and ties of the rounding.
    top = 2 ** (bits - 1) - 1
    edges = np.array([1.0, -1.0, (top + 0.5) / top, -(top + 0.5) / top, -(top + 1.0) / top,
                      -(top + 2.0) / top, 0.5 / top, 1.5 / top, -2.5 / top, 0.0, -0.0])
    for samples in (x, edges * full_scale):
        expected, count = reference_codes(samples, full_scale, bits)
        got, clipped = wa.to_int(samples, full_scale, bits, clip="clip")
        assert got.dtype == expected.dtype and bits_of(got) == bits_of(expected)
        assert clipped == count
    assert count >= 1   # -(top + 2) at least is out of range


@pytest.mark.parametrize("values, full_scale, bits, codes", [
    ([0.5, 1.5, 2.5, -0.5, -2.5], 32767.0, 16, [0, 2, 2, 0, -2]),       # halves to even
    ([1.0, -1.0, 0.5], 1.0, 16, [32767, -32767, 16384]),
    ([-32768 / 32767], 1.0, 16, [-32768]),                               # the lowest code
    ([0.25, -0.25], 0.5, 8, [64, -64]),
    ([-128.4 / 127], 1.0, 8, [-128]),
    ([1.0, -1.0], 1.0, 2, [1, -1]),
    ([-1.5], 1.0, 2, [-2]),
])
def test_codes_of_chosen_values(values, full_scale, bits, codes):
    got = wa.to_int(np.array(values), full_scale, bits)
    assert got.tolist() == codes


@pytest.mark.parametrize("grid, start, where", [
    (GRID, 100.0, "sample 3 at t = 101.25 ns"),
    (0.5, 10.0, "sample 3 at t = 11.5 "),
    (wm.WaveCache(0.25), 0.0, "sample 3 at t = 0.75 "),
    (None, 0.0, "sample 3 (3 steps after the start)"),
])
def test_out_of_range_samples_raise_with_their_index_and_time(grid, start, where):
    wave = np.array([0.0, 0.5, -0.9, 1.1, -2.0], dtype=np.float32)
    with pytest.raises(ValueError) as e:
        wa.to_int(wave, start=start, grid=grid)
    text = str(e.value)
    assert text.startswith(where), text
    assert "is 1.1 (1.1 of full scale 1)" in text and "code 36044" in text
    assert "int16 range [-32768, 32767] (2 samples out of range)" in text
    codes, clipped = wa.to_int(wave, clip="clip", start=start, grid=grid)
    assert clipped == 2 and codes.tolist() == [0, 16384, -29490, 32767, -32768]


@pytest.mark.parametrize("call, error, match", [
    (lambda: wa.to_int([0.0, float("nan")]), ValueError, "sample 1 .* is NaN"),
    (lambda: wa.to_int([float("nan")], clip="clip"), ValueError, "is NaN"),
    (lambda: wa.to_int([1j]), TypeError, "real samples"),
    (lambda: wa.to_int(np.zeros(3, np.complex64)), TypeError, "iq=True"),
    (lambda: wa.to_int(["a"]), TypeError, "real numeric samples"),
    (lambda: wa.to_int([0.0], clip="wrap"), ValueError, 'clip must be "raise" or "clip"'),
    (lambda: wa.to_int([0.0], bits=1), ValueError, "bits must be from 2 to 32"),
    (lambda: wa.to_int([0.0], bits=33), ValueError, "bits must be from 2 to 32"),
    (lambda: wa.to_int([0.0], full_scale=0.0), ValueError, "full_scale must be a positive"),
    (lambda: wa.to_int([0.0], full_scale=float("inf")), ValueError, "full_scale"),
])
def test_to_int_refuses(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_an_int16_export_of_a_rendered_channel():
    _, waves = wa.render_channels(channels(GRID), GRID, 0.0, 3000.0, iq=True)
    codes = {name: wa.to_int(w) for name, w in waves.items()}
    assert all(c.dtype == np.int16 and len(c) == 7200 for c in codes.values())
    assert int(np.abs(codes["drive_I"]).max()) > 20_000 and not codes["idle"].any()
    assert bits_of(codes["flux"]) == bits_of(reference_codes(waves["flux"], 1.0, 16)[0])


# ---------------------------------------------------------------- any layout of input


@pytest.mark.parametrize("make", [
    lambda x: x[::3],                                                  # strided
    lambda x: np.frombuffer(b"\0" + x.tobytes(), np.float32, len(x), 1),  # misaligned
    lambda x: x.astype(">f4"),                                          # big-endian
    lambda x: x.astype(np.float16),
    lambda x: (x * 1000).astype(np.int32),
    lambda x: x[::-1],                                                  # negative stride
    lambda x: x.reshape(20, -1),                                        # 2-D
    lambda x: x.reshape(20, -1).T,                                      # 2-D, Fortran order
    lambda x: x[:1].reshape(()),                                        # 0-d
    lambda x: x.tolist(),
])
def test_to_int_takes_any_real_array_as_the_reference_does(make):
    x = np.random.default_rng(4).uniform(-1.1, 1.1, 2000).astype(np.float32)
    given = make(x)
    full_scale = 1000.0 if np.asarray(given).dtype.kind == "i" else 1.0
    expected, count = reference_codes(np.asarray(given), full_scale, 16)
    got, clipped = wa.to_int(given, full_scale, clip="clip")
    assert got.shape == np.shape(given) and got.dtype == np.int16
    assert bits_of(got) == bits_of(expected) and clipped == count


# ---------------------------------------------------------------- to_words


def reference_words(x, full_scale, bits, markers=(), offset_binary=False):
    """The layouts written out in NumPy: the reference codes, offset by half
    the range for offset binary, shifted into the top bits of a 16-bit word,
    marker i in bit i below them; complex samples interleaved I, Q."""
    x = np.asarray(x)
    if x.dtype.kind == "c":
        re, n_re = reference_words(x.real, full_scale, bits, markers, offset_binary)
        im, n_im = reference_words(x.imag, full_scale, bits, markers, offset_binary)
        out = np.empty(2 * len(x), re.dtype)
        out[0::2], out[1::2] = re, im
        return out, n_re + n_im
    top = 2 ** (bits - 1) - 1
    y = np.rint(x.astype(np.float64) * (top / full_scale))
    count = int(np.sum((y > top) | (y < -top - 1)))
    codes = np.clip(y, -top - 1, top).astype(np.int64)
    if offset_binary:
        codes = codes + top + 1
    m = np.zeros(len(x), np.int64)
    for i, mk in enumerate(markers):
        m |= (np.asarray(mk) != 0).astype(np.int64) << i
    words = ((codes << (16 - bits)) | m) & 0xFFFF
    words = words.astype(np.uint16)
    return (words if offset_binary else words.view(np.int16)), count


@pytest.mark.parametrize("complex_type", [None, np.complex64, np.complex128])
@pytest.mark.parametrize("offset_binary", [False, True])
@pytest.mark.parametrize("bits, marker_count", [(16, 0), (14, 0), (14, 2), (12, 4), (8, 1)])
def test_words_match_the_numpy_layouts_code_for_code(bits, marker_count, offset_binary,
                                                      complex_type):
    rng = np.random.default_rng(bits + marker_count)
    n = 5000
    x = rng.uniform(-1.2, 1.2, n).astype(np.float32)
    top = 2 ** (bits - 1) - 1
    x[:6] = [1.0, -1.0, (top + 0.5) / top, -(top + 0.5) / top, -(top + 1.5) / top, 0.5 / top]
    if complex_type is not None:
        x = (x + 1j * rng.uniform(-1.2, 1.2, n)).astype(complex_type)
    markers = [rng.integers(0, 2, n).astype(bool) for _ in range(marker_count)]
    expected, count = reference_words(x, 0.9, bits, markers, offset_binary)
    got, clipped = wa.to_words(x, 0.9, bits, clip="clip", markers=markers,
                               offset_binary=offset_binary)
    assert got.dtype == (np.uint16 if offset_binary else np.int16)
    assert bits_of(got) == bits_of(expected) and clipped == count > 0


def test_words_of_an_instrument_layout_read_back():
    """A 14-bit DAC with two marker bits (HDAWG-style): the code sits in the
    top 14 bits, the markers below; offset binary puts 0 at mid-range."""
    words = wa.to_words([0.5, -1.0, 0.0], bits=14, markers=[[1, 0, 1], [0, 1, 1]])
    assert words.tolist() == [(4096 << 2) | 1, (-8191 << 2) | 2, 3]
    assert (words >> 2).tolist() == [4096, -8191, 0]
    assert wa.to_words([0.0, 1.0, -1.0], bits=12, offset_binary=True).tolist() == [
        2048 << 4, 4095 << 4, 1 << 4]
    iq = wa.to_words(np.array([0.5 - 0.25j], np.complex64))
    assert iq.tolist() == [16384, -8192]


@pytest.mark.parametrize("call, error, message", [
    (lambda: wa.to_words([0.0], bits=17), ValueError, "bits must be from 2 to 16, not 17"),
    (lambda: wa.to_words([0.0], bits=14, markers=[[1], [0], [1]]), ValueError,
     "3 marker arrays do not fit the 2 bits below the code"),
    (lambda: wa.to_words([0.0, 0.5], bits=14, markers=[[1]]), ValueError,
     "marker 0 has shape (1,), not (2,): one value per sample"),
    (lambda: wa.to_words(np.zeros((2, 2))), ValueError,
     "to_words takes a one-dimensional wave, not shape (2, 2)"),
    (lambda: wa.to_words(["a"]), TypeError, "to_words takes real numeric samples, not <U1"),
    (lambda: wa.to_words([1.5]), ValueError, "sample 0 (0 steps after the start) is 1.5 (1.5 of "
     "full scale 1): its code 49150 is outside the int16 range [-32768, 32767] (1 sample out "
     'of range). Lower the amplitude or raise full_scale, or pass clip="clip".'),
    (lambda: wa.to_words(np.array([0.2 + 1.5j]), bits=12), ValueError, "sample 0 (Q) (0 steps "
     "after the start) is 1.5 (1.5 of full scale 1): its code 3070 is outside the 12-bit range "
     '[-2048, 2047] (1 sample out of range). Lower the amplitude or raise full_scale, or pass '
     'clip="clip".'),
    (lambda: wa.to_words([np.nan]), ValueError, "sample 0 (0 steps after the start) is NaN"),
])
def test_to_words_refuses(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("window", [(0.0, 40.0), (3000.0, 3100.0), (8990.0, 9400.0),
                                    (-50.0, 20_000.0)])
def test_short_windows_of_long_sequences_are_the_windowed_decode(window):
    """A window much shorter than its rendering renders only the window (the
    module's windowed decode); one that holds most of it renders it whole
    and places it. Both give render_window's samples, bit for bit."""
    train = wm.mix(wm.align(wm.GaussianDRAG(0.0, 6.0, 0.8, 0.3, 0.0, 0.0),
                            np.arange(600) * 15.0 + 20.0), 0.01, 0.2, True)
    flux = wm.align(wm.Rect(0.0, 7.0, -0.3), np.arange(600) * 15.0)
    grid = wa.Grid(1e9, "ns")
    start, waves = wa.render_channels({"d": train, "f": flux}, grid, *window, granularity=1,
                                      iq=["d"])
    n = round(window[1] - window[0])
    for name, env in (("d", train), ("f", flux)):
        _, expected = wa.render_window(env, grid.cache, start, n, complex_output=name == "d")
        if name == "d":
            assert bits_of(waves["d_I"]) == bits_of(expected.real)
            assert bits_of(waves["d_Q"]) == bits_of(expected.imag)
        else:
            assert bits_of(waves["f"]) == bits_of(expected)
