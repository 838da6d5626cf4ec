"""Threads inside one render (WAVEMINT_NUM_THREADS): the same bits for every
thread count, on the random corpus with the parallel paths forced (through
the test-only module, whose limits can be lowered) and on graphs large
enough to use threads by themselves; a fork after a parallel render; the
setting itself."""
import os
import signal
import sys

import numpy as np
import pytest

import wavemint as wm
import wavemint_inspect as wi
import wavemint_reference as ref

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_corpus as rc  # noqa: E402

COUNTS = (1, 2, 3, 8)


@pytest.fixture
def threads(monkeypatch):
    """threads(k): renders from now on use k threads (None: the default)."""
    def use(k):
        if k is None:
            monkeypatch.delenv("WAVEMINT_NUM_THREADS", raising=False)
        else:
            monkeypatch.setenv("WAVEMINT_NUM_THREADS", str(k))
    return use


@pytest.fixture
def parallel_everywhere():
    """The test-only module's renders take the parallel paths from one term
    on, with pieces of one term and one sample."""
    saved = ref.parallel_limits()
    ref.set_parallel_limits(1, 1, 1)
    yield
    ref.set_parallel_limits(*saved)


def outcome(render):
    try:
        t0, samples, _ = render()
    except (RuntimeError, ValueError) as e:
        return f"{type(e).__name__}: {e}"
    return (t0, samples)


def reference_outcomes(data, res, windows):
    """Whole render and windows through the plan on one fresh cache, then whole again."""
    cache = ref.Cache(res)
    out = [outcome(lambda: cache.plan_decode(data))]
    out += [outcome(lambda w=w: cache.plan_decode(data, *w)) for w in windows]
    out.append(outcome(lambda: cache.plan_decode(data)))
    return out


@pytest.mark.parametrize("seed", [2024, 7])
def test_corpus_is_the_same_for_every_thread_count(seed, threads, parallel_everywhere):
    cases = [(label, wm.serialization(env), res, windows)
             for label, env, res, windows in rc.corpus(seed, trees_per_resolution=20)]
    threads(1)
    expected = {label: reference_outcomes(data, res, windows)
                for label, data, res, windows in cases}
    for k in COUNTS[1:]:
        threads(k)
        for label, data, res, windows in cases:
            got = reference_outcomes(data, res, windows)
            for i, (a, b) in enumerate(zip(expected[label], got)):
                assert rc.same(a, b), f"{k} threads, {label} #{i}"


# Sums of this many terms take the parallel paths with the default limits.
PARALLEL_TERMS = ref.parallel_limits()[0]


def large_graphs():
    rng = np.random.default_rng(7)
    n = 45000
    drag = wm.GaussianDRAG(3 * 6.5, 6.5, 1.0, 0.3, 0.013, 0.4)
    starts = np.sort(rng.integers(0, 30 * n, n)).astype(np.float64) + rng.integers(0, 4, n) * 0.25
    amps = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    train = wm.mix(wm.align(drag, starts, amps), -0.071, 1.1, True)
    nodes = wm.Gaussian(0, 2.0, 1.0)
    for _ in range(PARALLEL_TERMS):
        nodes += wm.Gaussian(float(rng.uniform(0, 30 * n)), float(rng.uniform(1, 3)),
                             float(rng.standard_normal()))
    mixed = train + nodes + (wm.mix(wm.align(wm.Rect(0, 5.3, 1.0), starts[:5000] + 0.37),
                                    0.02, 0.1, False) >> 3.1) * (0.5 - 1j)
    sweep = wm.GaussianDRAG(0, 4.0, 1.0, 0.2, 0.01, 0.0)
    for i in range(1, PARALLEL_TERMS):
        sweep += wm.GaussianDRAG(40.0 * i, 4.0 + 1e-3 * i, 1.0, 0.2, 0.01, 0.1 * i)
    # Fewer terms than PARALLEL_TERMS, but enough cache samples to compute
    # (a fresh cache) for threads by the predicted work.
    cold = wm.Gaussian(0, 5.0, 1.0)
    for i in range(1, 3000):
        cold += wm.GaussianDRAG(50.0 * i + 0.25 * (i % 4), 5.0 + 1e-3 * i, 1.0, 0.2, 0.01, 0.1 * i)
    return {
        "cold sweep": (wm.mix(cold, -0.02, 0.4, True), 1.0),
        "train": (train, 1.0),
        "nodes": (nodes, 1.0),
        "mixed": (mixed, 1.0),
        "distinct pulses": (wm.mix(sweep, 0.0137, 0.3, True), 1.0),
        "real": (wm.align(wm.Flattop(0, 10, 1, 2, 1.0), starts,
                          amps.real.astype(np.float32)), 0.3),
    }


@pytest.fixture(scope="module")
def graphs():
    return large_graphs()


def renders(env, res):
    """Whole and windowed, on a fresh cache and on a warm one."""
    out = []
    lo, hi = env.start() + 1000, env.end() - 2000.5
    for warm in (False, True):
        cache = wm.WaveCache(res)
        if warm:
            wm.decode_envelope(env, cache)
        out.append(wm.decode_envelope(env, cache))
        out.append(wm.decode_envelope(env, cache, lo, hi))
        out.append(wm.decode_envelope(env, cache, lo + 0.3 * (hi - lo), lo + 0.31 * (hi - lo)))
    return out


@pytest.mark.parametrize("name", ["train", "nodes", "mixed", "distinct pulses", "real",
                                  "cold sweep"])
def test_large_graphs_are_the_same_for_every_thread_count(graphs, name, threads):
    env, res = graphs[name]
    # large enough to use the threads, by terms or by samples to compute
    if name == "cold sweep":
        assert wi.summary(env).terms < PARALLEL_TERMS
    else:
        assert wi.summary(env).terms >= PARALLEL_TERMS
    threads(1)
    expected = renders(env, res)
    for k in COUNTS[1:] + (None,):
        threads(k)
        for i, ((t0, a), (t1, b)) in enumerate(zip(expected, renders(env, res))):
            assert t0 == t1 and a.dtype == b.dtype and a.tobytes() == b.tobytes(), (k, i)


@pytest.mark.parametrize("value", ["0", "-2", "abc", "", " 3", "2.5", "1e3", "99999999999"])
def test_any_setting_renders_the_same(graphs, value, threads):
    env, res = graphs["mixed"]
    threads(1)
    t0, expected = wm.decode_envelope(env, wm.WaveCache(res))
    os.environ["WAVEMINT_NUM_THREADS"] = value
    t1, got = wm.decode_envelope(env, wm.WaveCache(res))
    assert t0 == t1 and got.tobytes() == expected.tobytes()


def test_fork_after_a_parallel_render(graphs, threads):
    # No render thread outlives its call, so a child forked after a parallel
    # render can render with threads of its own.
    env, res = graphs["train"]
    threads(2)
    _, expected = wm.decode_envelope(env, wm.WaveCache(res))
    pid = os.fork()
    if pid == 0:
        signal.alarm(60)
        try:
            _, got = wm.decode_envelope(env, wm.WaveCache(res))
            os._exit(0 if got.tobytes() == expected.tobytes() else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status


def node_terms_failing_at(bad_at):
    """5000 node terms, mixed DRAG pulses of distinct widths, one of which
    lies beyond the grid."""
    terms = [wm.Rect(1e300, 1.0, 1.0) >> 1.0 if i == bad_at else
             wm.mix(wm.GaussianDRAG(40.0 * i, 3.0 + 1e-3 * i, 1.0, 0.2, 0.01, 0.0)
                    >> 0.25 * (i % 4), 0.02, 0.3, i % 2 == 0)
             for i in range(5000)]
    env = terms[0] + terms[1]
    for t in terms[2:]:
        env += t
    return env


def run_failing_at(bad_at):
    """A mixed, aligned run of 60000 terms (enough for a render to use
    threads) on four grid phases, whose term `bad_at` lies beyond the grid."""
    times = np.arange(60000) * 60.0 + (np.arange(60000) % 4) * 0.25
    times[bad_at] = 1e300
    return wm.mix(wm.align(wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.01, 0.2), times), 0.0137, 0.3,
                  False)


@pytest.mark.parametrize("graph, bad_at", [
    (node_terms_failing_at, 0), (node_terms_failing_at, 1500), (node_terms_failing_at, 4999),
    (run_failing_at, 0), (run_failing_at, 1), (run_failing_at, 31234), (run_failing_at, 59999),
])
def test_an_error_leaves_the_cache_as_one_by_one_leaves_it(graph, bad_at, threads):
    # Terms are placed in parallel but their cache entries are made in term
    # order: a term that cannot be placed stops the render where a render
    # node by node would, with the same error, and the entries of the terms
    # before it (their pulses at every grid phase, their mixes' tables).
    env = graph(bad_at)
    expected = ref.Cache(1.0)
    with pytest.raises(RuntimeError) as e:
        expected.decode(wm.serialization(env))
    expected = (str(e.value), sorted(repr(expected).splitlines()))
    for k in (1, 2, 3):
        threads(k)
        cache = wm.WaveCache(1.0)
        with pytest.raises(RuntimeError) as e:
            wm.decode_envelope(env, cache)
        assert (str(e.value), sorted(repr(cache).splitlines())) == expected, k
