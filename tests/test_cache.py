"""WaveCache: construction checks, resolution, repr and how renderings share entries."""
import gc

import numpy as np
import pytest

import wavemint as wm


@pytest.mark.parametrize("res", [1e-5, 1.5e-5, 0.5, 1.0, 3.25, 1e6])
def test_resolution_round_trips(res):
    assert wm.WaveCache(res).resolution() == res
    assert wm.WaveCache(resolution=res).resolution() == res


@pytest.mark.parametrize("res, message", [
    (0.0, "WaveCache resolution must be positive."),
    (-0.0, "WaveCache resolution must be positive."),
    (-1.0, "WaveCache resolution must be positive."),
    (-float("inf"), "WaveCache resolution must be positive."),
    (9.9e-6, "WaveCache resolution is too small."),
    (1e-300, "WaveCache resolution is too small."),
])
def test_invalid_resolution(res, message):
    with pytest.raises(ValueError) as exc:
        wm.WaveCache(res)
    assert str(exc.value) == message


@pytest.mark.parametrize("res, words", [
    (float("nan"), "finite"),
    (float("inf"), "finite"),
    (1e300, "too large"),
    (1e14, "too large"),
])
def test_meaningless_resolution_is_refused(res, words):
    with pytest.raises(ValueError, match=words):
        wm.WaveCache(res)


def test_resolution_requires_a_number():
    with pytest.raises(TypeError):
        wm.WaveCache(None)
    with pytest.raises(TypeError):
        wm.WaveCache()


def test_resolution_is_a_method_not_a_property():
    assert callable(wm.WaveCache.resolution)


@pytest.mark.parametrize("res, shown", [(0.5, "0.5"), (1.0, "1"), (1e-5, "1e-05"),
                                        (123456789.0, "1.23457e+08"), (0.1234567, "0.123457")])
def test_repr_of_empty_cache(res, shown):
    assert repr(wm.WaveCache(res)) == (
        f"resolution: {shown}\n\nreal_cache:\n\ncomplex_cache:\n")
    assert str(wm.WaveCache(res)) == repr(wm.WaveCache(res))


def test_repr_after_renders_shows_names_phases_and_keys():
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(wm.Rect(2.3, 4.0, 0.5), wc)
    wm.decode_envelope(wm.Rect(-0.7, 4.0, 0.5), wc)
    text = repr(wc)
    head = "resolution: 1\n\nreal_cache:\n  Rect:\n"
    assert text.startswith(head)
    assert text.endswith("\ncomplex_cache:\n")
    phases = text[len(head):-len("\ncomplex_cache:\n")]
    blocks = {"    30000:\n      [400000 ]\n", "    -70000:\n      [400000 ]\n"}
    assert phases in {"".join(b) for b in (sorted(blocks), sorted(blocks, reverse=True))}


def test_real_and_complex_renderings_are_kept_apart(cache_entries):
    wc = wm.WaveCache(1.0)
    g = wm.Gaussian(5.0, 1.0, 1.0)
    wm.decode_envelope(g, wc)
    wm.decode_envelope(g * 1j, wc)  # a complex product renders its operand as complex
    entries = cache_entries(wc)
    assert entries["real"] == {"Gaussian": {0: [(100000,)]}}
    assert entries["complex"] == {"Gaussian": {0: [(100000,)]}}
    _, real = wm.decode_envelope(g, wc)
    _, cplx = wm.decode_envelope(g * 1j, wc)
    np.testing.assert_array_equal(cplx, 1j * real.astype(np.complex64))


def test_whole_steps_apart_share_an_entry(cache_entries):
    wc = wm.WaveCache(1.0)
    t1, a1 = wm.decode_envelope(wm.Rect(2.3, 4.0, 0.5), wc)
    t2, a2 = wm.decode_envelope(wm.Rect(7.3, 4.0, 1.0), wc)
    assert cache_entries(wc)["real"] == {"Rect": {30000: [(400000,)]}}
    assert (t1, t2) == (2.0, 7.0)
    np.testing.assert_array_equal(a2, 2 * a1)


@pytest.mark.parametrize("start, phase, grid_start", [
    (0.3, 30000, 0.0), (-0.7, -70000, 0.0), (2.3, 30000, 2.0), (-2.3, -30000, -2.0),
    (-3.0, 0, -3.0), (0.0, 0, 0.0), (1e-6, 0, 0.0), (-4e-6, 0, 0.0), (6e-6, 1, 0.0),
])
def test_grid_phase_and_start(start, phase, grid_start, cache_entries):
    wc = wm.WaveCache(1.0)
    t, _ = wm.decode_envelope(wm.Rect(start, 1.0, 1.0), wc)
    assert t == grid_start
    assert cache_entries(wc)["real"] == {"Rect": {phase: [(100000,)]}}


def test_positive_and_negative_starts_use_different_entries(cache_entries):
    wc = wm.WaveCache(1.0)
    t1, a1 = wm.decode_envelope(wm.Rect(0.3, 2.0, 1.0), wc)
    t2, a2 = wm.decode_envelope(wm.Rect(-0.7, 2.0, 1.0), wc)
    assert t1 == t2 == 0.0
    assert cache_entries(wc)["real"]["Rect"].keys() == {30000, -70000}
    # 0.3: sample 0 is the grid point before the start; -0.7: the first after it
    np.testing.assert_array_equal(a1, [0, 1, 1, 0])
    np.testing.assert_array_equal(a2, [1, 1, 0, 0])


def test_params_within_half_a_quantum_share_an_entry(cache_entries):
    wc = wm.WaveCache(0.25)
    widths = [1.0, 1.0 + 4e-6, 1.0 + 6e-6]
    # centred at 3w, so that every one starts at time 0 (grid phase 0)
    (_, a1), (_, a2), (_, a3) = (wm.decode_envelope(wm.Gaussian(3 * w, w, 1.0), wc)
                                 for w in widths)
    assert sorted(cache_entries(wc)["real"]["Gaussian"][0]) == [(100000,), (100001,)]
    np.testing.assert_array_equal(a1, a2)
    assert not np.array_equal(a1, a3)


@pytest.mark.parametrize("order, count", [((3e-5, 2.6e-5), 4), ((2.6e-5, 3e-5), 3)])
def test_first_rendering_fixes_the_samples_of_a_key(order, count):
    # both lengths quantize to 3 quanta, but on a grid of 2e-5 they would
    # render 4 and 3 samples: the first one rendered decides for both
    wc = wm.WaveCache(2e-5)
    _, a1 = wm.decode_envelope(wm.Rect(0.0, order[0], 1.0), wc)
    _, a2 = wm.decode_envelope(wm.Rect(4e-5, order[1], 0.5), wc)
    assert len(a1) == len(a2) == count
    np.testing.assert_array_equal(a2, 0.5 * a1)


def test_same_key_different_class_names_are_separate(cache_entries):
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(wm.Rect(0.0, 2.0, 1.0), wc)
    _, tri = wm.decode_envelope(wm.Triangle(0.0, 2.0, 1.0, False), wc)
    _, gau = wm.decode_envelope(wm.Gaussian(0.0, 2.0, 1.0), wc)
    entries = cache_entries(wc)["real"]
    assert entries == {"Rect": {0: [(200000,)]}, "Triangle": {0: [(200000, 0)]},
                       "Gaussian": {0: [(200000,)]}}
    assert tri[1] == 0.5 and gau[6] == 1.0


def test_many_keys_in_one_table(cache_entries):
    wc = wm.WaveCache(1.0)
    lengths = [1.0 + i for i in range(40)]
    for tlen in lengths:
        wm.decode_envelope(wm.Rect(0.0, tlen, 1.0), wc)
    for tlen in lengths:  # found again, not added twice
        _, a = wm.decode_envelope(wm.Rect(3.0, tlen, 1.0), wc)
        assert a.sum() == tlen
    keys = cache_entries(wc)["real"]["Rect"][0]
    assert sorted(keys) == [(round(t * 1e5),) for t in lengths]


def test_finest_resolution(cache_entries):
    wc = wm.WaveCache(1e-5)
    t, a = wm.decode_envelope(wm.Rect(3.3e-4, 5e-5, 1.0), wc)
    assert t == pytest.approx(3.3e-4, abs=1e-15)
    assert a.tolist() == [1, 1, 1, 1, 1, 0, 0]
    assert cache_entries(wc)["real"] == {"Rect": {0: [(5,)]}}


def test_resolution_not_a_whole_number_of_quanta(cache_entries):
    wc = wm.WaveCache(1.5e-5)  # grid arithmetic counts 2 quanta per step
    t, a = wm.decode_envelope(wm.Rect(3e-5, 3e-5, 1.0), wc)
    assert t == 1.5e-5
    assert cache_entries(wc)["real"] == {"Rect": {1: [(3,)]}}
    assert len(a) == 4


def test_cache_outlives_envelopes():
    wc = wm.WaveCache(1.0)
    wm.decode_envelope(wm.Gaussian(0.0, 2.0, 1.0), wc)
    gc.collect()
    assert "[200000 ]" in repr(wc)
    _, a = wm.decode_envelope(wm.Gaussian(10.0, 2.0, 2.0), wc)
    assert a.max() == 2.0


# The DRAG carrier and a mix's phasors are the same numbers for the same
# frequency and length, and a cache computes them once for all its entries:
# what was rendered before must never change the bits of what follows.
@pytest.mark.parametrize("first", [
    lambda df: wm.mix(wm.Rect(0, 40, 1.0), df, 0.0, True),           # a mix's table first
    lambda df: wm.GaussianDRAG(100, 6.5, 0.7, 0.2, df, 0.3),          # another DRAG first
    lambda df: wm.CosineDRAG(200, 39.0, 1.0, 0.1, df, 0.0),
    lambda df: wm.mix(wm.GaussianDRAG(7, 6.6, 1.0, 0.0, -df, 0.0), df, 1.0, False),
])
@pytest.mark.parametrize("df", [0.013, -0.25, 1e-9])
def test_shared_phasor_tables_do_not_change_samples(first, df):
    pulses = [wm.GaussianDRAG(3 * w, w, 1.0, 0.3, df, 0.2) for w in (6.5, 6.6, 6.7)]
    pulses.append(wm.CosineDRAG(20.0, 39.0, 0.5, 0.4, df, 1.0))
    pulses.append(wm.mix(wm.Gaussian(20, 6.5, 1.0), df, 0.5, True))
    warm = wm.WaveCache(1.0)
    wm.decode_envelope(first(df), warm)
    for p in pulses:
        t_fresh, fresh = wm.decode_envelope(p, wm.WaveCache(1.0))
        t_warm, again = wm.decode_envelope(p, warm)
        assert t_fresh == t_warm
        assert fresh.tobytes() == again.tobytes()


def test_drag_of_no_samples_renders_empty():
    # A negative width of -2/6 steps gives a pulse of zero samples.
    for env in (wm.GaussianDRAG(0, -1 / 3, 1, 0.2, 0.1, 0),
                wm.mix(wm.GaussianDRAG(0, -1 / 3, 1, 0.2, 0.1, 0), 0.1, 0.0, True)):
        start, samples = wm.decode_envelope(env, wm.WaveCache(1.0))
        assert samples.dtype == np.complex64 and samples.size == 0
