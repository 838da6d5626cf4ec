"""Parallel rendering of wavemint envelopes on Dask.

``render`` cuts one long pulse sequence into time blocks with ``wavemint.split``,
renders the blocks on Dask workers and adds the block renderings into one array
at their grid offsets.  ``render_many`` renders many independent envelopes, one
task each.  Both return exactly what
``wavemint.decode_envelope(env, WaveCache(resolution))`` returns on one core.

A WaveCache reuses the rendering of a pulse for any later pulse whose
parameters are within one quantum of it, and the first rendering wins.  So
by default every call renders with new caches, and each block's cache first
receives the sequence's first pulse of every cache key the block uses, in
term order: every block resolves each key as one cache would, whatever the
workers rendered before.  With ``keep_caches=True`` each worker keeps one
cache per resolution between tasks instead (faster for repeated calls, but
see ``render``).

``from_envelope`` and ``from_envelopes`` give a sequence, or a batch of them,
as lazy Dask arrays instead, rendered chunk by chunk where they are computed
(each chunk exactly the same window of a single-process render); ``to_zarr``
stores them from the workers, with the envelopes' bytes beside the samples
(``verify_zarr`` renders windows again and compares), ``to_xarray`` adds the
time coordinate, and ``compute`` computes on a cluster with retries and no
hang when it has no workers.

Without a ``client`` the calls start a ``LocalCluster`` with one single-threaded
worker process per core and close it afterwards; inside ``with cluster():`` the
calls share that cluster instead.  Needs ``dask[distributed]``
(``pip install 'wavemint[dask]'``).
"""
from __future__ import annotations

import contextlib
import logging
import math
import os
import pickle
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from types import ModuleType
from typing import TYPE_CHECKING, Any, Union

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect.grid import QUANTUM, check_resolution, term_position

from ._uses import Uses, first_uses, is_empty_sum

# Dask's Client and LocalCluster are not annotated; the calls into them carry
# `type: ignore[no-untyped-call]` so that this module passes mypy --strict.
if TYPE_CHECKING:
    from distributed import Client, Future

# What decode_envelope returns: the time of the first sample and the samples.
Rendered = tuple[float, npt.NDArray[Any]]
# How render is told where to cut: automatically, into N blocks, or at given times.
Blocks = Union[None, int, Iterable[float]]

__all__ = ["render", "render_many", "cluster", "from_envelope", "from_envelopes", "LazyWave",
           "LazyBatch", "to_xarray", "to_zarr", "from_zarr", "verify_zarr", "compute",
           "BLOCKS_PER_WORKER", "FORMAT", "WORKER_ENVIRON"]

# Set in the environment of the worker processes of the clusters `cluster()`
# starts, before they start. Dask's nanny sets MALLOC_TRIM_THRESHOLD_ to 64 KiB
# by default, which turns off glibc's adaptive mmap threshold: every buffer of
# more than 128 KiB (the samples of any but the shortest render) is then a new
# mapping whose pages the kernel faults in and zeroes again on every render,
# several times slower than in a plain process. These keep buffers of up to
# 32 MiB on the heap and give memory back to the system above 64 MiB unused.
WORKER_ENVIRON = {"MALLOC_TRIM_THRESHOLD_": 64 << 20, "MALLOC_MMAP_THRESHOLD_": 32 << 20}

# A few blocks per worker, so that one slow block does not leave the others idle.
BLOCKS_PER_WORKER = 3

# Candidate edges tried per automatic block edge before that edge is given up.
_PROBES_PER_EDGE = 16
# Automatic edges given up before the search stops altogether.
_MISSED_EDGES_KEPT = 3
_GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0

# Seconds a call waits for a cluster without workers to gain one before it
# gives up, and between two looks at unfinished tasks.
_WORKER_GRACE = 10.0
_POLL = 0.5

_current_client: Client | None = None


def _distributed() -> ModuleType:
    """The distributed package, or an error that says how to install it."""
    try:
        import dask  # noqa: F401
        import distributed
    except ImportError as e:
        raise ModuleNotFoundError(
            "wavemint_dask needs dask[distributed]: pip install 'wavemint[dask]'") from e
    return distributed


# ---------------------------------------------------------------- worker side

_worker_state = threading.local()
# Resolutions whose caches a worker thread keeps; older ones are dropped first.
_CACHES_KEPT = 8


def _worker_cache(resolution: float) -> wm.WaveCache:
    """The WaveCache of this worker thread for `resolution`, kept between tasks."""
    caches = getattr(_worker_state, "caches", None)
    if caches is None:
        caches = _worker_state.caches = {}
    wc = caches.pop(resolution, None)
    if wc is None:
        wc = wm.WaveCache(resolution)
        while len(caches) >= _CACHES_KEPT:
            caches.pop(next(iter(caches)))
    caches[resolution] = wc  # most recently used last
    return wc  # type: ignore[no-any-return]  # a thread-local dict holds Any


def _render_pickled(payload: bytes, primers: Sequence[bytes], resolution: float,
                    as_complex: bool, keep_caches: bool) -> Rendered:
    """Task body: renders one envelope, after its primers, with a new cache
    (or the worker's own with `keep_caches`).

    The primers are serialized terms whose renders fill the cache first, so
    that their keys resolve as in one cache for the whole sequence; they are
    rendered as the sequence renders them (complex for a complex sequence).
    The workers are the parallelism: the render itself takes one thread."""
    os.environ["WAVEMINT_NUM_THREADS"] = "1"
    wc = _worker_cache(resolution) if keep_caches else wm.WaveCache(resolution)
    for data in primers:
        term = wm.deserialization(data)
        if as_complex and not term.is_complex():
            term = term * (1 + 0j)
        wm.decode_envelope(term, wc)
    env = pickle.loads(payload)
    start, wave = wm.decode_envelope(env, wc)
    return start, wave


# ---------------------------------------------------------------- clusters

def _local_cluster(n_workers: int | None = None, **options: Any) -> Client:
    dist = _distributed()
    n = n_workers or os.cpu_count() or 1
    # No dashboard; the scheduler's small HTTP server takes any free port, so
    # that several clusters on one machine do not compete for the default one.
    # Task failures reach the caller as exceptions; the cluster's own log would
    # only add shutdown races (a last heartbeat to a closed scheduler).
    import dask

    # The nannies read this when they are made, and use it for every worker
    # process they start, restarts included.
    environ = {f"distributed.nanny.pre-spawn-environ.{k}": v for k, v in WORKER_ENVIRON.items()}
    with dask.config.set(environ):
        settings: dict[str, Any] = dict(
            n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
            silence_logs=logging.CRITICAL)
        lc = dist.LocalCluster(**{**settings, **options})
    try:
        client: Client = dist.Client(lc, set_as_default=False)
        return client
    except BaseException:
        lc.close()
        raise


def _close(client: Client) -> None:
    cluster_ = client.cluster
    client.close()  # type: ignore[no-untyped-call]
    if cluster_ is not None:
        cluster_.close()


@contextlib.contextmanager
def cluster(n_workers: int | None = None, **options: Any) -> Iterator[Client]:
    """Starts a LocalCluster of worker processes (one per core by default,
    one thread each) and yields its Client.  Inside the block, the calls of
    this module made without a client use this cluster; it is closed on
    leaving the block.  `options` go to ``distributed.LocalCluster`` (for
    instance ``memory_limit="2GB"`` per worker)."""
    global _current_client
    client = _local_cluster(n_workers, **options)
    previous, _current_client = _current_client, client
    try:
        yield client
    finally:
        _current_client = previous
        _close(client)


@contextlib.contextmanager
def _client_for(client: Client | str | None) -> Iterator[Client]:
    """The Client to run on, and whether this call must close it."""
    if client is None and _current_client is not None:
        yield _current_client
    elif client is None:
        c = _local_cluster()
        try:
            yield c
        finally:
            _close(c)
    elif isinstance(client, str):
        remote: Client = _distributed().Client(client, set_as_default=False)
        try:
            yield remote
        finally:
            remote.close()  # type: ignore[no-untyped-call]
    else:
        yield client


_NO_WORKERS = ("the Dask cluster has no workers to render on (a LocalCluster whose workers "
               "died again and again is left without any): start a new cluster or add workers")


def _deadline(timeout: float | None) -> float | None:
    if timeout is None:
        return None
    if not timeout > 0:
        raise ValueError(f"timeout must be a positive number of seconds, got {timeout!r}")
    return time.monotonic() + float(timeout)


def _timed_out(timeout: float | None) -> TimeoutError:
    return TimeoutError(f"the render did not finish within timeout={timeout!r} s")


def _worker_count(client: Client, deadline: float | None, timeout: float | None) -> int:
    """Workers of the cluster; waits a little for one when there are none,
    then raises (RuntimeError, or TimeoutError when `timeout` ends first)."""
    n = len(client.nthreads())  # type: ignore[no-untyped-call]
    if n:
        return n
    wait = _WORKER_GRACE if deadline is None else min(_WORKER_GRACE,
                                                      deadline - time.monotonic())
    try:
        client.wait_for_workers(1, timeout=max(wait, 0.0))
    except TimeoutError:
        if deadline is not None and time.monotonic() >= deadline:
            raise _timed_out(timeout) from None
        raise RuntimeError(_NO_WORKERS) from None
    return max(1, len(client.nthreads()))  # type: ignore[no-untyped-call]


def _done(future: Future[Rendered]) -> bool:
    return bool(future.done())  # type: ignore[no-untyped-call]


def _wait_done(future: Future[Rendered], seconds: float) -> None:
    """Returns when the task is done (finished, failed or cancelled) or
    after about `seconds`, checking its state from every millisecond to
    every 20 ms."""
    end = time.monotonic() + seconds
    pause = 0.001
    while not _done(future) and time.monotonic() < end:
        time.sleep(pause)
        pause = min(2 * pause, 0.02)


def _gather(client: Client, futures: list[Future[Rendered]], deadline: float | None,
            timeout: float | None) -> list[Rendered]:
    """The results of the tasks, in order. Raises the first failed task's
    exception; TimeoutError when `timeout` ends first; RuntimeError when the
    cluster has had no workers for a while (its tasks would wait for ever)."""
    results: list[Rendered | None] = [None] * len(futures)
    remaining = list(range(len(futures)))
    without_workers: float | None = None
    try:
        while remaining:
            step = _POLL if deadline is None else min(_POLL, max(deadline - time.monotonic(), 0))
            i = remaining[0]
            # Wait for the first task by watching its state, then take its
            # result (or its exception) once done: a result(timeout=) that
            # runs out can fail inside distributed's sync with
            # UnboundLocalError instead of TimeoutError.
            _wait_done(futures[i], step)
            if _done(futures[i]):
                results[i] = futures[i].result()  # raises the task's exception
                remaining.pop(0)
                continue
            for j in remaining:
                if futures[j].status == "error":
                    futures[j].result()  # raises the task's exception
            now = time.monotonic()
            if deadline is not None and now >= deadline:
                raise _timed_out(timeout)
            if client.nthreads():  # type: ignore[no-untyped-call]
                without_workers = None
            elif without_workers is None:
                without_workers = now
            elif now - without_workers >= _WORKER_GRACE:
                raise RuntimeError(_NO_WORKERS)
    finally:
        pending = [f for f in futures if not _done(f)]
        if pending:
            client.cancel(pending)  # type: ignore[no-untyped-call]
    return [r for r in results if r is not None]


def check_client(client: Any) -> Client:
    """`client` if it is a ``distributed.Client``, else a TypeError."""
    dist = _distributed()
    if not isinstance(client, dist.Client):
        raise TypeError(f"client must be a distributed.Client, not {type(client).__name__}")
    checked: Client = client
    return checked


def workers(client: Client) -> int:
    """The worker count of the cluster (after a short wait for one when it
    has none); RuntimeError as `render` raises it when none comes."""
    return _worker_count(client, None, None)


def run_tasks(client: Client, func: Callable[..., Any], payloads: Sequence[tuple[Any, ...]]
              ) -> list[Any]:
    """``func(*payload)`` for every payload, one task each on the workers of
    `client`, in order. Raises the first failing task's exception, and
    RuntimeError when the cluster has no workers, as `render` does. `func`
    must not return None."""
    import dask

    _worker_count(client, None, None)
    # The payloads are the work itself (as in _submit): no warning for their size.
    with dask.config.set({"distributed.admin.large-graph-warning-threshold": "1TiB"}):
        futures = [client.submit(func, *args, pure=False) for args in payloads]
    results: list[Any] = _gather(client, futures, None, None)
    return results


# ---------------------------------------------------------------- blocks

def _margin(resolution: float, first_start: float) -> float:
    """Half width of the term-free window around an automatic edge.

    A term starting at s >= 0 and ending at e renders samples from less than
    one step before s to at most 1.5 steps after e (two trailing samples and
    the rounding of the duration); a term starting before 0 renders from s on
    but up to 2.5 steps after e.  One step more covers a sample count fixed by
    an earlier, quantum-close duration of the same shape.  So terms kept 1.75
    steps away on both sides (2.25 when some term starts before 0), plus two
    quanta for the rounding of times, render to disjoint samples: no sample
    receives terms from two blocks."""
    steps = 1.75 if first_start >= 0.0 else 2.25
    return steps * resolution + 2 * QUANTUM


def _split_at_gap(env: wm.AbstractEnvelope, start: float, end: float, edge: float,
                  margin: float) -> list[wm.AbstractEnvelope] | None:
    """The terms before and after `edge` as two sums, or None when a term
    reaches into (edge - margin, edge + margin)."""
    try:
        return wm.split(env, [start, edge - margin], [edge + margin, end])
    except RuntimeError:
        return None


def _auto_edges(env: wm.AbstractEnvelope, start: float, end: float, n_blocks: int,
                resolution: float, strict: bool) -> list[float]:
    """Edges near the times that cut [start, end] into n_blocks equal spans,
    each moved into a gap between terms.  Equal spans mean equal sample counts
    per block.  Every candidate costs one split, and nothing tells where the
    gaps are, so candidates are the target and then quasi-random points within
    a quarter span of it.  Where none is in a gap, the edge is dropped, or with
    `strict` an error names the target time.

    Targets go from left to right, and once an edge is found the candidates
    for the next one are tried on the terms after it only, so a failing
    candidate costs a pass over one block's terms, not over the sequence."""
    width = (end - start) / n_blocks
    m = _margin(resolution, start)
    rest, rest_start = env, start
    edges = []
    misses = 0
    for j in range(1, n_blocks):
        target = start + j * width
        found = None
        for i in range(_PROBES_PER_EDGE):
            c = target if i == 0 else target + width * 0.5 * ((i * _GOLDEN) % 1.0 - 0.5)
            if not (rest_start + m < c < end - m):
                continue
            parts = _split_at_gap(rest, rest_start, end, c, m)
            if parts is not None:
                found = c
                rest = parts[1]
                rest_start = rest.start()
                break
        if found is not None:
            edges.append(found)
            continue
        if strict:
            raise ValueError(
                f"no gap between terms for a block edge near t={target!r}: "
                f"the terms around that time leave no {2 * m!r}-wide gap "
                f"(ask for fewer blocks, or pass blocks=None)")
        misses += 1
        if misses == _MISSED_EDGES_KEPT:
            # most likely a sequence with no usable gaps: stop paying for probes
            break
    return edges


def _user_edges(env: wm.AbstractEnvelope, start: float, end: float,
                edges: Iterable[float]) -> list[float]:
    edges = [float(e) for e in np.asarray(edges, dtype=np.float64).ravel()]
    for e in edges:
        if math.isnan(e):
            raise ValueError("block edge is NaN: edges must be finite times")
        if math.isinf(e):
            raise ValueError(f"block edge t={e!r} is not a finite time")
    for a, b in zip(edges[:-1], edges[1:]):
        if not a < b:
            raise ValueError(f"block edges must increase: t={b!r} follows t={a!r}")
    for e in edges:
        if not start < e < end:
            raise ValueError(f"block edge t={e!r} lies outside the envelope "
                             f"[{start!r}, {end!r}]")
        try:
            wm.split(env, [start, e], [e, end])
        except RuntimeError:
            raise ValueError(f"block edge t={e!r} cuts a term: the edge must lie "
                             f"in a gap between terms") from None
    return edges


def _edges(env: wm.AbstractEnvelope, resolution: float, n_workers: int,
           blocks: Blocks) -> list[float]:
    """The block edges: none for one block."""
    if not isinstance(env, wm.EnvSum) and blocks is None:
        return []  # one term: nothing to cut
    start, end = env.start(), env.end()
    if blocks is None:
        n = BLOCKS_PER_WORKER * n_workers if n_workers > 1 else 1
        # The gap margin relies on grid starts within a step of the term
        # starts, which holds when the step is a whole number of quanta.
        units = resolution / QUANTUM
        if abs(units - round(units)) > 1e-6 * units:
            n = 1
        return _auto_edges(env, start, end, n, resolution, strict=False)
    if isinstance(blocks, (int, np.integer)) and not isinstance(blocks, bool):
        if blocks < 1:
            raise ValueError(f"blocks must be at least 1, got {blocks}")
        return _auto_edges(env, start, end, int(blocks), resolution, strict=True)
    if isinstance(blocks, bool):
        raise TypeError("blocks must be None, a number of blocks or a sequence of edge times")
    return _user_edges(env, start, end, blocks)


def _plan(env: wm.AbstractEnvelope, resolution: float, n_workers: int, blocks: Blocks,
          prime: bool) -> list[tuple[wm.AbstractEnvelope, list[bytes]]]:
    """The blocks to render, in time order, each with the serialized terms
    to render before it (none with `prime` false)."""
    edges = _edges(env, resolution, n_workers, blocks)
    if not edges:
        return [(env, [])]
    starts = [env.start()] + edges
    ends = edges + [env.end()]
    parts = wm.split(env, starts, ends)
    uses = Uses(first_uses(env, resolution))
    out = []
    for part, a, b in zip(parts, starts, ends):
        inside = uses.members(a, b)
        # A block that received no term holds only a silent zero-length Rect
        # at its start; rendering it would add nothing but could widen the result.
        if not inside.any():
            continue
        primers = uses.primer_bytes(uses.block_primers(inside)) if prime else []
        out.append((part, primers))
    return out or [(env, [])]


def _blocks(env: wm.AbstractEnvelope, resolution: float, n_workers: int,
            blocks: Blocks) -> list[wm.AbstractEnvelope]:
    """The envelopes of the blocks to render, in time order."""
    return [part for part, _ in _plan(env, resolution, n_workers, blocks, prime=False)]


# ---------------------------------------------------------------- assembly

def _assemble(pieces: Sequence[Rendered], resolution: float, is_complex: bool) -> Rendered:
    """Adds every block rendering into one array at its grid offset.

    Blocks whose sample ranges do not overlap (always so with automatic edges)
    are copied in and only the gaps between them are zeroed: a copy gives the
    same bits as adding to zero and writes the array once instead of twice."""
    t0 = min(t for t, _ in pieces)
    placed = sorted(((term_position(t, t0, resolution), w) for t, w in pieces),
                    key=lambda kw: kw[0])
    n = max(k + len(w) for k, w in placed)
    dtype = np.complex64 if is_complex else np.float32
    if all(k + len(w) <= k2 for (k, w), (k2, _) in zip(placed, placed[1:])):
        out = np.empty(n, dtype=dtype)
        filled = 0
        for k, w in placed:
            out[filled:k] = 0
            out[k:k + len(w)] = w
            filled = k + len(w)
        out[filled:] = 0
        return t0, out
    out = np.zeros(n, dtype=dtype)
    for k, w in placed:
        out[k:k + len(w)] += w
    return t0, out


def _submit(client: Client, work: Sequence[tuple[wm.AbstractEnvelope, list[bytes]]],
            resolution: float, as_complex: bool, keep_caches: bool) -> list[Future[Rendered]]:
    """One task per envelope, its pickled bytes and primers inside the task.

    The bytes are not scattered to a worker ahead of time: the scheduler keeps
    them with the task, so a task whose worker dies runs again elsewhere.  They
    are the work itself, so Dask's warning about large graphs is off here."""
    import dask

    with dask.config.set({"distributed.admin.large-graph-warning-threshold": "1TiB"}):
        return [client.submit(_render_pickled,
                              pickle.dumps(e, protocol=pickle.HIGHEST_PROTOCOL), primers,
                              resolution, as_complex, keep_caches, pure=False)
                for e, primers in work]


def render(env: wm.AbstractEnvelope, resolution: float, *, client: Client | str | None = None,
           blocks: Blocks = None, keep_caches: bool = False,
           timeout: float | None = None) -> Rendered:
    """Renders one envelope in parallel; returns (start_time, wave) exactly as
    wavemint.decode_envelope(env, WaveCache(resolution)) does.

    blocks: None chooses a few blocks per worker, with edges in gaps between
    terms (fewer blocks where the sequence has no gaps); an int asks for that
    many blocks and fails where no gap is found; a sequence of times gives the
    block edges, each of which must lie between terms.
    client: a dask.distributed Client or a scheduler address; None uses the
    cluster of an enclosing `with cluster():` or a LocalCluster for this call.
    keep_caches: False (the default) renders every block with a new
    WaveCache, which first renders the sequence's first pulse of each cache
    key the block uses, so the result does not depend on what the workers
    rendered before.  True renders with a cache each worker keeps per
    resolution between calls: a pulse recurring across blocks and calls is
    computed once per worker, but a cache reuses a rendering for parameters
    within one quantum (1e-5 for times, 1e-8 for coefficients) of the first
    one it rendered, so pulses can then differ slightly from a single-process
    render, depending on what each worker rendered before.
    timeout: seconds to wait for the result before TimeoutError (None: no
    limit).  A cluster left without workers raises RuntimeError instead of
    waiting for ever."""
    resolution = check_resolution(resolution)
    if not isinstance(env, wm.AbstractEnvelope):
        raise TypeError(f"render expects a wavemint envelope, got {type(env).__name__}")
    if is_empty_sum(env):
        raise ValueError("cannot render an empty sequence: the sum has no terms "
                         "(it reports start and end t=0.0)")
    deadline = _deadline(timeout)
    with _client_for(client) as c:
        n_workers = _worker_count(c, deadline, timeout)
        work = _plan(env, resolution, n_workers, blocks, prime=not keep_caches)
        futures = _submit(c, work, resolution, env.is_complex(), keep_caches)
        pieces = _gather(c, futures, deadline, timeout)
    if len(pieces) == 1:
        return pieces[0]
    return _assemble(pieces, resolution, env.is_complex())


def render_many(envs: Iterable[wm.AbstractEnvelope], resolution: float, *,
                client: Client | str | None = None, keep_caches: bool = False,
                timeout: float | None = None) -> list[Rendered]:
    """Renders independent envelopes in parallel, one task each; returns their
    (start_time, wave) pairs in input order, each exactly as
    wavemint.decode_envelope(env, WaveCache(resolution)) returns it.

    keep_caches: False (the default) renders every envelope with a new
    WaveCache; True with a cache each worker keeps per resolution, which a
    later envelope reuses (faster for recurring pulses, but a pulse within
    one quantum of one the worker rendered before takes that rendering: see
    `render`).  timeout: as for `render`."""
    resolution = check_resolution(resolution)
    envs = list(envs)
    for i, env in enumerate(envs):
        if not isinstance(env, wm.AbstractEnvelope):
            raise TypeError(f"envs[{i}] is not a wavemint envelope "
                            f"({type(env).__name__})")
    if not envs:
        return []
    deadline = _deadline(timeout)
    with _client_for(client) as c:
        _worker_count(c, deadline, timeout)
        futures = _submit(c, [(e, []) for e in envs], resolution, False, keep_caches)
        return _gather(c, futures, deadline, timeout)


from ._lazy import LazyBatch, LazyWave, from_envelope, from_envelopes, to_xarray  # noqa: E402
from ._store import FORMAT, compute, from_zarr, to_zarr, verify_zarr  # noqa: E402
