"""Lazy Dask arrays of wavemint sequences: a local cluster against one process.

Ratios are cluster time / one-process time, both measured in this run (below
1 the cluster wins). The cluster is started once (its start shown apart);
every run renders with new caches, as the single process does.

1. The RB batch: --sequences randomized-benchmarking sequences of 10 to
   1,000 mixed DRAG pulses (two Gaussian DRAGs and a cosine DRAG) with
   per-pulse complex amplitudes, about 0.76 GB of complex64 samples.
   - stored to Zarr: `wavemint_dask.to_zarr(from_envelopes(...))` on the
     cluster, against one process that renders every sequence and writes
     the same array (same chunks, Zarr's default compressor) to a store;
     and against `to_zarr` with Dask's synchronous scheduler (the same
     tasks, one after the other in this process).
   - reduced: the peak amplitude of every sequence, on the cluster with
     `LazyBatch.map_rows` and with `abs(array).max(axis=1)` of the stacked
     array, against one process that renders each sequence and takes its
     peak.
2. With --long N: one sequence of at least N complex64 samples (4e9 for the
   figure on the docs page: 32 GB, more than the machine's memory) stored
   to Zarr by a local cluster of 2 workers limited to --memory each; the
   peak memory of each worker is read from the kernel (VmHWM), and spot
   windows are read back and compared with `decode_envelope` windows bit
   for bit. The store goes to --dir and is deleted afterwards; the run
   refuses to start when the disk would keep less than --keep-free free.

Run: .venv/bin/python bench/bench_dask_arrays.py [--sequences N] [--workers N] [--repeats N]
     nice -n 10 .venv/bin/python bench/bench_dask_arrays.py --long 4e9 --dir /work/scratch
"""
import argparse
import os
import shutil
import tempfile
import time

import numpy as np
import wavemint as wm
import wavemint_dask as wd
from timing import best_of

RES = 1.0


def rb_batch(n, seed=0):
    """n RB-like sequences of 10-1,000 mixed DRAG pulses every 94 steps, each
    pulse with a complex amplitude (a Clifford phase times a small spread)."""
    rng = np.random.default_rng(seed)
    shapes = [wm.GaussianDRAG(0.0, 4.0, 1.0, 0.5, 0.0, 0.0),
              wm.GaussianDRAG(0.0, 4.0, 0.5, 0.5, 0.0, 0.0),
              wm.CosineDRAG(0.0, 24.0, 1.0, 0.5, 0.0, 0.0)]
    table = np.exp(0.5j * np.pi * np.arange(4)).astype(np.complex64)
    out = []
    for _ in range(n):
        k = int(rng.integers(10, 1001))
        kind = rng.integers(0, 3, k)
        t = np.arange(k) * 94.0 + 12.0
        amps = (table[rng.integers(0, 4, k)] * rng.uniform(0.9, 1.0, k)).astype(np.complex64)
        env = None
        for j, shape in enumerate(shapes):
            sel = kind == j
            if sel.any():
                part = wm.align(shape, t[sel], amps[sel])
                env = part if env is None else env + part
        out.append(env)
    return out


def peak(w):
    return np.abs(w).max() if len(w) else np.float32(0)


def single_peaks(envs):
    return np.array([peak(wm.decode_envelope(e, wm.WaveCache(RES))[1]) for e in envs],
                    np.float32)


def single_store(envs, batch, path):
    """One process: every sequence rendered with a new cache, the rows
    written chunk by chunk to an array like the one to_zarr writes."""
    import zarr

    shutil.rmtree(path, ignore_errors=True)
    group = zarr.open_group(path, mode="w")
    arr = batch.array
    rows, cols = arr.chunks[0][0], arr.chunks[1][0]
    wave = group.create_array("wave", shape=arr.shape, chunks=(rows, cols), dtype=arr.dtype,
                              fill_value=0)
    width = arr.shape[1]
    for r0 in range(0, len(envs), rows):
        block = np.zeros((min(rows, len(envs) - r0), width), arr.dtype)
        for r, env in enumerate(envs[r0:r0 + rows]):
            t0, w = wm.decode_envelope(env, wm.WaveCache(RES))
            k = round(t0 / RES) - int(batch.firsts[r0 + r])
            block[r, k:k + len(w)] = w
        wave[r0:r0 + len(block)] = block
    blob = np.frombuffer(b"".join(wm.serialization(e) for e in envs), np.uint8)
    group.create_array("envelope", data=blob)


def rb(args):
    envs = rb_batch(args.sequences)
    samples = sum(len(wm.decode_envelope(e, wm.WaveCache(RES))[1]) for e in envs)
    batch = wd.from_envelopes(envs, RES)
    stacked = wd.from_envelopes(envs, RES, layout="stack")
    print(f"-- RB batch: {len(envs)} sequences, {samples / 1e6:.1f} M samples "
          f"({samples * 8 / 1e9:.2f} GB complex64); layout {batch.layout}: {batch.reason}")
    print(f"   array {batch.array.shape}, chunks {batch.array.chunksize}, "
          f"{batch.array.npartitions} tasks; {os.cpu_count()} cores (shared machine)")
    tmp = tempfile.mkdtemp(prefix="wm-bench-")
    r = args.repeats
    try:
        expected = single_peaks(envs)
        t_peak = best_of(lambda: single_peaks(envs), r)[0]
        t_store = best_of(lambda: single_store(envs, batch, f"{tmp}/one.zarr"), r)[0]

        def sync_store():
            wd.to_zarr(batch, f"{tmp}/sync.zarr", overwrite=True, scheduler="sync")
        t_sync = best_of(sync_store, r)[0] if args.sync else None

        t = time.perf_counter()
        with wd.cluster(args.workers) as client:
            start = time.perf_counter() - t
            client.run(lambda: None)
            t_map = best_of(lambda: batch.map_rows(peak, np.float32).compute(), r)
            t_abs = best_of(lambda: abs(stacked.array).max(axis=1).compute(), r)
            t_zarr = best_of(lambda: wd.to_zarr(batch, f"{tmp}/cluster.zarr", overwrite=True,
                                                progress=False), r)[0]
            checked = wd.verify_zarr(f"{tmp}/cluster.zarr", windows=16, samples=20000)
        assert np.array_equal(t_map[1], expected) and np.array_equal(t_abs[1], expected)
        print(f"   cluster of {args.workers} workers: start {start:.2f} s (not in the times); "
              f"{len(checked)} stored windows equal to decode_envelope")
        print(f"{'case':58s} {'one process':>12s} {'cluster':>9s} {'ratio':>6s}")
        rows = [("stored to Zarr", t_store, t_zarr),
                ("peak per sequence, map_rows", t_peak, t_map[0]),
                ("peak per sequence, abs(stacked).max(axis=1)", t_peak, t_abs[0])]
        for name, one, par in rows:
            print(f"   {name:55s} {one:10.3f} s {par:7.3f} s {par / one:6.2f}")
        if t_sync is not None:
            print(f"   (to_zarr with the synchronous scheduler in one process: {t_sync:.3f} s, "
                  f"cluster / that {t_zarr / t_sync:.2f})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def long_sequence(samples, spacing=4000.0):
    """Mixed DRAG pulses (960 steps each) every `spacing` steps with
    per-pulse complex amplitudes, reaching `samples` samples."""
    n = int(np.ceil(samples / spacing))
    rng = np.random.default_rng(1)
    drag = wm.GaussianDRAG(0.0, 160.0, 1.0, 20.0, 0.0, 0.0)
    cos = wm.CosineDRAG(0.0, 960.0, 0.8, 20.0, 0.0, 0.0)
    amps = (np.exp(2j * np.pi * rng.random(n)) * rng.uniform(0.5, 1.0, n)).astype(np.complex64)
    t = np.arange(n) * spacing + 500.0
    odd = np.arange(n) % 2 == 1
    return wm.align(drag, t[~odd], amps[~odd]) + wm.align(cos, t[odd], amps[odd])


def peak_rss(client):
    def hwm():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0
    return client.run(hwm)


def long_store(args):
    total, used, free = shutil.disk_usage(args.dir)
    need = args.long * 8  # uncompressed bound
    print(f"-- long sequence: {args.long:.3g} samples ({args.long * 8 / 1e9:.1f} GB complex64); "
          f"disk {free / 1e9:.1f} GB free at {args.dir}")
    if free - need < args.keep_free * 1e9:
        raise SystemExit(f"refusing: storing up to {need / 1e9:.1f} GB would leave less than "
                         f"{args.keep_free} GB free")
    t = time.perf_counter()
    env = long_sequence(args.long)
    t_build = time.perf_counter() - t
    t = time.perf_counter()
    lazy = wd.from_envelope(env, RES, chunks=args.chunk)
    t_plan = time.perf_counter() - t
    arr = lazy.array
    print(f"   built in {t_build:.1f} s, "
          f"planned in {t_plan:.1f} s: {arr.shape[0] / 1e9:.2f} G samples, "
          f"{arr.npartitions} chunks of {args.chunk} samples")
    path = os.path.join(args.dir, "wm-long.zarr")
    try:
        with wd.cluster(2, memory_limit=args.memory) as client:
            t = time.perf_counter()
            wd.to_zarr(lazy, path, overwrite=True, progress=args.progress)
            t_store = time.perf_counter() - t
            peaks = peak_rss(client)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)
        print(f"   stored in {t_store:.1f} s ({arr.nbytes / t_store / 1e9:.2f} GB/s of samples), "
              f"{size / 1e9:.2f} GB on disk (compressed)")
        for w, rss in sorted(peaks.items()):
            print(f"   worker {w}: peak memory {rss / 1e9:.2f} GB (limit {args.memory})")
        t = time.perf_counter()
        checked = wd.verify_zarr(path, windows=args.windows, samples=1 << 16)
        print(f"   {len(checked)} windows of 65536 samples read back equal to decode_envelope "
              f"windows bit for bit ({time.perf_counter() - t:.1f} s)")
    finally:
        shutil.rmtree(path, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", type=int, default=2000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--sync", action="store_true",
                        help="also time to_zarr with the synchronous scheduler")
    parser.add_argument("--long", type=float, default=0.0,
                        help="samples of the long sequence (0: not run)")
    parser.add_argument("--chunk", type=int, default=1 << 24)
    parser.add_argument("--memory", default="2GB")
    parser.add_argument("--windows", type=int, default=16)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--keep-free", type=float, default=25.0)
    parser.add_argument("--progress", action="store_true")
    args, _ = parser.parse_known_args()  # bench/run_all.py passes its own arguments through
    import dask

    # The graphs carry the envelopes' bytes, which are the work itself.
    dask.config.set({"distributed.admin.large-graph-warning-threshold": "1TiB"})
    if args.long:
        long_store(args)
    else:
        rb(args)


if __name__ == "__main__":
    # worker processes start by importing this file, which must not rerun the benchmark
    main()
