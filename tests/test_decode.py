"""decode_envelope: the returned arrays, time windows and the sample grid."""
import gc
import textwrap
import weakref

import numpy as np
import pytest

import wavemint as wm
from helpers import run_child

RECT = [0.0, 0.5, 0.5, 0.5, 0.5, 0.0]


@pytest.fixture
def rect():
    return wm.Rect(2.3, 4.0, 0.5)


def test_whole_rendering(rect, wc):
    t, a = wm.decode_envelope(rect, wc)
    assert type(t) is float and t == 2.0
    assert a.dtype == np.float32
    np.testing.assert_array_equal(a, RECT)


@pytest.mark.parametrize("start, end, t_expected, expected", [
    (2.0, 8.0, 2.0, RECT),
    (0.0, 10.0, 0.0, [0, 0] + RECT + [0, 0]),
    (3.0, 5.0, 3.0, [0.5, 0.5]),
    (2.0, 3.0, 2.0, [0.0]),
    (7.0, 8.0, 7.0, [0.0]),
    (-3.0, 3.0, -3.0, [0, 0, 0, 0, 0, 0]),
    (6.0, 12.0, 6.0, [0.5, 0, 0, 0, 0, 0]),
    (4.0, 4.0, 4.0, []),
    (4.0, 3.9, 4.0, []),
    (3.2, 5.0, 3.2, [0.5, 0.5]),      # off-grid start: returned as given, steps rounded
    (2.5, 5.0, 2.5, [0.5, 0.5]),  # half a step rounds away from zero
    (2.0, 5.4, 2.0, [0.0, 0.5, 0.5]),
    (2.0, 5.6, 2.0, [0.0, 0.5, 0.5, 0.5]),
    (2.0000004, 8.0000004, 2.0, RECT),  # start rounded to the quantum
])
def test_window(rect, wc, start, end, t_expected, expected):
    t, a = wm.decode_envelope(rect, wc, start, end)
    assert t == pytest.approx(t_expected, abs=1e-12)
    assert a.dtype == np.float32
    np.testing.assert_array_equal(a, np.array(expected, np.float32))


def test_window_keywords(rect, wc):
    t, a = wm.decode_envelope(env=rect, wc=wc, start=3.0, end=5.0)
    assert t == 3.0 and a.tolist() == [0.5, 0.5]


@pytest.mark.parametrize("start, end, message", [
    (8.0, 10.0, "Input start > env.end()!"),
    (7.6, 10.0, "Input start > env.end()!"),
    (0.0, 2.5, "Input end < env.start()!"),
    (-5.0, -1.0, "Input end < env.start()!"),
    (9.0, 1.0, "Input start > env.end()!"),  # both hold: the start is checked first
])
def test_window_outside_rendering(rect, wc, start, end, message):
    with pytest.raises(RuntimeError) as exc:
        wm.decode_envelope(rect, wc, start, end)
    assert str(exc.value) == message


@pytest.mark.parametrize("start, end", [(5.0, 3.0), (7.0, 2.0), (6.0, 4.5)])
def test_window_ending_before_it_starts(rect, wc, start, end):
    with pytest.raises(RuntimeError):
        wm.decode_envelope(rect, wc, start, end)


@pytest.mark.parametrize("start, end", [
    (float("nan"), 5.0), (0.0, float("nan")), (float("-inf"), 5.0), (0.0, float("inf")),
    (1e300, 2e300), (-1e300, 5.0),
])
def test_window_bounds_must_be_finite(rect, wc, start, end):
    with pytest.raises(RuntimeError):
        wm.decode_envelope(rect, wc, start, end)


def test_empty_rendering():
    wc = wm.WaveCache(1.0)
    env = wm.Rect(0.0, -2.0, 1.0)  # -2 steps: no sample at all
    t, a = wm.decode_envelope(env, wc)
    assert a.shape == (0,) and a.dtype == np.float32
    with pytest.raises(RuntimeError):
        wm.decode_envelope(env, wc, 0.0, 3.0)


@pytest.mark.parametrize("tlen, count", [(4.0, 6), (4.5, 7), (4.49, 6), (0.0, 2), (0.49, 2),
                                         (0.5, 3), (-1.0, 1), (-1.5, 1), (-2.5, 0)])
def test_sample_count_from_duration(tlen, count):
    _, a = wm.decode_envelope(wm.Rect(0.0, tlen, 1.0), wm.WaveCache(1.0))
    assert len(a) == count


@pytest.mark.parametrize("tlen", [-2.6, -10.0])
def test_negative_sample_count(tlen):
    with pytest.raises(ValueError):
        wm.decode_envelope(wm.Rect(0.0, tlen, 1.0), wm.WaveCache(1.0))


@pytest.mark.parametrize("res, tlen, count", [(0.5, 2.0, 6), (0.5, 2.25, 7), (0.25, 0.3, 3)])
def test_sample_count_other_resolutions(res, tlen, count):
    _, a = wm.decode_envelope(wm.Rect(0.0, tlen, 1.0), wm.WaveCache(res))
    assert len(a) == count


# --- the returned arrays ---------------------------------------------------------------

@pytest.mark.parametrize("env, dtype", [
    (wm.Rect(0.0, 3.0, 1.0), np.float32),
    (wm.Gaussian(0.0, 1.0, 1.0) * 2.0, np.float32),
    (wm.Gaussian(0.0, 1.0, 1.0) + wm.Rect(0.0, 3.0, 1.0), np.float32),
    (wm.GaussianDRAG(0.0, 1.0, 1.0, 0.0, 0.0, 0.0), np.complex64),
    (wm.Rect(0.0, 3.0, 1.0) * 1j, np.complex64),
    (wm.CosineDRAG(0.0, 2.0, 1.0, 0.1, 0.0, 0.0) + wm.Rect(0.0, 3.0, 1.0), np.complex64),
])
def test_array_layout(env, dtype, wc):
    for t, a in (wm.decode_envelope(env, wc), wm.decode_envelope(env, wc, -1.0, 6.0)):
        assert a.dtype == dtype and a.ndim == 1
        assert a.flags.c_contiguous and a.flags.writeable
        assert not a.flags.owndata
        assert type(a.base).__name__ == "PyCapsule"


def test_real_envelope_decodes_real_even_if_complex_is_possible(wc):
    g = wm.Gaussian(0.0, 1.0, 1.0)
    assert not g.is_complex()
    assert wm.decode_envelope(g, wc)[1].dtype == np.float32
    assert wm.decode_envelope(g * (1 + 0j), wc)[1].dtype == np.complex64


@pytest.mark.parametrize("make", [
    lambda: wm.Rect(2.3, 4.0, 0.5),
    lambda: wm.GaussianDRAG(0.0, 1.0, 1.0, 0.3, 0.1, 0.0),
    lambda: wm.Rect(2.3, 4.0, 0.5) + wm.Rect(0.0, 1.0, 1.0),
])
def test_array_outlives_envelope_and_cache(make):
    env, wc = make(), wm.WaveCache(1.0)
    _, expected = wm.decode_envelope(env, wm.WaveCache(1.0))
    expected = expected.copy()
    _, a = wm.decode_envelope(env, wc)
    view = a[1:]
    ref = weakref.ref(env)
    del env, wc, a
    gc.collect()
    assert ref() is None
    np.testing.assert_array_equal(view, expected[1:])
    view[:] = 7  # still writable memory of its own
    assert (view == 7).all()


def test_writing_into_result_does_not_reach_the_cache(rect, wc):
    _, a = wm.decode_envelope(rect, wc)
    a[:] = 42.0
    _, b = wm.decode_envelope(rect, wc)
    np.testing.assert_array_equal(b, RECT)
    _, c = wm.decode_envelope(wm.Rect(7.3, 4.0, 1.0), wc)  # same cache entry
    np.testing.assert_array_equal(c, 2 * np.array(RECT))


def test_writing_into_sum_result_does_not_reach_the_cache(wc):
    env = wm.Rect(0.0, 2.0, 1.0) + wm.Rect(1.0, 2.0, 1.0)
    _, a = wm.decode_envelope(env, wc)
    np.testing.assert_array_equal(a, [1, 2, 1, 0, 0])
    a[:] = -1
    _, b = wm.decode_envelope(env, wc)
    np.testing.assert_array_equal(b, [1, 2, 1, 0, 0])


def test_two_decodings_are_independent(wc):
    env = wm.GaussianDRAG(0.0, 1.0, 0.7, 0.2, 0.05, 0.3)
    _, a = wm.decode_envelope(env, wc)
    _, b = wm.decode_envelope(env, wc)
    assert not np.shares_memory(a, b)
    np.testing.assert_array_equal(a, b)


def test_cut_result_is_independent_of_uncut(rect, wc):
    _, a = wm.decode_envelope(rect, wc)
    _, b = wm.decode_envelope(rect, wc, 3.0, 5.0)
    b[:] = 9
    np.testing.assert_array_equal(a, RECT)


def test_cache_hit_reuses_the_samples(cache_entries):
    wc = wm.WaveCache(1.0)
    results = [wm.decode_envelope(wm.Rect(2.3 + k, 4.0, 0.5), wc) for k in range(5)]
    assert cache_entries(wc) == {"real": {"Rect": {30000: [(400000,)]}}, "complex": {}}
    for k, (t, a) in enumerate(results):
        assert t == 2.0 + k
        np.testing.assert_array_equal(a, RECT)


def test_complex_window_pads_with_complex_zeros(wc):
    env = wm.Rect(2.3, 4.0, 0.5) * 1j
    t, a = wm.decode_envelope(env, wc, 0.0, 10.0)
    assert t == 0.0 and a.dtype == np.complex64
    np.testing.assert_array_equal(a, 1j * np.array([0, 0] + RECT + [0, 0], np.float32))


def test_window_ending_before_a_distant_envelope_is_refused_without_padding():
    # The window lies 1e12 time units before the envelope: padding its front
    # first would need 2e12 samples before the window is found to be empty.
    wc = wm.WaveCache(0.5)
    for start, end in [(1.0, 0.9), (1.0, 2.0), (-5.0, -6.0)]:
        with pytest.raises(RuntimeError, match=r"^Input end < env\.start\(\)!$"):
            wm.decode_envelope(wm.Rect(1e12, 4.0, 1.0), wc, start, end)


def test_errors_of_rendering_propagate(wc):
    # a duration so negative that no sample count exists
    with pytest.raises(ValueError):
        wm.decode_envelope(wm.Rect(0.0, -5.0, 1.0), wc, 0.0, 1.0)


# --- sizes that cannot be rendered ----------------------------------------------------

@pytest.mark.skip_under_sanitizer(
    "its allocation failures must raise MemoryError, while ASan's operator new aborts the "
    "process on a request it cannot serve")
def test_huge_durations_fail_cleanly():
    # run in a child process: a crash there must not take the test session down
    code = textwrap.dedent("""
        import wavemint as wm
        wc = wm.WaveCache(1.0)
        for env in (wm.Rect(0.0, 1e300, 1.0), wm.Rect(0.0, 1e15, 1.0),
                    wm.Gaussian(0.0, 1e14, 1.0), wm.Rect(0.0, float("inf"), 1.0),
                    wm.Rect(0.0, float("nan"), 1.0), wm.Rect(1e300, 1.0, 1.0),
                    wm.Rect(float("nan"), 1.0, 1.0)):
            for call in (lambda: wm.decode_envelope(env, wc),
                         lambda: wm.decode_envelope(env, wc, 0.0, 10.0)):
                try:
                    call()
                except (MemoryError, ValueError, RuntimeError) as exc:
                    print(type(exc).__name__)
                else:
                    print("no error")
    """)
    lines = run_child(code, timeout=120).split()
    assert len(lines) == 14 and "no error" not in lines
    assert lines[:4] == ["ValueError", "ValueError", "MemoryError", "MemoryError"]
