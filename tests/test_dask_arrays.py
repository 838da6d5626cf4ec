"""Lazy Dask arrays of sequences and batches (wavemint_dask.from_envelope,
from_envelopes), their Zarr stores and DataArrays, against single-process
decode_envelope with one new cache, bit for bit.

Most tests compute with Dask's synchronous scheduler (the chunk tasks are
the same functions); the tests of the cluster's behaviour share one local
cluster of two worker processes."""
import os
import re
import signal
import threading
import time

import numpy as np
import pytest
import wavemint as wm
from helpers import env_sum
from wavemint_inspect import read_graph, write_tree

import test_dask as seqs

wd = pytest.importorskip("wavemint_dask")
dask = pytest.importorskip("dask")
pytest.importorskip("dask.distributed")


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="sync"):
        yield


def decode(env, res, *window):
    return wm.decode_envelope(env, wm.WaveCache(res), *window)


def same_bits(got, expected):
    got, expected = np.asarray(got), np.asarray(expected)
    return (got.dtype == expected.dtype and got.shape == expected.shape
            and got.tobytes() == expected.tobytes())


def blocks_of(array):
    """The chunk specs of a lazy array, in chunk order."""
    specs = {k: v for k, v in dict(array.dask).items()
             if isinstance(k, tuple) and str(k[0]).startswith("spec-")}
    return [specs[k] for k in sorted(specs)]


def term_count(payload):
    g = read_graph(payload)
    return len(g.children(0)) if g.class_of(0) == "EnvSum" else 1


# ---------------------------------------------------------------- sequences

@pytest.mark.parametrize("chunk", [61, 1000, 10**7])
@pytest.mark.parametrize("resolution", [1.0, 0.3, 2.5])
@pytest.mark.parametrize("name", sorted(seqs.SEQUENCES))
def test_chunks_are_windows_of_the_single_process_render(name, resolution, chunk):
    env = seqs.SEQUENCES[name]()
    start, wave = decode(env, resolution)
    lazy = wd.from_envelope(env, resolution, chunks=chunk)
    assert lazy.start == start and lazy.array.shape == wave.shape
    assert same_bits(lazy.array.compute(), wave)


def test_chunk_edges_inside_pulses_ship_only_their_terms():
    # 300 Gaussians of 24 steps every 41 steps, chunks of 50: most edges cut
    # a pulse, and each chunk receives the one or two pulses that reach it
    env = seqs.gaussian_train()
    lazy = wd.from_envelope(env, 1.0, chunks=50)
    rows = [b.rows[0] for b in blocks_of(lazy.array)]
    assert len(rows) > 200
    counts = [term_count(r.payload) for r in rows if r.payload is not None]
    assert max(counts) <= 3 and len(counts) > 200
    assert same_bits(lazy.array.compute(), decode(env, 1.0)[1])


@pytest.mark.parametrize("chunk", [1, 2, 3, 5, 16])
@pytest.mark.parametrize("name", sorted(seqs.SPLIT_KEYS))
def test_quantum_close_keys_resolve_as_one_cache_does(name, chunk):
    # the first pulse of a key lies in another chunk than pulses that
    # render from it: the chunk's cache is primed with it first
    env = seqs.SPLIT_KEYS[name][0]()
    start, wave = decode(env, 1.0)
    lazy = wd.from_envelope(env, 1.0, chunks=chunk)
    assert lazy.start == start
    assert same_bits(lazy.array.compute(), wave)


@pytest.mark.parametrize("res", [1.0, 0.25, 1e-3])
def test_random_quantum_close_sequences_chunk_exactly(res):
    rng = np.random.default_rng(int(res * 1000) + 5)
    terms = []
    for group in rng.permutation(24):
        t = group * 40.0 * res + rng.integers(0, 4) * 0.25 * res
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
    start, wave = decode(env, res)
    for chunk in (3, 17, 101):
        assert same_bits(wd.from_envelope(env, res, chunks=chunk).array.compute(), wave)


def test_primers_and_parts_are_what_a_chunk_needs():
    # a key first used at t=0 and used again at t=100: the chunk of the
    # second pulse receives that pulse alone and the first one as a primer
    env = seqs.close_pair(seqs.triangle, 0.0, 100.0)  # 104 samples
    lazy = wd.from_envelope(env, 1.0, chunks=52)
    first, second = (b.rows[0] for b in blocks_of(lazy.array))
    assert first.payload is not None and term_count(first.payload) == 1 and first.primers == ()
    assert term_count(second.payload) == 1 and len(second.primers) == 1
    assert same_bits(lazy.array.compute(), decode(env, 1.0)[1])


def test_step_of_no_whole_quanta_cuts_from_the_whole_rendering():
    env = wm.align(wm.Gaussian(0.0, 1e-4, 1.0), np.arange(40) * 2e-3 + 3e-4)
    for res in (1.5e-5, 2.5e-5):
        start, wave = decode(env, res)
        lazy = wd.from_envelope(env, res, chunks=37)
        assert lazy.start == start and same_bits(lazy.array.compute(), wave)


def test_graph_not_in_the_operators_form():
    # a sum inside a sum (only bytes make one): chunks take the terms whose
    # span reaches them and every term that fills a key first
    tri = seqs.tri
    env = wm.deserialization(write_tree(env_sum(
        env_sum(tri(0.0, 2.5 - 4e-6), tri(10.0, 2.5 - 2e-6)), tri(100.0, 2.5 + 4e-6),
        tri(40.0, 6.0))))
    start, wave = decode(env, 1.0)
    for chunk in (2, 9, 60):
        lazy = wd.from_envelope(env, 1.0, chunks=chunk)
        assert lazy.start == start and same_bits(lazy.array.compute(), wave)


@pytest.mark.parametrize("window", [
    (-100.0, 50.0), (3.0, 3.0 + 400.0), (4000.0, 9000.0), (10.3, 200.7), (-1e4, 2e4),
])
def test_window_gives_what_the_windowed_decode_gives(window):
    env = seqs.drag_mixed()
    start, wave = decode(env, 1.0, *window)
    for chunk in (13, 10**6):
        lazy = wd.from_envelope(env, 1.0, window=window, chunks=chunk)
        assert lazy.start == start and same_bits(lazy.array.compute(), wave)


@pytest.mark.parametrize("window", [(1e5, 2e5), (-2e5, -1e5)])
def test_window_outside_the_rendering_raises_as_decode_does(window):
    env = seqs.drag_mixed()
    with pytest.raises(RuntimeError) as expected:
        decode(env, 1.0, *window)
    with pytest.raises(RuntimeError, match=f"^{re.escape(str(expected.value))}$"):
        wd.from_envelope(env, 1.0, window=window)


def test_empty_sum_is_an_empty_array():
    empty = wm.align(wm.Rect(0.0, 1.0, 1.0), np.array([]))
    start, wave = decode(empty, 1.0)
    lazy = wd.from_envelope(empty, 1.0)
    assert lazy.start == start and lazy.array.shape == wave.shape == (0,)
    assert same_bits(lazy.array.compute(), wave)


def test_nothing_renders_until_computed_and_a_slice_renders_its_chunks(monkeypatch):
    calls = []
    real = wm.decode_envelope

    def counting(*args):
        calls.append(args[0])
        return real(*args)

    monkeypatch.setattr(wm, "decode_envelope", counting)
    env = seqs.gaussian_train()  # 300 pulses, one key
    lazy = wd.from_envelope(env, 1.0, chunks=100)
    assert calls == []
    n = lazy.array.numblocks[0]
    part = lazy.array[1000:1150].compute()
    assert 1 <= len(calls) <= 2 * 2  # two chunks, each a primer and its terms
    assert len(calls) < n
    monkeypatch.setattr(wm, "decode_envelope", real)
    assert same_bits(part, decode(env, 1.0)[1][1000:1150])


def test_errors_of_the_render_are_raised_at_once():
    env = seqs.gaussian_train() + wm.Rect(5000.0, -10.0, 1.0)
    with pytest.raises(ValueError, match="Envelope duration gives an invalid sample count."):
        wd.from_envelope(env, 1.0)
    far = wm.Rect(1e300, 1.0, 1.0)
    with pytest.raises(RuntimeError, match="Envelope time is out of range."):
        wd.from_envelope(far, 1.0)


@pytest.mark.parametrize("call, error, message", [
    (lambda: wd.from_envelope([1.0], 1.0), TypeError, "env is not a wavemint envelope"),
    (lambda: wd.from_envelope(wm.Rect(0, 1, 1), 0.0), ValueError,
     "WaveCache resolution must be positive."),
    (lambda: wd.from_envelope(wm.Rect(0, 1, 1), 1.0, chunks=0), ValueError, "at least 1"),
    (lambda: wd.from_envelope(wm.Rect(0, 1, 1), 1.0, chunks="big"), ValueError, "'auto'"),
    (lambda: wd.from_envelopes([wm.Rect(0, 1, 1), "x"], 1.0), TypeError, r"envs\[1\]"),
    (lambda: wd.from_envelopes([wm.Rect(0, 1, 1)], 1.0, layout="rows"), ValueError,
     "layout must be"),
    (lambda: wd.from_envelopes([wm.Rect(0, 1, 1)], 1.0, window=(5.0, 1.0)), ValueError,
     "window ends"),
    (lambda: wd.from_envelopes([wm.Rect(0, 1, 1)], 1.0, window=(0.0, 5.0), layout="list"),
     ValueError, "layout 'list' takes"),
])
def test_bad_arguments_are_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_auto_chunks_follow_dasks_chunk_size():
    env = seqs.drag_mixed()
    with dask.config.set({"array.chunk-size": "8 KiB"}):
        lazy = wd.from_envelope(env, 1.0)
    assert lazy.array.chunks[0][0] == 1024  # complex64: 8 bytes a sample


def test_grid_gives_times_in_its_unit():
    awg = pytest.importorskip("wavemint_awg")
    grid = awg.Grid(2e9, "ns")  # 0.5 ns
    env = wm.align(wm.Gaussian(0.0, grid.duration(2.0), 1.0), grid.to_grid(np.arange(20) * 40.0))
    start, wave = wm.decode_envelope(env, grid.cache)
    lazy = wd.from_envelope(env, grid, chunks=64, window=(10.0, 500.0))
    s2, w2 = decode(env, grid.resolution, grid.to_grid(10.0), grid.to_grid(500.0))
    assert lazy.start == grid.to_time(s2) and lazy.unit == "ns" and lazy.step == 0.5
    assert same_bits(lazy.array.compute(), w2)


# ---------------------------------------------------------------- batches

def batch_envs():
    envs = [seqs.SEQUENCES[n]() for n in sorted(seqs.SEQUENCES)]
    return envs + [wm.Rect(2.3, 4.0, 0.5), wm.align(wm.Rect(0.0, 1.0, 1.0), np.array([])),
                   wm.GaussianDRAG(3.3, 6.0, 1.0, 0.3, 0.0, 0.0)]


def expected_row(env, res, first, n, dtype):
    return wd._lazy.window(env, wm.WaveCache(res), first, n, np.dtype(dtype))


@pytest.mark.parametrize("layout", ["stack", "list"])
@pytest.mark.parametrize("chunks", [(2, 700), (3, 10**6), "auto"])
def test_batch_rows_are_single_process_renders(layout, chunks):
    envs = batch_envs()
    b = wd.from_envelopes(envs, 0.5, chunks=chunks, layout=layout)
    assert b.layout == layout
    got = b.array.compute()
    for i, env in enumerate(envs):
        first, n = int(b.firsts[i]), int(b.lengths[i])
        assert same_bits(got[i, :n], expected_row(env, 0.5, first, n, b.array.dtype)), i
        assert not got[i, n:].any()
        assert b.starts[i] == first * 0.5
    if layout == "list":
        # each sequence from its own first sample: its whole rendering, then zeros
        for i, env in enumerate(envs):
            t0, wave = decode(env, 0.5)
            if len(wave):
                assert b.starts[i] == t0
                assert same_bits(got[i, :len(wave)], wave.astype(b.array.dtype))
        assert [a.shape for a in b.arrays] == [(int(n),) for n in b.lengths]


def test_stacked_batch_shares_one_time_axis():
    envs = [wm.Rect(10.0, 20.0, 1.0), wm.Rect(14.0, 20.0, 0.5) * (1j),
            wm.Gaussian(22.0, 2.0, 1.0)]
    b = wd.from_envelopes(envs, 1.0)
    assert b.layout == "stack" and "at most 1.5x" in b.reason
    assert b.start == 10.0 and (b.starts == 10.0).all()
    got = b.array.compute()
    for i, env in enumerate(envs):
        t0, wave = decode(env, 1.0)
        k = int(t0 - b.start)
        assert same_bits(got[i, k:k + len(wave)], wave.astype(np.complex64))


def test_auto_layout_lists_sequences_of_very_different_lengths():
    envs = [wm.align(wm.Gaussian(0.0, 2.0, 1.0), np.arange(n) * 20.0) for n in (3, 300, 5)]
    b = wd.from_envelopes(envs, 1.0)
    assert b.layout == "list"
    assert "3 sequences of" in b.reason and "so each is an array of its own" in b.reason
    for a, env in zip(b.arrays, envs):
        t0, wave = decode(env, 1.0)
        assert same_bits(a.compute()[:len(wave)], wave)


def test_window_stacks_every_sequence_on_it():
    envs = batch_envs()[:3]
    b = wd.from_envelopes(envs, 1.0, window=(-50.0, 3000.0), chunks=(2, 999))
    assert b.layout == "stack" and b.start == -50.0 and b.array.shape == (3, 3050)
    got = b.array.compute()
    for i, env in enumerate(envs):
        from wavemint_awg import render_window

        _, wave = render_window(env, wm.WaveCache(1.0), -50.0, 3050,
                                complex_output=b.array.dtype == np.complex64)
        assert same_bits(got[i], wave)


def test_long_rows_are_cut_into_chunks_with_their_terms():
    # rows longer than a chunk ship only their terms to each chunk
    envs = [seqs.drag_mixed(), seqs.SPLIT_KEYS["phasor tables"][0](), wm.Rect(1.0, 2.0, 1.0)]
    b = wd.from_envelopes(envs, 1.0, chunks=(3, 100), layout="list")
    parts = [r for blk in blocks_of(b.array) for r in blk.rows if r.payload is not None]
    assert any(r.payload != b.envelopes[0] and r.payload is not None for r in parts)
    got = b.array.compute()
    for i, env in enumerate(envs):
        t0, wave = decode(env, 1.0)
        assert same_bits(got[i, :len(wave)], wave.astype(b.array.dtype))


def test_map_rows_applies_to_each_whole_row():
    envs = batch_envs()
    for layout in ("stack", "list"):
        b = wd.from_envelopes(envs, 0.5, layout=layout, chunks=(2, 500))
        got = b.array.compute()
        peaks = b.map_rows(lambda w: np.abs(w).max() if len(w) else 0.0, np.float32).compute()
        expected = [np.abs(got[i, :n]).max() if n else 0.0 for i, n in enumerate(b.lengths)]
        assert same_bits(peaks, np.array(expected, np.float32))
        firsts = b.map_rows(lambda w: np.concatenate([w, np.zeros(4, w.dtype)])[:4],
                            b.array.dtype, shape=(4,)).compute()
        assert same_bits(firsts, got[:, :4])


# ---------------------------------------------------------------- xarray

def test_dataarrays_carry_the_time_of_every_sample():
    pytest.importorskip("xarray")
    env = seqs.drag_mixed()
    lazy = wd.from_envelope(env, 0.5, chunks=1000, unit="ns")
    x = wd.to_xarray(lazy)
    assert x.dims == ("time",) and x.attrs["units"] == "ns"
    n = lazy.array.shape[0]
    np.testing.assert_allclose(x["time"].values, lazy.start + np.arange(n) * 0.5, rtol=0,
                               atol=1e-9)
    k = int((100.0 - lazy.start) / 0.5)
    assert x["time"].values[k] == 100.0
    assert same_bits(x.isel(time=slice(k, k + 40)).values, decode(env, 0.5, 100.0, 120.0)[1])
    b = wd.from_envelopes(batch_envs(), 0.5, layout="list")
    xb = b.to_xarray()
    assert xb.dims == ("sequence", "sample")
    assert (xb["start"].values == b.starts).all() and (xb["length"].values == b.lengths).all()
    stacked = wd.from_envelopes(batch_envs()[:3], 0.5, layout="stack")
    s = stacked.to_xarray()
    assert s.dims == ("sequence", "time") and s["time"].values[0] == stacked.start


# ---------------------------------------------------------------- cluster

@pytest.fixture(scope="module")
def client():
    with wd.cluster(n_workers=2) as c:
        yield c


@pytest.fixture
def distributed(client):
    # the cluster, not the synchronous scheduler of the other tests
    with dask.config.set(scheduler=client.get):
        yield client


def test_zarr_store_of_a_sequence_and_a_batch(distributed, tmp_path):
    pytest.importorskip("zarr")
    env = seqs.drag_mixed()
    lazy = wd.from_envelope(env, 1.0, chunks=777, unit="ns")
    group = wd.to_zarr(lazy, tmp_path / "seq.zarr")
    assert group.attrs["format"] == wd.FORMAT
    assert group.attrs["start"] == lazy.start and group.attrs["unit"] == "ns"
    assert same_bits(group["wave"][:], decode(env, 1.0)[1])
    assert wm.serialization(wm.deserialization(group["envelope"][:].tobytes())) == \
        wm.serialization(env)
    assert len(wd.verify_zarr(tmp_path / "seq.zarr", windows=5, samples=300)) == 5
    back = wd.from_zarr(tmp_path / "seq.zarr")
    assert back.start == lazy.start and same_bits(back.array.compute(), group["wave"][:])

    b = wd.from_envelopes(batch_envs(), 0.5, chunks=(3, 2000))
    wd.to_zarr(b, tmp_path / "batch.zarr")
    wd.verify_zarr(tmp_path / "batch.zarr", windows=10, samples=500)
    back = wd.from_zarr(tmp_path / "batch.zarr")
    assert back.layout == b.layout and back.reason == b.reason
    assert same_bits(back.array.compute(), b.array.compute())
    assert same_bits(back.map_rows(lambda w: np.abs(w).sum(), np.float64).compute(),
                     b.map_rows(lambda w: np.abs(w).sum(), np.float64).compute())
    with pytest.raises(FileExistsError, match="already holds a Zarr store: pass overwrite=True"):
        wd.to_zarr(b, tmp_path / "batch.zarr")
    wd.to_zarr(b, tmp_path / "batch.zarr", overwrite=True)


def test_verify_finds_a_changed_sample(tmp_path):
    zarr = pytest.importorskip("zarr")
    env = seqs.gaussian_train()
    wd.to_zarr(wd.from_envelope(env, 1.0, chunks=1000), tmp_path / "s.zarr", scheduler="sync")
    wave = zarr.open_array(tmp_path / "s.zarr" / "wave", mode="r+")
    wave[5] = wave[5] + np.float32(1e-7)
    with pytest.raises(ValueError, match=r"row 0, columns 0 \.\. 99 \(first at 5\)"):
        wd.verify_zarr(tmp_path / "s.zarr", windows=1, samples=100)


def test_xarray_reads_the_store(distributed, tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("zarr")
    b = wd.from_envelopes(batch_envs()[:4], 1.0, layout="stack", unit="ns")
    wd.to_zarr(b, tmp_path / "b.zarr")
    ds = xr.open_zarr(tmp_path / "b.zarr")
    assert ds["wave"].dims == ("sequence", "time")
    assert same_bits(ds["wave"].values, b.array.compute())


def test_reduction_runs_on_the_workers(distributed):
    envs = [seqs.SEQUENCES[n]() for n in sorted(seqs.SEQUENCES)] * 3
    b = wd.from_envelopes(envs, 1.0, layout="stack", chunks=(4, 5000))
    peaks = wd.compute(abs(b.array).max(axis=1), b.map_rows(lambda w: np.abs(w).max(),
                                                             np.float32))
    expected = [np.abs(decode(e, 1.0)[1]).max() for e in envs]
    assert same_bits(peaks[0], np.array(expected, np.float32))
    assert same_bits(peaks[1], np.array(expected, np.float32))


def test_killed_worker_mid_store_still_stores_exactly(client, tmp_path):
    pytest.importorskip("zarr")
    env = seqs.slow_sequence(1500)  # every pulse a cache miss: chunks take a while
    lazy = wd.from_envelope(env, 1.0, chunks=500_000)
    pids = client.run(os.getpid)
    failure = {}

    def run():
        try:
            wd.to_zarr(lazy, tmp_path / "k.zarr", client=client)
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
    assert victim is not None, "no chunk was seen running"
    os.kill(pids[victim], signal.SIGKILL)
    thread.join(180)
    assert not thread.is_alive() and not failure, failure
    wd.verify_zarr(tmp_path / "k.zarr", windows=6, samples=20_000)


def reset_flaky():
    import wavemint_dask._lazy as lazy

    lazy._failed_once = False


def flaky_render(block):
    """Fails the first time it runs in a worker process, then renders."""
    import wavemint_dask._lazy as lazy

    if not getattr(lazy, "_failed_once", False):
        lazy._failed_once = True
        raise OSError("a passing fault")
    return lazy._render_block(block)


def test_a_failed_chunk_is_retried(client):
    env = seqs.drag_mixed()
    lazy = wd.from_envelope(env, 1.0, chunks=3000)
    blocks = {(k,): b for k, b in enumerate(blocks_of(lazy.array))}

    def flaky(name):  # keys of their own, so that no result of another run is taken
        return wd._lazy._blockwise(f"flaky-{name}-{lazy.array.name}", blocks,
                                   lazy.array.chunks, lazy.array.dtype, func=flaky_render)

    client.run(reset_flaky)
    (got,) = wd.compute(flaky("retried"), client=client, retries=2)
    assert same_bits(got, decode(env, 1.0)[1])
    client.run(reset_flaky)
    with pytest.raises(OSError, match="a passing fault"):
        wd.compute(flaky("not retried"), client=client, retries=0)


def test_store_on_a_cluster_without_workers_raises(monkeypatch, tmp_path):
    pytest.importorskip("zarr")
    monkeypatch.setattr(wd, "_WORKER_GRACE", 0.5)
    with wd.cluster(n_workers=1) as c:
        c.cluster.scale(0)
        seqs.wait_for(lambda: not c.nthreads())
        lazy = wd.from_envelope(seqs.gaussian_train(), 1.0)
        with pytest.raises(RuntimeError, match="has no workers to render on"):
            wd.to_zarr(lazy, tmp_path / "n.zarr", client=c)
        with pytest.raises(RuntimeError, match="has no workers to render on"):
            wd.compute(lazy.array, client=c)


def test_cluster_workers_keep_render_buffers_on_the_heap(client):
    # Dask's own default (a 64 KiB trim threshold) would make every buffer
    # beyond 128 KiB a new mapping
    env = client.run(lambda: {k: os.environ.get(k) for k in wd.WORKER_ENVIRON})
    for values in env.values():
        assert values == {k: str(v) for k, v in wd.WORKER_ENVIRON.items()}
