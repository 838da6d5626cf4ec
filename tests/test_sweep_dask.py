"""wavemint_awg.sweep with a Dask client: the points rendered and converted on
the workers give the sweep without a client bit for bit (arrays, counts,
messages), also where one cache decides which of two quantum-close pulses
sets the samples; and the cases it cannot reproduce are refused.

One LocalCluster of two worker processes serves the whole module."""
import time

import numpy as np
import pytest
import wavemint as wm
import wavemint_awg as wa
from helpers import run_child
from test_awg_sweep import SWEEPS, fresh_grid

wd = pytest.importorskip("wavemint_dask")
pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def client():
    with wd.cluster(n_workers=2) as c:
        yield c


def assert_same_sweep(got, expected):
    assert (got.start, got.stop, got.samples, got.axes, got.split) == (
        expected.start, expected.stop, expected.samples, expected.axes, expected.split)
    assert list(got.waves) == list(expected.waves) and list(got.codes) == list(expected.codes)
    for name, array in expected.waves.items():
        assert got.waves[name].dtype == array.dtype and got.waves[name].shape == array.shape
        assert got.waves[name].tobytes() == array.tobytes(), name
    for name, array in expected.codes.items():
        assert got.codes[name].dtype == array.dtype and got.codes[name].shape == array.shape
        assert got.codes[name].tobytes() == array.tobytes(), name
    assert got.clipped == expected.clipped


def close_widths(grid):
    """Pulses whose widths (and so cache keys) lie within one quantum of each
    other, in an order where a later point's pulse is rendered after an
    earlier, different one of the same key: real pulses, and complex ones
    (a mix) whose phasor table also comes from the cache."""
    def build(w, amp):
        return {"x": wm.Gaussian(grid.to_grid(10.0), w, amp),
                "y": wm.mix(wm.Gaussian(grid.to_grid(30.0), 8.0 - w / 1000, amp),
                            grid.frequency(0.01), 0.0, True)}
    widths = [4.0 + k * 3e-6 for k in range(8)]
    return build, {"w": widths[::-1] + widths, "amp": [1.0, -0.5]}


CASES = {**SWEEPS, "close_widths": close_widths}


def pair(case, client, **options):
    """The sweep of `case` without and with the client, each on a new grid."""
    out = []
    for c in (None, client):
        grid = fresh_grid()
        build, axes = CASES[case](grid)
        out.append(wa.sweep(build, axes, grid, client=c, **options))
    return out


@pytest.mark.parametrize("options", [
    dict(),
    dict(iq=True, codes=True, clip="clip", full_scale=0.5),
    dict(iq=True, waves=False, codes=True, bits=12, clip="clip", full_scale=0.3),
    dict(granularity=7, min_length=500, iq=["drive"]),
    dict(start=-10.0, stop=90.0, granularity=1, iq=True, codes=True, bits=8, clip="clip"),
], ids=["floats", "iq_codes_clipped", "codes_only", "granularity", "window_int8"])
@pytest.mark.parametrize("case", list(CASES))
def test_client_sweep_equals_the_local_sweep_bit_for_bit(client, case, options):
    if case == "close_widths" and "iq" in options and options["iq"] is not True:
        options = {**options, "iq": True}  # its complex channel is "y"
    local, remote = pair(case, client, **options)
    assert_same_sweep(remote, local)


def test_quantum_close_pulses_take_the_samples_one_cache_gives(client):
    """The case the priming exists for: rows differ from renders with a cache
    of their own, and the client sweep still equals the local one."""
    local, remote = pair("close_widths", client)
    assert_same_sweep(remote, local)
    grid = fresh_grid()
    build, _ = close_widths(grid)
    differ = set()
    for i in range(local.waves["x"].size // local.samples):
        chans = build(**local.point(i))
        for name, env in chans.items():
            own = wa.render_window(env, wm.WaveCache(grid.resolution), local.start,
                                   local.samples)[1]
            if local.waves[name].reshape(-1, local.samples)[i].tobytes() != own.tobytes():
                differ.add(name)
    assert "y" in differ


def test_renderings_planned_as_one_term_each_prime_the_same(client, monkeypatch):
    """Where `+` would not join the renderings term by term, the plan takes
    each as one term of a sum: the same rows."""
    from wavemint_awg import _sweep
    joined = _sweep._sum_of
    monkeypatch.setattr(_sweep, "_sum_of", lambda envs, data: (joined(envs, data)[0],
                                                                [0] * len(envs)))
    local, remote = pair("close_widths", client, iq=True)
    assert_same_sweep(remote, local)


def test_a_clipped_code_is_refused_with_the_local_message(client):
    messages = []
    for c in (None, client):
        grid = fresh_grid()
        build, axes = SWEEPS["rabi"](grid)
        with pytest.raises(ValueError) as e:
            wa.sweep(build, axes, grid, iq=True, codes=True, full_scale=0.5, client=c)
        messages.append(str(e.value))
    assert messages[0] == messages[1] and "out of range" in messages[0]


def test_grid_cache_is_neither_used_nor_filled(client):
    grid = fresh_grid()
    build, axes = SWEEPS["detuning"](grid)
    unrelated = wm.Rect(grid.to_grid(1000.0), grid.duration(3.0), 1.0)
    wm.decode_envelope(unrelated, grid.cache)
    before = repr(grid.cache)
    remote = wa.sweep(build, axes, grid, iq=True, client=client)
    assert repr(grid.cache) == before
    assert_same_sweep(remote, wa.sweep(build, axes, fresh_grid(), iq=True))


def test_a_grid_cache_holding_an_entry_the_sweep_uses_is_refused(client):
    grid = fresh_grid()
    build, axes = SWEEPS["rabi"](grid)
    wa.render_channels(build(0.5), grid)
    with pytest.raises(ValueError, match="grid.cache already holds .* Sweep on a new Grid"):
        wa.sweep(build, axes, grid, client=client)


def test_a_rendering_far_beyond_the_window_is_refused(client):
    grid = fresh_grid()
    train = wm.align(wm.Gaussian(0.0, 4.0, 1.0), [float(t) for t in range(0, 60000, 50)])
    build = lambda amp: {"c": train * amp}  # noqa: E731
    local = wa.sweep(build, {"amp": [0.5, 1.0]}, fresh_grid(), 0.0, 100.0)
    assert local.samples == 240
    with pytest.raises(ValueError, match="point 0, channel 'c': .* beyond the window of 240"):
        wa.sweep(build, {"amp": [0.5, 1.0]}, grid, 0.0, 100.0, client=client)


@pytest.mark.parametrize("bad", [object(), "tcp://127.0.0.1:1"])
def test_a_client_that_is_not_a_dask_client_is_refused(bad):
    grid = fresh_grid()
    build, axes = SWEEPS["rabi"](grid)
    with pytest.raises(TypeError, match="client must be a distributed.Client, not "):
        wa.sweep(build, axes, grid, client=bad)


@pytest.mark.parametrize("fault, error", [
    (lambda amp: 1 / 0 if amp > 0 else {"c": wm.Rect(0.0, 5.0, amp)}, ZeroDivisionError),
    (lambda amp: [wm.Rect(0.0, 5.0, amp)] if amp > 0 else {"c": wm.Rect(0.0, 5.0, amp)},
     TypeError),
    (lambda amp: {"c": wm.Rect(0.0, 5.0, amp * float("nan") if amp > 0 else amp)},
     ValueError),
])
def test_a_point_whose_build_fails_raises_as_the_local_sweep(client, fault, error):
    messages = []
    for c in (None, client):
        with pytest.raises(error) as e:
            wa.sweep(fault, {"amp": [-1.0, 0.0, 1.0]}, fresh_grid(), client=c)
        messages.append(str(e.value))
    assert messages[0] == messages[1]


def test_awg_imports_and_sweeps_without_dask():
    out = run_child("""
        import sys
        sys.modules["dask"] = sys.modules["distributed"] = None
        import wavemint as wm, wavemint_awg as wa
        grid = wa.Grid(1e9, "ns")
        s = wa.sweep(lambda a: {"c": wm.Rect(0.0, 5.0, a)}, {"a": [0.5, 1.0]}, grid)
        print(s.waves["c"].shape)
        try:
            wa.sweep(lambda a: {"c": wm.Rect(0.0, 5.0, a)}, {"a": [0.5]}, grid, client=object())
        except ModuleNotFoundError as e:
            print(e)
    """)
    assert out.splitlines() == ["(2, 16)", "wavemint_dask needs dask[distributed]: "
                                           "pip install 'wavemint[dask]'"]


def test_a_cluster_without_workers_raises(monkeypatch):
    monkeypatch.setattr(wd, "_WORKER_GRACE", 0.5)
    with wd.cluster(n_workers=1) as c:
        c.cluster.scale(0)
        deadline = time.monotonic() + 30
        while c.nthreads():
            assert time.monotonic() < deadline, "the worker did not leave in time"
            time.sleep(0.05)
        grid = fresh_grid()
        build, axes = SWEEPS["rabi"](grid)
        with pytest.raises(RuntimeError, match="has no workers to render on"):
            wa.sweep(build, axes, grid, client=c)
