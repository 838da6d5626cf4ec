"""Large outputs and sample vectors freed by one render are kept in a bounded
pool for the next (core/mapping_pool.h): reused memory must never show the
samples of an earlier render, the pool keeps to its bounds and gives its
memory back after the idle time, and a forked child still renders."""
import os
import signal
import time

import numpy as np
import pytest

import wavemint as wm
import wavemint_reference as ref

N = 600_000  # samples: float32 and complex64 outputs of 2.4 and 4.8 MB, pooled


def sparse(is_complex):
    """Short pulses at the ends and in the middle of a long output, zeros in
    between, their terms out of place order and overlapping."""
    late = wm.Gaussian(N - 5.0, 2.0, -0.4)
    early = wm.Gaussian(5.0, 2.0, 0.7)
    middle = wm.align(wm.Gaussian(0.0, 3.0, 0.5), np.array([N / 2, N / 2 + 4.0, N / 2 - 9.0]))
    env = late + early + middle + wm.Gaussian(N - 8.0, 3.0, 0.25)
    return wm.mix(env, 0.01, 0.2, True) if is_complex else env


def dense(is_complex):
    """Nonzero at every sample of the same output."""
    env = wm.Rect(-400.0, N + 800.0, 0.9) + wm.Flattop(0.0, N, 3.0, 3.0, 0.3)
    return wm.mix(env, 0.003, 0.1, True) if is_complex else env


@pytest.mark.parametrize("threads", ["1", "2"])
@pytest.mark.parametrize("is_complex", [False, True], ids=["float32", "complex64"])
@pytest.mark.parametrize("window", [None, (0.0, N + 1.0), (-100.0, N / 2), (-300.0, N + 300.0)])
def test_reused_memory_never_shows_an_earlier_render(is_complex, window, threads, monkeypatch):
    monkeypatch.setenv("WAVEMINT_NUM_THREADS", threads)
    def render(env):
        wc = wm.WaveCache(1.0)
        return wm.decode_envelope(env, wc, *window) if window else wm.decode_envelope(env, wc)

    t0, first = render(sparse(is_complex))  # fresh memory
    first = first.copy()
    for _ in range(3):
        _, d = render(dense(is_complex))
        assert np.count_nonzero(d) >= len(d) - 4
        del d  # back to the pool
        t1, again = render(sparse(is_complex))  # from the pool
        assert t1 == t0 and again.tobytes() == first.tobytes()
        del again


@pytest.mark.parametrize("is_complex", [False, True], ids=["float32", "complex64"])
def test_plan_renders_from_reused_memory_match_the_reference(is_complex):
    dense_bytes = wm.serialization(dense(is_complex))
    sparse_bytes = wm.serialization(sparse(is_complex))
    ref.plan_decode(dense_bytes, 1.0)
    assert ref.pool_state()[0] >= 1
    t, got, _ = ref.plan_decode(sparse_bytes, 1.0)
    t_ref, expected = ref.decode(sparse_bytes, 1.0)
    assert t == t_ref and got.tobytes() == expected.tobytes()


def test_pool_keeps_to_its_bounds():
    max_mappings, max_bytes, _ = ref.pool_limits()
    # Outputs of many lengths, each freed at once.
    for k in range(max_mappings + 4):
        env = wm.Rect(0.0, (k + 1) * 700_000.0, 1.0)
        ref.plan_decode(wm.serialization(env), 1.0)
        mappings, held = ref.pool_state()
        assert 1 <= mappings <= max_mappings and held <= max_bytes
    # One larger than the whole pool is never kept.
    before = ref.pool_state()
    ref.plan_decode(wm.serialization(wm.Rect(0.0, max_bytes / 4 + 1e6, 1.0)), 1.0)
    assert ref.pool_state()[1] <= max(before[1], max_bytes)


def thread_count():
    return len(os.listdir("/proc/self/task"))


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


def test_pool_gives_its_memory_back_when_idle():
    _, _, idle = ref.pool_limits()
    assert wait_until(lambda: ref.pool_state() == (0, 0), idle + 10.0)
    time.sleep(0.2)
    baseline = thread_count()
    ref.plan_decode(wm.serialization(dense(True)), 1.0)
    assert ref.pool_state()[1] > 0
    assert thread_count() == baseline + 1  # the thread that will give it back
    assert wait_until(lambda: ref.pool_state() == (0, 0), idle + 10.0)
    # ... and which then ends, so an idle module has no thread of its own.
    assert wait_until(lambda: thread_count() == baseline, 10.0)


def test_fork_with_memory_in_the_pool():
    env = dense(True)
    _, expected = wm.decode_envelope(env, wm.WaveCache(1.0))
    expected = expected.copy()
    _, d = wm.decode_envelope(env, wm.WaveCache(1.0))
    del d
    ref.plan_decode(wm.serialization(env), 1.0)
    pid = os.fork()
    if pid == 0:
        signal.alarm(60)
        try:
            ok = True
            for _ in range(3):
                _, got = wm.decode_envelope(env, wm.WaveCache(1.0))
                ok = ok and got.tobytes() == expected.tobytes()
                del got
                ref.plan_decode(wm.serialization(env), 1.0)
            os._exit(0 if ok else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
