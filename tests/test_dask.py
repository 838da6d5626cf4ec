"""Parallel rendering on Dask: wavemint_dask.render and render_many against
single-process decode_envelope, block edges, errors and worker faults.

One LocalCluster of two worker processes serves the whole module."""
import os
import re
import signal
import threading
import time

import numpy as np
import pytest
import wavemint as wm
from helpers import env_sum, run_child
from wavemint_inspect import Record, write_tree

wd = pytest.importorskip("wavemint_dask")
pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def client():
    with wd.cluster(n_workers=2) as c:
        yield c


def decode(env, resolution):
    return wm.decode_envelope(env, wm.WaveCache(resolution))


def assert_same_render(got, expected):
    (t_got, w_got), (t_exp, w_exp) = got, expected
    assert t_got == t_exp
    assert w_got.dtype == w_exp.dtype
    assert w_got.shape == w_exp.shape
    assert np.array_equal(w_got, w_exp)


# Sequences with gaps between groups of terms; starts off the grid, some of
# them negative, pulses overlapping inside a group.
def gaussian_train():
    return wm.align(wm.Gaussian(0.0, 4.0, 0.7), np.arange(300) * 41.0 - 600.37)


def drag_mixed():
    drag = wm.GaussianDRAG(0.13, 6.0, 1.0, 0.3, 0.02, 0.4)
    return wm.mix(wm.align(drag, np.arange(200) * 48.0 + 0.377,
                           np.linspace(0.2, 1.0, 200).astype(np.float32)), 0.01, 0.3, True)


def overlapping_groups():
    # each group: three pulses on top of each other, groups 200 apart
    env = wm.Rect(-150.21, 30.0, 0.5)
    for g in range(40):
        t = g * 200.0 + 0.456
        env = env + wm.Gaussian(t, 8.0, 0.3) + wm.Flattop(t + 5.1, 40.0, 6.0, 6.0, 0.25)
        env = env + wm.Triangle(t + 17.77, 30.0, 0.9, g % 2 == 0)
    return env


def real_and_complex():
    # complex and real terms in alternating groups: the whole sum is complex
    cos = wm.CosineDRAG(0.0, 12.0, 0.8, 0.2, 0.05, 1.1)
    env = wm.align(cos, np.arange(60) * 300.0 + 0.61)
    for i in range(60):
        env = env + wm.PowerSineCosine(i * 300.0 + 150.3, 20.0, 0.5, 2, 1, 0.5, 0.2)
    return env


def distinct_custom_and_ripple():
    rng = np.random.default_rng(7)
    env = wm.Custom(0.25, 0.5, rng.random(41).astype(np.float32))
    for i in range(30):
        env = env + wm.RippleRect(i * 150.0 + 50.3, 40.0 + i * 0.37, 0.6, 3.0, 0.1, 0.05, 0.02, 0.01)
        env = env + wm.Custom(i * 150.0 + 120.71, 0.25 + 0.01 * i,
                              (rng.random(30) + 1j * rng.random(30)).astype(np.complex64))
    return env


SEQUENCES = {
    "gaussian_train": gaussian_train,
    "drag_mixed": drag_mixed,
    "overlapping_groups": overlapping_groups,
    "real_and_complex": real_and_complex,
    "custom_and_ripple": distinct_custom_and_ripple,
}


@pytest.mark.parametrize("resolution", [1.0, 0.5, 0.3, 2.5])
@pytest.mark.parametrize("name", sorted(SEQUENCES))
def test_render_equals_single_process(client, name, resolution):
    env = SEQUENCES[name]()
    # the automatic edges really cut the sequence
    assert len(wd._blocks(env, resolution, 2, None)) > 1
    assert_same_render(wd.render(env, resolution), decode(env, resolution))


@pytest.mark.parametrize("resolution", [1.0, 0.7, 0.25])
@pytest.mark.parametrize("first", [0.0, -300.0], ids=["after_zero", "across_zero"])
def test_gap_margin_keeps_block_renderings_apart(first, resolution):
    # terms of random off-grid starts and lengths, separated by gaps just wider
    # than the window an automatic edge needs: cutting in the middle of every
    # gap must give blocks whose renderings share no sample
    rng = np.random.default_rng(11)
    m = wd._margin(resolution, first)
    terms, mids, t = [], [], first
    for i in range(60):
        length = rng.uniform(0.2, 9.0) * resolution
        # a Gaussian of width w spans its centre +- 3w
        terms.append(wm.Rect(t, length, 1.0) if i % 2 else
                     wm.Gaussian(t + length / 2, length / 6, 1.0))
        end = terms[-1].end()
        mids.append(end + m + 1e-4)
        t = end + 2 * m + 2e-4
    env = terms[0]
    for x in terms[1:]:
        env += x
    edges = mids[:-1]
    assert all(wd._split_at_gap(env, env.start(), env.end(), c, m) for c in edges)
    parts = wm.split(env, [env.start()] + edges, edges + [env.end()])
    spans = []
    for part in parts:
        t0, wave = decode(part, resolution)
        k0 = round(t0 / resolution)
        spans.append((k0, k0 + len(wave)))
    assert all(a[1] <= b[0] for a, b in zip(spans, spans[1:])), spans


@pytest.mark.parametrize("blocks", [2, 5, 17])
def test_requested_block_counts_are_exact(client, blocks):
    env = drag_mixed()
    assert len(wd._blocks(env, 1.0, 2, blocks)) == blocks
    assert_same_render(wd.render(env, 1.0, blocks=blocks), decode(env, 1.0))


def test_user_edges_in_wide_gaps_are_exact(client):
    env = overlapping_groups()
    edges = [g * 200.0 - 50.0 for g in (3, 10, 11, 25)]
    assert len(wd._blocks(env, 0.5, 2, edges)) == 5
    assert_same_render(wd.render(env, 0.5, blocks=edges), decode(env, 0.5))


def test_user_edges_where_renderings_touch_agree_to_rounding(client):
    # back to back pulses: the edge at a touching point is allowed, the samples
    # around it receive terms from both blocks and are added in another order
    env = wm.align(wm.Gaussian(0.0, 5.0, 0.9), np.arange(100) * 30.0 + 0.3)
    edges = [30.0 * k + 0.3 - 15.0 for k in (20, 50, 75)]
    t_got, w_got = wd.render(env, 1.0, blocks=edges)
    t_exp, w_exp = decode(env, 1.0)
    assert t_got == t_exp and w_got.shape == w_exp.shape
    np.testing.assert_allclose(w_got, w_exp, rtol=1e-6, atol=1e-7)


@pytest.mark.parametrize("pieces, start, expected", [
    # apart, given out of order: copied in, the gap between them zero
    ([(3.0, [4.0]), (-1.5, [1.0, 2.0])], -1.5, [1.0, 2.0, 0.0, 4.0]),
    # overlapping and touching at one start: added where they meet
    ([(0.0, [1.0, 2.0, 3.0]), (1.0, [10.0, 10.0]), (1.0, [0.5])], 0.0, [1.0, 12.5, 13.0]),
])
def test_assembly_places_blocks_at_their_grid_offsets(pieces, start, expected):
    pieces = [(t, np.asarray(w, dtype=np.float32)) for t, w in pieces]
    t0, out = wd._assemble(pieces, 1.5 if start else 1.0, False)
    assert t0 == start and out.dtype == np.float32
    assert out.tolist() == expected


def test_sequence_without_gaps_renders_as_one_block(client):
    env = wm.align(wm.Rect(0.0, 10.0, 1.0), np.arange(50) * 10.0 + 0.2)
    assert len(wd._blocks(env, 1.0, 2, None)) == 1
    assert_same_render(wd.render(env, 1.0), decode(env, 1.0))


def test_step_of_no_whole_quanta_renders_as_one_block(client):
    # 1.5e-5 is 1.5 quanta: grid starts drift away from term starts, so no
    # gap can be trusted to keep blocks apart
    env = wm.align(wm.Gaussian(0.0, 1e-4, 1.0), np.arange(40) * 2e-3 + 3e-4)
    assert len(wd._blocks(env, 1e-5, 2, None)) > 1
    assert len(wd._blocks(env, 1.5e-5, 2, None)) == 1
    assert_same_render(wd.render(env, 1.5e-5), decode(env, 1.5e-5))


@pytest.mark.parametrize("env", [
    wm.GaussianDRAG(3.3, 6.0, 1.0, 0.3, 0.0, 0.0),
    wm.Rect(2.3, 4.0, 0.5),
    wm.Rect(2.3, 4.0, 0.5) * (0.5 + 0.5j),
], ids=["drag", "rect", "complex_product"])
def test_single_envelope_renders_whole(client, env):
    assert_same_render(wd.render(env, 1.0), decode(env, 1.0))


@pytest.mark.parametrize("blocks, message", [
    ([float("nan")], "block edge is NaN"),
    ([100.0, float("inf")], r"block edge t=inf is not a finite time"),
    ([3000.0, 2000.0], r"block edges must increase: t=2000.0 follows t=3000.0"),
    ([-5000.0], r"block edge t=-5000.0 lies outside the envelope"),
    ([2040.0, 4812.0], r"block edge t=4812.0 cuts a term"),
    (0, "blocks must be at least 1"),
])
def test_bad_edges_name_the_time(client, blocks, message):
    with pytest.raises(ValueError, match=message):
        wd.render(drag_mixed(), 1.0, blocks=blocks)


@pytest.mark.parametrize("env, blocks, message", [
    (wm.Rect(0.0, 100.0, 1.0) + wm.Rect(100.0, 100.0, 1.0), 4,
     r"no gap between terms for a block edge near t=50\.0"),
    (wm.Rect(0.0, 100.0, 1.0), 2, r"no gap between terms for a block edge near t=50\.0"),
    (wm.Rect(0.0, 100.0, 1.0), [30.0], r"block edge t=30\.0 cuts a term"),
])
def test_edges_that_would_cut_name_the_time(client, env, blocks, message):
    with pytest.raises(ValueError, match=message):
        wd.render(env, 1.0, blocks=blocks)


def test_empty_sequence_is_refused(client):
    empty = wm.align(wm.Rect(0.0, 1.0, 1.0), np.array([]))
    with pytest.raises(ValueError, match=r"empty sequence.*t=0\.0"):
        wd.render(empty, 1.0)


@pytest.mark.parametrize("resolution", [0.0, -1.0, 1e-6, float("nan"), float("inf"), -float("inf"),
                                        1e300])
def test_bad_resolution_is_refused_as_wave_cache_refuses_it(client, resolution):
    with pytest.raises(ValueError) as expected:
        wm.WaveCache(resolution)
    message = f"^{re.escape(str(expected.value))}$"
    with pytest.raises(ValueError, match=message):
        wd.render(gaussian_train(), resolution)
    with pytest.raises(ValueError, match=message):
        wd.render_many([gaussian_train()], resolution)


def test_non_envelopes_are_refused(client):
    with pytest.raises(TypeError, match="wavemint envelope"):
        wd.render([1.0], 1.0)
    with pytest.raises(TypeError, match=r"envs\[1\]"):
        wd.render_many([gaussian_train(), "x"], 1.0)


def test_failing_block_raises_the_worker_exception(client):
    # a negative length gives an invalid sample count when that block renders
    env = gaussian_train() + wm.Rect(5000.0, -10.0, 1.0)
    with pytest.raises(ValueError, match="Envelope duration gives an invalid sample count."):
        wd.render(env, 1.0)


def test_render_many_in_input_order(client):
    envs = [SEQUENCES[n]() for n in sorted(SEQUENCES)] + [wm.Rect(2.3, 4.0, 0.5)]
    envs = envs + envs[::-1]
    got = wd.render_many(envs, 0.5)
    assert len(got) == len(envs)
    for g, env in zip(got, envs):
        assert_same_render(g, decode(env, 0.5))
    assert wd.render_many([], 0.5) == []


def test_scheduler_address_as_client(client):
    env = drag_mixed()
    assert_same_render(wd.render(env, 1.0, client=client.scheduler.address), decode(env, 1.0))
    got = wd.render_many([env], 1.0, client=client.scheduler.address)
    assert_same_render(got[0], decode(env, 1.0))


def test_worker_keeps_its_cache_between_tasks(client):
    worker = next(iter(client.scheduler_info()["workers"]))
    ids = [client.submit(lambda r: id(wd._worker_cache(r)), 0.5, pure=False,
                         workers=[worker]).result() for _ in range(2)]
    other = client.submit(lambda r: id(wd._worker_cache(r)), 2.0, pure=False,
                          workers=[worker]).result()
    assert ids[0] == ids[1] != other


def test_embedded_cluster_per_call(monkeypatch):
    # no client and no enclosing cluster(): the call starts and closes its own
    monkeypatch.setattr(wd, "_current_client", None)
    env = gaussian_train()
    assert_same_render(wd.render(env, 1.0), decode(env, 1.0))


def test_killed_worker_is_retried_exactly(client):
    # slow blocks: every pulse a cache miss, so a block runs long enough to be
    # caught on its worker and killed there
    env = wm.RippleRect(0.3, 1000.0, 0.5, 20.0, 0.1, 0.05, 0.02, 0.01)
    for i in range(1, 1500):
        env = env + wm.RippleRect(i * 1500.0 + 0.3, 1000.0 + i * 1e-3, 0.5, 20.0,
                                  0.1, 0.05, 0.02, 0.01)
    expected = decode(env, 1.0)
    pids = client.run(os.getpid)
    result, failure = {}, {}

    def run():
        try:
            result["value"] = wd.render(env, 1.0, client=client, blocks=2)
        except BaseException as exc:  # reported by the assertion below
            failure["exc"] = exc

    thread = threading.Thread(target=run)
    thread.start()
    victim, deadline = None, time.monotonic() + 60
    while victim is None and time.monotonic() < deadline and thread.is_alive():
        busy = [w for w, keys in client.processing().items() if keys]
        if busy:
            victim = busy[0]
        else:
            time.sleep(0.01)
    assert victim is not None, "no block was seen running"
    os.kill(pids[victim], signal.SIGKILL)
    thread.join(120)
    assert not thread.is_alive()
    assert not failure, failure
    assert_same_render(result["value"], expected)


# ---------------------------------------------------------------- cache history

def quantum_sweep(n, seed):
    """Pulses whose widths fall on a few hundred quanta, each off its quantum
    by a random fraction, on ten grid phases: most pulses share a cache key
    with pulses of slightly other widths, whose samples differ."""
    rng = np.random.default_rng(seed)
    widths = 6.0 + rng.integers(0, 300, n) * 1e-5 + rng.uniform(-4e-6, 4e-6, n)
    starts = np.arange(n) * 60.0 + rng.integers(0, 10, n) * 0.1
    env = wm.GaussianDRAG(starts[0] + 3 * widths[0], widths[0], 1.0, 0.3, 0.01, 0.2)
    for t, w in zip(starts[1:].tolist(), widths[1:].tolist()):
        env += wm.GaussianDRAG(t + 3 * w, w, 1.0, 0.3, 0.01, 0.2)
    return env


@pytest.fixture(scope="module")
def sweeps():
    return quantum_sweep(10**4, 1), quantum_sweep(10**5, 2)


def test_results_do_not_depend_on_what_the_workers_rendered_before(client, sweeps):
    small, large = sweeps
    expected = decode(large, 1.0)
    before = wd.render(large, 1.0)
    wd.render(small, 1.0)
    wd.render_many([small, large], 1.0)
    assert_same_render(before, expected)
    assert_same_render(wd.render(large, 1.0), expected)
    assert_same_render(wd.render_many([large], 1.0)[0], expected)


def close_pair(make, first_at, second_at):
    # Lengths on either side of a half step and 8e-6 apart: one cache key
    # (250000 quanta), 4 and 5 samples of slightly different slopes. The
    # first rendered gives its samples to both.
    return make(first_at, 2.5 - 4e-6) + make(second_at, 2.5 + 4e-6)


def triangle(t0, tlen):
    return wm.Triangle(t0, tlen, 1.0, False)


def drag(start, w):
    # starts on a whole step, whatever the width: one grid phase
    return wm.GaussianDRAG(start + 3 * w, w, 1.0, 0.3, 0.0, 0.0)


def nested(*terms):
    """A sum holding a sum: a graph only bytes make."""
    return wm.deserialization(write_tree(env_sum(env_sum(*terms[:-1]), terms[-1])))


def tri(t0, tlen):
    return Record("Triangle", dict(t0=t0, tlen=tlen, amp=1.0, fall=False))


# (sequence, block edges): quantum-close keys on both sides of an edge.
SPLIT_KEYS = {
    "triangles": (lambda: close_pair(triangle, 0.0, 100.0), [50.0]),
    # the key's first pulse lies in the later block
    "first term last in time": (lambda: close_pair(triangle, 100.0, 0.0), [50.0]),
    "mixed triangles": (lambda: wm.mix(close_pair(triangle, 0.0, 100.0), 0.1, 0.3, True),
                        [50.0]),
    # one phasor table key for frequencies 8e-6 apart, and operands of 4
    # and 5 samples
    "phasor tables": (lambda: wm.mix(triangle(0.0, 2.5 - 4e-6), 0.1 + 4e-6, 0.0, True)
                      + wm.mix(triangle(100.0, 2.5 + 4e-6), 0.1 - 4e-6, 0.0, True)
                      + wm.mix(triangle(200.0, 2.5 - 4e-6), 0.1, 0.0, True), [50.0, 150.0]),
    "drag widths": (lambda: drag(2.0, 6.0 + 4e-6) + drag(102.0, 6.0 - 4e-6)
                    + drag(202.0, 6.0 + 1e-6), [70.0, 170.0]),
    "sum in a sum": (lambda: nested(tri(0.0, 2.5 - 4e-6), tri(10.0, 2.5 - 2e-6),
                                    tri(100.0, 2.5 + 4e-6)), [50.0]),
}


@pytest.mark.parametrize("name", SPLIT_KEYS)
def test_quantum_close_keys_across_block_edges_give_the_single_process_bits(client, name):
    make, edges = SPLIT_KEYS[name]
    env = make()
    assert len(wd._blocks(env, 1.0, 2, edges)) == len(edges) + 1
    assert_same_render(wd.render(env, 1.0, blocks=edges), decode(env, 1.0))


@pytest.mark.parametrize("res", [1.0, 0.5, 0.25, 1e-3])
def test_random_quantum_close_sequences_give_the_single_process_bits(client, res):
    # Groups of pulses in random term order, on a few grid phases, whose
    # lengths, widths and frequencies are a few 1e-6 off a common value:
    # quantum-close keys with other samples, in every block.
    rng = np.random.default_rng(int(res * 1000))
    terms = []
    for group in rng.permutation(24):
        t = group * 200.0 * res + rng.integers(0, 4) * 0.25 * res
        for _ in range(int(rng.integers(1, 4))):
            d = (rng.integers(2, 5) + 0.5) * res + rng.uniform(-4e-6, 4e-6)
            term = [wm.Triangle(t, d, 0.5, True), wm.Gaussian(t + 3 * d, d, 1.0),
                    wm.Rect(t, d, 1.0)][rng.integers(3)]
            if rng.random() < 0.5:
                term = wm.mix(term, 0.05 + rng.uniform(-4e-6, 4e-6), 0.2, True)
            terms.append(term)
            t += rng.integers(1, 3) * res
    env = terms[0]
    for x in terms[1:]:
        env += x
    edges = [k * 200.0 * res - 60.0 * res for k in range(2, 24, 5)]
    expected = decode(env, res)
    assert_same_render(wd.render(env, res, blocks=edges), expected)
    assert_same_render(wd.render(env, res, blocks=4), expected)


@pytest.mark.parametrize("seed", range(3))
def test_block_members_are_the_terms_split_places(seed):
    # Terms in random order, some of zero length on a block edge (split puts
    # those into both blocks), shifted and mixed.
    rng = np.random.default_rng(seed)
    edges = [100.0, 200.0, 300.0]
    terms = []
    for _ in range(40):
        block = rng.integers(4)
        a = block * 100.0 + rng.uniform(0.0, 80.0)
        terms.append(wm.Rect(float(a), float(rng.uniform(0.0, 19.0)), 1.0) >> 0.5)
    terms += [wm.mix(wm.Rect(100.0, 0.0, 1.0), 0.1, 0.0, True), wm.Rect(300.0, 0.0, 2.0)]
    order = rng.permutation(len(terms))
    env = terms[order[0]]
    for k in order[1:]:
        env += terms[k]
    uses = wd.Uses(wd.first_uses(env, 1.0))
    starts, ends = [env.start()] + edges, edges + [env.end()]
    spans = np.column_stack([uses.u.start, uses.u.end])
    for part, a, b in zip(wm.split(env, starts, ends), starts, ends):
        members = spans[uses.members(a, b)]
        placed = wd.first_uses(part, 1.0)
        if not len(members):  # split fills an empty block with a silent Rect
            assert repr(part) == "EnvSum(Rect)" and (part.start(), part.end()) == (a, a)
            continue
        assert sorted(map(tuple, members)) == sorted(zip(placed.start, placed.end)), (a, b)


def test_kept_caches_take_earlier_renderings(lone, sweeps):
    # The documented price of keep_caches: a worker that rendered the small
    # sweep renders the large one from those renderings.
    small, large = sweeps
    expected = decode(large, 1.0)
    assert_same_render(wd.render(large, 1.0, client=lone), expected)
    wd.render(small, 1.0, client=lone, keep_caches=True)
    start, wave = wd.render(large, 1.0, client=lone, keep_caches=True)
    assert start == expected[0] and wave.shape == expected[1].shape
    differ = wave != expected[1]
    assert differ.any() and np.abs(wave - expected[1]).max() < 1e-4


# ---------------------------------------------------------------- faults and limits

@pytest.fixture(scope="module")
def lone():
    """A cluster of one worker, used only where a call names it."""
    c = wd._local_cluster(1)
    yield c
    wd._close(c)


def slow_sequence(n=1500):
    # every pulse a cache miss of 1000 samples
    env = wm.RippleRect(0.3, 1000.0, 0.5, 20.0, 0.1, 0.05, 0.02, 0.01)
    for i in range(1, n):
        env += wm.RippleRect(i * 1500.0 + 0.3, 1000.0 + i * 1e-3, 0.5, 20.0,
                             0.1, 0.05, 0.02, 0.01)
    return env


def test_timeout_ends_a_render_and_leaves_the_cluster_usable(lone):
    with pytest.raises(TimeoutError, match=r"within timeout=0\.2 s"):
        wd.render(slow_sequence(), 1.0, client=lone, timeout=0.2)
    with pytest.raises(TimeoutError):
        wd.render_many([slow_sequence()] * 3, 1.0, client=lone, timeout=0.2)
    assert_same_render(wd.render(gaussian_train(), 1.0, client=lone, timeout=120),
                       decode(gaussian_train(), 1.0))


@pytest.mark.parametrize("timeout", [0.0, -1.0, float("nan")])
def test_timeout_must_be_positive(client, timeout):
    with pytest.raises(ValueError, match="timeout must be a positive number"):
        wd.render(gaussian_train(), 1.0, timeout=timeout)


def wait_for(condition, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the cluster did not get there in time"
        time.sleep(0.05)


def test_a_cluster_without_workers_raises_instead_of_hanging(monkeypatch):
    monkeypatch.setattr(wd, "_WORKER_GRACE", 0.5)
    with wd.cluster(n_workers=1) as c:
        c.cluster.scale(0)
        wait_for(lambda: not c.nthreads())
        for call in (lambda: wd.render(gaussian_train(), 1.0),
                     lambda: wd.render_many([gaussian_train()], 1.0)):
            with pytest.raises(RuntimeError, match="has no workers to render on"):
                call()
        # A timeout shorter than the wait for a worker ends first.
        monkeypatch.setattr(wd, "_WORKER_GRACE", 60.0)
        with pytest.raises(TimeoutError):
            wd.render(gaussian_train(), 1.0, timeout=0.3)


def test_workers_lost_during_a_render_raise_instead_of_hanging(monkeypatch):
    monkeypatch.setattr(wd, "_WORKER_GRACE", 0.5)
    with wd.cluster(n_workers=1) as c:
        failure = {}

        def run():
            try:
                wd.render(slow_sequence(5000), 1.0, client=c, blocks=2)
            except BaseException as exc:  # reported by the assertions below
                failure["exc"] = exc

        thread = threading.Thread(target=run)
        thread.start()
        wait_for(lambda: any(c.processing().values()) or not thread.is_alive())
        c.cluster.scale(0)
        thread.join(120)
        assert not thread.is_alive()
        assert isinstance(failure.get("exc"), RuntimeError), failure
        assert "has no workers to render on" in str(failure["exc"])


def threads_setting(clear=False):
    # Runs on a worker: its own environment, not a pickled copy of ours.
    if clear:
        os.environ.pop("WAVEMINT_NUM_THREADS", None)
    return os.environ.get("WAVEMINT_NUM_THREADS")


def test_tasks_render_with_one_thread(client):
    assert set(client.run(threads_setting, True).values()) == {None}
    wd.render_many([gaussian_train()] * 8, 1.0, client=client)
    values = set(client.run(threads_setting).values())
    assert "1" in values and values <= {"1", None}


def test_without_dask_the_error_says_what_to_install():
    out = run_child("""
        import sys
        sys.modules["dask"] = sys.modules["distributed"] = None
        import wavemint as wm, wavemint_dask as wd
        env = wm.Rect(0.0, 1.0, 1.0)
        for call in (lambda: wd.render(env, 1.0), lambda: wd.render_many([env], 1.0),
                     lambda: wd.cluster().__enter__()):
            try:
                call()
            except ModuleNotFoundError as e:
                print(e)
    """)
    assert out.splitlines() == ["wavemint_dask needs dask[distributed]: "
                                "pip install 'wavemint[dask]'"] * 3
