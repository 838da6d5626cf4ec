"""wavemint_awg.sweep: every row equals its point's own render_channels bit for
bit (and its codes to_int's), each distinct envelope is rendered once, and
sweeps refuse what render_channels refuses, naming the point."""
import math

import numpy as np
import pytest

import wavemint as wm
import wavemint_awg as wa
from wavemint_awg import _render, _sweep

GRID = wa.Grid(2.4e9, "ns", grid_unit="sample")


def fresh_grid():
    return wa.Grid(2.4e9, "ns", grid_unit="sample")


def rabi(grid):
    """An amplitude sweep: a lab DRAG pulse scaled per point, one readout."""
    pulse = wa.drag(grid, 20.0, sigma_fraction=0.25, beta=0.5, convention="quantify")
    readout = wm.mix(wm.Rect(grid.to_grid(40.0), grid.duration(400.0), 0.5),
                     grid.frequency(0.1), 0.0, True)
    return (lambda amp: {"drive": pulse * amp, "readout": readout},
            {"amp": np.linspace(-1.0, 1.0, 9)})


def detuning(grid):
    """A frequency sweep: each point a new DRAG train mixed to its own IF,
    its readout built again (equal at every point)."""
    drag = wm.GaussianDRAG(grid.to_grid(30.0), grid.duration(8.0), 0.7, grid.to_grid(0.3),
                           0.0, 0.0)

    def build(df):
        train = wm.mix(wm.align(drag, grid.to_grid(np.array([0.0, 60.0]))),
                       grid.frequency(df), 0.3, True)
        readout = wm.mix(wm.Rect(grid.to_grid(150.0), grid.duration(100.0), 0.4),
                         grid.frequency(0.05), 0.0, False)
        return {"drive": train, "readout": readout}
    return build, {"df": [0.0, 0.01, -0.05, 0.12]}


def lengths(grid):
    """A length sweep with a flux channel that is real, a drive that is
    complex only when mixed, pulses that start before 0 and reach past the
    window's end, and an idle channel."""
    def build(tlen, mixed):
        flux = wm.Flattop(grid.to_grid(-4.3), grid.duration(tlen), 3.0, 3.0, 0.3)
        drive = wm.Gaussian(grid.to_grid(tlen + 20.0), grid.duration(6.0), 0.8)
        if mixed:
            drive = wm.mix(drive, grid.frequency(0.2), 0.1, False)
        return {"flux": flux, "drive": drive, "idle": wm.align(flux, [])}
    return build, {"tlen": [10.0, 33.3, 80.0], "mixed": [False, True]}


SWEEPS = {"rabi": rabi, "detuning": detuning, "lengths": lengths}


@pytest.mark.parametrize("window", [(0.0, 300.0), (None, None), (-10.0, None), (None, 120.0)])
@pytest.mark.parametrize("iq", [False, True, ("drive",)])
@pytest.mark.parametrize("name", list(SWEEPS))
def test_every_row_is_its_points_render_bit_for_bit(name, iq, window):
    grid = fresh_grid()
    build, axes = SWEEPS[name](grid)
    # Codes need every complex channel split: iq=True, or the one complex
    # channel of the length sweep named.
    codes = iq is True or (iq is not False and name == "lengths")
    result = wa.sweep(build, axes, grid, *window, granularity=8, min_length=64, iq=iq,
                      codes=codes)
    shape = tuple(len(v) for v in axes.values())
    assert result.shape == shape and result.samples % 8 == 0 and result.samples >= 64
    for index in np.ndindex(*shape):
        point = result.point(index)
        start, waves = wa.render_channels(build(**point), grid, result.start, result.stop,
                                          granularity=8, min_length=64, iq=result.split)
        assert start == result.start
        assert list(waves) == list(result.waves)
        for output, wave in waves.items():
            row = result.waves[output][index]
            if row.dtype != wave.dtype:  # complex at another point: as complex_output gives it
                assert row.dtype == np.complex64 and wave.dtype == np.float32
                wave = wave.astype(np.complex64)
            assert row.tobytes() == wave.tobytes(), (point, output)
            if codes:
                assert result.codes[output][index].tobytes() == wa.to_int(wave).tobytes()


def test_without_a_window_the_sweep_takes_the_one_that_holds_every_point():
    grid = fresh_grid()
    build, axes = lengths(grid)
    result = wa.sweep(build, axes, grid, granularity=1)
    windows = [wa.render_channels(build(**result.point(i)), grid, granularity=1)
               for i in range(6)]
    firsts = [round(grid.to_grid(s)) for s, _ in windows]
    lasts = [round(grid.to_grid(s)) + len(w["flux"]) for s, w in windows]
    assert round(grid.to_grid(result.start)) == min(firsts)
    assert round(grid.to_grid(result.stop)) == max(lasts)


def test_each_distinct_envelope_is_rendered_once_through_one_cache(monkeypatch):
    """Nine amplitudes of one pulse: nine drive renders and one readout
    render (the readout is the same object at every point, or an equal one
    built again), and the cache holds what a per-point loop leaves."""
    calls = []
    real = wm.decode_envelope
    monkeypatch.setattr(_render.wm, "decode_envelope", lambda *a: calls.append(a[0]) or real(*a))
    grid = fresh_grid()
    build, axes = rabi(grid)
    wa.sweep(build, axes, grid, 0.0, 300.0, iq=True)
    assert len(calls) == 9 + 1
    calls.clear()
    grid = fresh_grid()
    build, axes = detuning(grid)
    wa.sweep(build, axes, grid, 0.0, 300.0, iq=True)
    assert len(calls) == 4 + 1
    loop = fresh_grid()
    for df in axes["df"]:
        wa.render_channels(build(df), loop, 0.0, 300.0)
    assert sorted(repr(grid.cache).splitlines()) == sorted(repr(loop.cache).splitlines())


def test_equal_graphs_share_a_render_and_different_ones_do_not():
    grid = fresh_grid()
    a = wm.mix(wm.Gaussian(30.0, 6.0, 0.5), 0.01, 0.2, True)
    same = wm.deserialization(wm.serialization(a))
    other = wm.mix(wm.Gaussian(30.0, 6.0, 0.5), 0.01, 0.2 + 1e-15, True)
    envs = {0: a, 1: same, 2: other, 3: a}
    result = wa.sweep(lambda k: {"c": envs[k]}, {"k": [0, 1, 2, 3]}, grid, 0.0, 100.0)
    audits = _sweep._audit_points([{"c": e} for e in envs.values()], [{}] * 4, grid, False)
    groups = _sweep._distinct(list(envs.values()), [row[0] for row in audits])
    assert [rows for _, rows, _ in groups] == [[0, 1, 3], [2]]
    rows = result.waves["c"]
    assert rows[0].tobytes() == rows[1].tobytes() == rows[3].tobytes()


def test_batches_of_points_give_the_rows_of_the_whole_sweep():
    """render_rows is the per-point work: slices of the points rendered apart
    and stacked give the sweep's arrays (a batch executor's contract)."""
    grid = fresh_grid()
    build, axes = detuning(grid)
    whole = wa.sweep(build, axes, grid, 0.0, 300.0, iq=True, codes=True)
    points = [build(df) for df in axes["df"]]
    audits = _sweep._audit_points(points, [{}] * 4, grid, False)
    layout = _sweep._Layout(["drive", "readout"], set(whole.split), {"drive", "readout"},
                            round(grid.to_grid(whole.start)), whole.samples)
    parts = [_sweep.render_rows(points[a:b], audits[a:b], grid, layout, codes=(32767.0, 16))
             for a, b in ((0, 1), (1, 4))]
    for output, array in whole.waves.items():
        assert np.concatenate([p.waves[output] for p in parts]).tobytes() == array.tobytes()
    for output, array in whole.codes.items():
        assert np.concatenate([p.codes[output][0] for p in parts]).tobytes() == array.tobytes()


def test_codes_clip_or_raise_naming_the_point():
    grid = fresh_grid()
    pulse = wm.Rect(0.0, 10.0, 1.0)
    build = lambda amp: {"flux": pulse * amp}  # noqa: E731
    result = wa.sweep(build, {"amp": [0.5, 1.2, -1.5]}, grid, 0.0, 10.0, granularity=1,
                      codes=True, clip="clip", full_scale=1.0)
    assert result.clipped == {"flux": 2 * 10}
    assert result.codes["flux"][1].max() == 32767 and result.codes["flux"][2].min() == -32768
    with pytest.raises(ValueError) as e:
        wa.sweep(build, {"amp": [0.5, 1.2]}, grid, 0.0, 10.0, granularity=1, codes=True)
    assert str(e.value) == (
        "point 1 (amp=1.2), output 'flux': sample 0 at t = 0 ns is 1.2 (1.2 of full scale 1): "
        "its code 39320 is outside the int16 range [-32768, 32767] (10 samples of the output "
        "out of range). Lower the amplitude or raise full_scale, or pass clip=\"clip\".")


def test_a_second_axis_makes_a_grid_of_points_in_row_major_order():
    grid = fresh_grid()
    build = lambda a, t: {"c": wm.Rect(grid.to_grid(t), 10.0, a)}  # noqa: E731
    result = wa.sweep(build, {"a": [0.1, 0.2], "t": np.array([0.0, 5.0, 10.0])}, grid, 0.0,
                      20.0, granularity=1)
    assert result.shape == (2, 3) and result.waves["c"].shape == (2, 3, 48)
    assert result.point(4) == result.point((1, 1)) == {"a": 0.2, "t": 5.0}
    assert type(result.point(0)["t"]) is float


@pytest.mark.parametrize("call, error, message", [
    (lambda b: wa.sweep(b, {"amp": [[0.1, 0.2]]}, GRID, 0.0, 10.0), ValueError,
     "axis 'amp' must be one-dimensional, not of shape (1, 2)"),
    (lambda b: wa.sweep(b, {}, GRID, 0.0, 10.0), ValueError,
     "axes must map at least one parameter name to its values"),
    (lambda b: wa.sweep(lambda amp: {"c": wm.Rect(0.0, 1.0, amp)} if amp < 0.5 else
                        {"d": wm.Rect(0.0, 1.0, amp)}, {"amp": [0.1, 0.7]}, GRID, 0.0, 10.0),
     ValueError, "point 1 (amp=0.7) has the channels ['d'], point 0 has ['c']: every point "
     "needs the same channels, in the same order"),
    (lambda b: wa.sweep(lambda amp: wm.Rect(0.0, 1.0, amp), {"amp": [0.1]}, GRID), TypeError,
     "point 0 (amp=0.1): build returned a Rect, not a mapping of channel names to envelopes"),
    (lambda b: wa.sweep(lambda amp: {"c": wm.mix(wm.Rect(0.0, 1.0, amp), 0.1, 0.0, True)},
                        {"amp": [0.1]}, GRID, 0.0, 10.0, codes=True), ValueError,
     "codes of the complex channel 'c' need I and Q: pass iq=True (or name it in iq)"),
    (lambda b: wa.sweep(b, {"amp": [0.1, math.nan, 0.3]}, GRID, 0.0, 10.0), ValueError,
     "point 1 (amp=nan), channel 'c', term 0: the factor of RealEnvProd is nan; amplitudes "
     "must be finite numbers"),
    (lambda b: wa.sweep(lambda w: {"c": wm.Gaussian(0.0, w, 1.0)}, {"w": [1.0, 0.0]}, GRID),
     ValueError, "point 1 (w=0.0), channel 'c', term 0: w of Gaussian is 0 samples; widths "
     "must be positive (a width of 0 renders NaN samples)"),
    (lambda b: wa.sweep(lambda df: {"c": wm.mix(wm.Rect(0.0, 1.0, 1.0), df, 0.0, True)},
                        {"df": [1e8]}, GRID, 0.0, 10.0), ValueError,
     "point 0 (df=100000000.0), channel 'c', term 0: the carrier frequency 1e+08 cycles per "
     "sample (df 1e+08 of its mix) is at or beyond the Nyquist frequency 0.5 cycles per sample "
     "(1.2 GHz at 2.4 GS/s), so it would alias. It looks like a frequency in Hz: 1e8 Hz is 0.1 "
     "cycles per ns; give it as grid.frequency(0.1). Pass allow_aliasing=True to render it "
     "anyway."),
    (lambda b: wa.sweep(lambda k: {"c": np.zeros(4)}, {"k": [0]}, GRID), TypeError,
     "point 0 (k=0), channel 'c' is not a wavemint envelope but a numpy.ndarray (samples "
     "become an envelope with wavemint.Custom(start, dt, samples))"),
    (lambda b: wa.sweep(b, {"amp": [0.1]}, GRID, 0.0, 10.0, granularity=0), ValueError,
     "granularity must be at least 1, not 0"),
    (lambda b: wa.sweep(b, {"amp": [0.1]}, GRID, 0.0, 10.0, codes=True, bits=40), ValueError,
     "bits must be from 2 to 32, not 40"),
    (lambda b: wa.sweep(b, {"amp": [0.1]}, GRID, 10.0, 0.0), ValueError,
     "stop (0.0) lies before start (10.0)"),
])
def test_sweep_refuses(call, error, message):
    build = lambda amp: {"c": wm.Rect(0.0, 1.0, 1.0) * amp}  # noqa: E731
    with pytest.raises(error) as e:
        call(build)
    assert str(e.value) == message


def test_a_sweep_with_aliasing_asked_for_renders_as_its_points_do():
    grid = fresh_grid()
    build = lambda df: {"c": wm.mix(wm.Rect(2.0, 10.0, 1.0), df, 0.0, True)}  # noqa: E731
    result = wa.sweep(build, {"df": [0.3, 0.7]}, grid, 0.0, 10.0, allow_aliasing=True)
    _, waves = wa.render_channels(build(0.7), grid, 0.0, 10.0, allow_aliasing=True)
    assert result.waves["c"][1].tobytes() == waves["c"].tobytes()
