"""wavemint_awg.concatenate: segments one after another, their carriers
restarting at each segment or running on, each rule against per-segment
renders."""
import numpy as np
import pytest

import wavemint as wm
import wavemint_awg as wa

SAMPLE = wa.Grid(2.4e9, "ns", grid_unit="sample")   # resolution 1: exact arithmetic
NS = wa.Grid(2.5e9, "ns")                            # resolution 0.4: rounding


def drag(grid, t0=40.0, df=0.0):
    return wm.GaussianDRAG(grid.to_grid(t0), grid.duration(8.0), 0.8, grid.to_grid(0.3),
                           grid.frequency(df), 0.2)


def segment(grid, k, dynamical, df=0.0):
    """Two DRAG pulses mixed to an IF that depends on k (mix after align, so
    both flags refer to absolute time before the helper)."""
    times = grid.to_grid(np.array([0.0, 60.0]))
    return wm.mix(wm.align(drag(grid, df=df), times), grid.frequency(0.1 + 0.013 * k), 0.3,
                  dynamical)


def slot(env, grid, k, period):
    """Samples of env over segment k's slot (start at k * period)."""
    n = round(grid.to_grid(period) / grid.resolution)
    start = k * n * grid.resolution
    return wm.decode_envelope(env, grid.cache, start, start + n * grid.resolution)[1]


def absolute(grid, k, dynamical, period, df=0.0):
    """Segment k built at its slot with every carrier in absolute time: the
    continuous rule's meaning."""
    t = k * grid.to_grid(period)
    times = grid.to_grid(np.array([0.0, 60.0])) + t
    pulse = drag(grid, df=df) >> t
    return wm.mix(wm.align(pulse, times - t), grid.frequency(0.1 + 0.013 * k), 0.3, True)


@pytest.mark.parametrize("dynamical", [True, False])
def test_restart_renders_each_segment_as_it_renders_alone(dynamical):
    segments = [segment(SAMPLE, k, dynamical) for k in range(4)]
    whole = wa.concatenate(segments, SAMPLE, 200.0, carrier="restart")
    for k, seg in enumerate(segments):
        alone = wm.decode_envelope(seg, SAMPLE.cache, 0.0, 480.0)[1]
        assert slot(whole, SAMPLE, k, 200.0).tobytes() == alone.tobytes(), k


@pytest.mark.parametrize("dynamical", [True, False])
def test_continuous_runs_every_carrier_on_from_time_zero(dynamical):
    segments = [segment(SAMPLE, k, dynamical) for k in range(4)]
    whole = wa.concatenate(segments, SAMPLE, 200.0, carrier="continuous")
    for k in range(4):
        expected = wm.decode_envelope(absolute(SAMPLE, k, dynamical, 200.0), SAMPLE.cache,
                                      k * 480.0, (k + 1) * 480.0)[1]
        assert slot(whole, SAMPLE, k, 200.0).tobytes() == expected.tobytes(), k


@pytest.mark.parametrize("dynamical", [True, False])
def test_without_the_helper_moving_a_point_moves_its_carrier(dynamical):
    """What the rules are for: a point's pulses aligned at their times in
    the sequence and then mixed (the fast way to put points one after
    another) have their carrier in absolute time, for either flag, so the
    point no longer renders as it does alone; restart renders it so."""
    times = SAMPLE.to_grid(np.array([0.0, 60.0]))
    mixed = lambda t: wm.mix(wm.align(drag(SAMPLE), times + t), 0.05, 0.3, dynamical)  # noqa
    alone = wm.decode_envelope(mixed(0.0), SAMPLE.cache, 0.0, 480.0)[1]
    naive = wm.decode_envelope(mixed(490.0), SAMPLE.cache, 490.0, 970.0)[1]
    assert np.abs(naive - alone).max() > 0.5
    helped = wa.concatenate([mixed(0.0), mixed(0.0)], SAMPLE, 200.0, carrier="restart")
    assert slot(helped, SAMPLE, 1, 200.0).tobytes() == alone.tobytes()


@pytest.mark.parametrize("carrier", ["restart", "continuous"])
def test_other_carriers_agree_to_float32_rounding(carrier):
    """The DRAG shapes' own df, mixes below a shift of the segment, and a grid
    step of 0.4 ns: their phases are moved by 2 pi df T, which agrees with
    the per-segment render to float32 rounding."""
    for grid, build in ((SAMPLE, lambda k: segment(SAMPLE, k, True, df=0.05)),
                        (SAMPLE, lambda k: wm.mix(drag(SAMPLE), 0.02 * (k + 1), 0.1, True)
                         >> 3.0),
                        (NS, lambda k: segment(NS, k, k % 2 == 0))):
        segments = [build(k) for k in range(3)]
        whole = wa.concatenate(segments, grid, 200.0, carrier=carrier)
        n = round(grid.to_grid(200.0) / grid.resolution)
        for k, seg in enumerate(segments):
            got = slot(whole, grid, k, 200.0)
            expected = wm.decode_envelope(seg, grid.cache, 0.0, n * grid.resolution)[1]
            if carrier == "continuous":
                expected = _absolute_reference(seg, grid, k * n * grid.resolution, n)
            assert np.abs(got - expected).max() < 2e-6, (k, carrier)


def _absolute_reference(seg, grid, t, n):
    """Samples of seg at time t with every carrier in absolute time: its own
    render times the carriers' advance exp(-2 pi i df t), df the carrier
    frequency of its pulses (the df of its mix plus that of its DRAG shape;
    all its pulses have the same)."""
    from wavemint_inspect import read_graph

    graph = read_graph(wm.serialization(seg))
    first = {}
    for i in range(len(graph)):
        first.setdefault(graph.class_of(i), float(graph.params(i).get("df", 0.0)))
    df = first.get("MixExp", 0.0) + first.get("GaussianDRAG", 0.0)
    alone = wm.decode_envelope(seg, grid.cache, 0.0, n * grid.resolution)[1]
    return alone * np.exp(-2j * np.pi * df * t)


def test_channels_lengths_and_start():
    """Segments as channel mappings, a channel missing from a segment (idle
    there), a length per segment and a start: each channel's slot is its
    segment's own render."""
    g = SAMPLE
    a = {"drive": segment(g, 0, True), "flux": wm.Rect(g.to_grid(10.0), g.duration(50.0), 0.3)}
    b = {"drive": segment(g, 1, False)}
    c = {"flux": wm.Rect(g.to_grid(5.0), g.duration(20.0), -0.2), "drive": segment(g, 2, True)}
    out = wa.concatenate([a, b, c], g, [150.0, 125.0, 200.0], carrier="restart", start=50.0)
    assert list(out) == ["drive", "flux"]
    starts = [120, 120 + 360, 120 + 360 + 300]
    for seg, k0, length in zip([a, b, c], starts, [360, 300, 480]):
        for name in out:
            got = wm.decode_envelope(out[name], g.cache, float(k0), float(k0 + length))[1]
            if name in seg:
                # Equal values: a segment that is not a sum may render a
                # zero as -0.0 alone, where the sum of segments adds +0.0.
                alone = wm.decode_envelope(seg[name], g.cache, 0.0, float(length))[1]
                assert np.array_equal(got, alone), (k0, name)
            else:
                assert not got.any()


@pytest.mark.parametrize("args, kwargs, error, message", [
    (([], SAMPLE, 10.0), {"carrier": "reset"}, ValueError,
     "carrier must be 'restart' or 'continuous' (there is no default: moving a segment moves "
     "its carriers), not 'reset'"),
    (([wm.Rect(0.0, 1.0, 1.0)], SAMPLE, 10.1), {"carrier": "restart"}, ValueError,
     "a length 10.1 ns is not a whole number of samples (of 0.416666666667 ns): a segment "
     "moved by a fraction of a sample renders other samples"),
    (([wm.Rect(0.0, 1.0, 1.0)], SAMPLE, 10.0), {"carrier": "restart", "start": 0.1}, ValueError,
     "start 0.1 ns is not a whole number of samples (of 0.416666666667 ns): a segment moved by "
     "a fraction of a sample renders other samples"),
    (([wm.Rect(0.0, 1.0, 1.0)], SAMPLE, -5.0), {"carrier": "restart"}, ValueError,
     "a length cannot be negative, not -5.0"),
    (([wm.Rect(0.0, 1.0, 1.0)] * 2, SAMPLE, [5.0]), {"carrier": "restart"}, ValueError,
     "1 lengths for 2 segments: give one length for all, or one per segment"),
    (([np.zeros(3)], SAMPLE, 5.0), {"carrier": "restart"}, TypeError,
     "segment 0 is a ndarray, not an envelope or a mapping of channel names to envelopes"),
    (([{"drive": [0.0]}], SAMPLE, 5.0), {"carrier": "restart"}, TypeError,
     "segment 0, channel 'drive' is a list, not a wavemint envelope"),
])
def test_concatenate_refuses(args, kwargs, error, message):
    with pytest.raises(error) as e:
        wa.concatenate(*args, **kwargs)
    assert str(e.value) == message


def test_the_carrier_rule_has_no_default():
    with pytest.raises(TypeError, match="carrier"):
        wa.concatenate([wm.Rect(0.0, 1.0, 1.0)], SAMPLE, 5.0)  # type: ignore[call-overload]
