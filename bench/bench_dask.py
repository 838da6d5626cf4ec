"""wavemint_dask.render / render_many against single-process decode_envelope.

Ratios are parallel time / single-process time, both measured in this run
(below 1 the parallel path wins).  Clusters of 1 and 2 local worker processes
are started once (start-up shown separately) and reused.  Every timed run uses
resolution 1.0 with cold caches: the baseline gets a fresh WaveCache, and the
calls render with new caches (the default); one line shows the cached train
again with keep_caches=True and warm worker caches (kept from the previous
call).

Cases: a cached DRAG train (one pulse shape, --train pulses); --distinct pulses
that are all cache misses (RippleRect, Custom, width sweeps of Gaussian and
DRAG); render_many of --many sequences of --distinct pulses.  Then the cost of
each stage of render (edge search, pickling, shipping, assembly) per block,
and a sweep of sizes for the crossover.

Run: .venv/bin/python bench/bench_dask.py [--train N] [--distinct N] [--many N] [--repeats N]
"""
import argparse
import os
import pickle
import time

import numpy as np
import wavemint as wm
import wavemint_dask as wd
from timing import best_of

RES = 1.0


def drop_worker_caches(client):
    """Empties the WaveCaches that every worker keeps between tasks (with
    keep_caches=True)."""
    def drop():
        wd._worker_state.caches = {}
    for w in client.scheduler_info()["workers"]:
        client.submit(drop, workers=[w], pure=False).result()


def cold(client, fn, repeats):
    """Best seconds of fn over `repeats` runs, worker caches emptied before each."""
    def run():
        drop_worker_caches(client)
        t = time.perf_counter()
        fn()
        return time.perf_counter() - t
    return min(run() for _ in range(repeats))


def cached_train(n):
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)  # spans [-18, 18]
    return wm.align(drag, np.arange(n) * 48.0 + 0.37, np.linspace(0.1, 1.0, n).astype(np.float32))


def distinct_pulses(n, seed=0):
    """n pulses, every one a cache miss: RippleRect, Custom, swept widths."""
    rng = np.random.default_rng(seed)
    terms = []
    for i in range(n):
        t = i * 100.0 + 0.3 + seed * 0.01
        kind = i % 4
        if kind == 0:
            terms.append(wm.RippleRect(t, 40.0 + i * 1e-3, 0.6, 3.0, 0.1, 0.05, 0.02, 0.01))
        elif kind == 1:
            terms.append(wm.Custom(t, 0.5, rng.random(64).astype(np.float32)))
        elif kind == 2:
            terms.append(wm.Gaussian(t, 6.0 + i * 1e-3, 0.7))
        else:
            terms.append(wm.GaussianDRAG(t + 20.0, 5.0 + i * 1e-3, 0.9, 0.2, 0.0, 0.0))
    env = terms[0]
    for x in terms[1:]:
        env += x
    return env


def single(env, res):
    return wm.decode_envelope(env, wm.WaveCache(res))


def timed_pair(env, client, repeats):
    """(single-process seconds, parallel seconds) at fresh resolutions."""
    t_single = best_of(lambda: single(env, RES), repeats)[0]
    t_par = cold(client, lambda: wd.render(env, RES, client=client), repeats)
    return t_single, t_par


def stages(env, client, res):
    """Seconds spent in each stage of one render, and the block count."""
    t = time.perf_counter()
    work = wd._plan(env, res, len(client.nthreads()), None, prime=True)
    parts = [p for p, _ in work]
    t_edges = time.perf_counter() - t
    t = time.perf_counter()
    payloads = [pickle.dumps(p, protocol=pickle.HIGHEST_PROTOCOL) for p in parts]
    t_pickle = time.perf_counter() - t
    nbytes = sum(len(p) for p in payloads)
    # shipping: the same payloads to the workers and a tiny answer back
    t = time.perf_counter()
    client.gather([client.submit(len, p, pure=False) for p in payloads])
    t_ship = time.perf_counter() - t
    pieces = client.gather(wd._submit(client, work, res, env.is_complex(), False))
    t = time.perf_counter()
    wd._assemble(pieces, res, env.is_complex())
    t_assemble = time.perf_counter() - t
    t = time.perf_counter()
    client.gather([client.submit(len, b"", pure=False) for _ in parts])
    t_empty = time.perf_counter() - t
    return dict(blocks=len(parts), edges=t_edges, pickle=t_pickle, ship=t_ship,
                empty=t_empty, assemble=t_assemble, nbytes=nbytes,
                samples=sum(len(w) for _, w in pieces))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train", type=int, default=10**6)
    parser.add_argument("--distinct", type=int, default=10**4)
    parser.add_argument("--many", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=2)
    args, _ = parser.parse_known_args()  # bench/run_all.py passes its own arguments through
    r = args.repeats

    train = cached_train(args.train)
    distinct = distinct_pulses(args.distinct)
    many = [wm.align(wm.GaussianDRAG(0.0, 4.0 + 0.01 * k, 1.0, 0.3, 0.0, 0.0),
                     np.arange(args.distinct) * 40.0 + 0.1 * k) for k in range(args.many)]

    t_single = {
        "train": best_of(lambda: single(train, RES), r)[0],
        "distinct": best_of(lambda: single(distinct, RES), r)[0],
        # one cache for the whole sweep, as a single process would keep it
        "many": best_of(lambda: [wm.decode_envelope(e, wc) for wc in [wm.WaveCache(RES)]
                                 for e in many], r)[0],
    }
    wc_warm = wm.WaveCache(RES)
    wm.decode_envelope(train, wc_warm)
    t_single["train_warm"] = best_of(lambda: wm.decode_envelope(train, wc_warm), r)[0]

    print(f"-- machine: {os.cpu_count()} cores; ratio = parallel / single-process decode_envelope")
    print(f"{'case':44s} {'single':>9s} {'1 worker':>17s} {'2 workers':>17s}")
    rows = {k: [] for k in ("train", "train_warm", "distinct", "many")}
    details = {}
    for n_workers in (1, 2):
        t = time.perf_counter()
        cm = wd.cluster(n_workers)
        client = cm.__enter__()
        startup = time.perf_counter() - t
        try:
            rows["train"].append(cold(client, lambda: wd.render(train, RES), r))
            wd.render(train, RES, keep_caches=True)  # every worker's cache now holds the pulse
            rows["train_warm"].append(
                best_of(lambda: wd.render(train, RES, keep_caches=True), r)[0])
            rows["distinct"].append(cold(client, lambda: wd.render(distinct, RES), r))
            rows["many"].append(cold(client, lambda: wd.render_many(many, RES), r))
            if n_workers == 2:
                details["train"] = stages(train, client, RES)
                details["distinct"] = stages(distinct, client, RES)
                sweep = []
                for n in (300, 1000, 3000, 10000):
                    sweep.append((f"{n} distinct pulses", timed_pair(distinct_pulses(n, 1), client, r)))
                for n in (10**4, 10**5):
                    sweep.append((f"{n} cached DRAG pulses", timed_pair(cached_train(n), client, r)))
        finally:
            t = time.perf_counter()
            cm.__exit__(None, None, None)
            close = time.perf_counter() - t
        print(f"   cluster of {n_workers}: start {startup:.2f} s, close {close:.2f} s "
              f"(paid by every call made without a client or cluster())")

    names = {
        "train": f"{args.train} cached DRAG pulses (cold caches)",
        "train_warm": f"{args.train} cached DRAG pulses (keep_caches, warm)",
        "distinct": f"{args.distinct} distinct pulses (all misses)",
        "many": f"render_many: {args.many} x {args.distinct} pulses",
    }
    for key, name in names.items():
        base = t_single[key]
        cells = "".join(f" {t:8.3f} s {t / base:5.2f}x" for t in rows[key])
        print(f"{name:44s} {base:7.3f} s{cells}")

    print("-- stages of one render on 2 workers (per block in brackets)")
    for key, d in details.items():
        b = d["blocks"]
        ship = d["ship"] - d["empty"]
        print(f"{names[key].split(' (')[0]:44s} {b} blocks, {d['nbytes'] / 1e6:.1f} MB pickled, "
              f"{d['samples'] / 1e6:.2f} M samples")
        for label, sec in (("edge search and primers", d["edges"]),
                           ("pickling", d["pickle"]),
                           ("round trip of an empty task", d["empty"]),
                           ("shipping the payloads (beyond empty tasks)", ship),
                           ("assembly", d["assemble"])):
            print(f"   {label:44s} {sec * 1e3:9.1f} ms  ({sec / b * 1e3:7.2f} ms)")

    print("-- crossover sweep on 2 workers (ratio below 1: parallel wins)")
    for name, (ts, tp) in sweep:
        print(f"   {name:41s} single {ts * 1e3:8.1f} ms  parallel {tp * 1e3:8.1f} ms  {tp / ts:5.2f}x")


if __name__ == "__main__":
    # worker processes start by importing this file, which must not rerun the benchmark
    main()
