"""Parallel rendering of wavemint envelopes on Dask.

``render`` cuts one long pulse sequence into time blocks with ``wavemint.split``,
renders the blocks on Dask workers and adds the block renderings into one array
at their grid offsets.  ``render_many`` renders many independent envelopes, one
task each.  Both return what ``wavemint.decode_envelope(env, WaveCache(resolution))``
returns on one core.

Every worker keeps one ``WaveCache`` per resolution (and per worker thread)
between tasks, so a pulse that recurs across blocks or calls is computed once
per worker.

Without a ``client`` the calls start a ``LocalCluster`` with one single-threaded
worker process per core and close it afterwards; inside ``with cluster():`` the
calls share that cluster instead.
"""
from __future__ import annotations

import contextlib
import logging
import math
import os
import pickle
import threading

from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Union

import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import read_graph
from wavemint_inspect.grid import QUANTUM, check_resolution, term_position

# Dask's Client and LocalCluster are not annotated; the calls into them carry
# `type: ignore[no-untyped-call]` so that this module passes mypy --strict.
if TYPE_CHECKING:
    from distributed import Client, Future

# What decode_envelope returns: the time of the first sample and the samples.
Rendered = tuple[float, npt.NDArray[Any]]
# How render is told where to cut: automatically, into N blocks, or at given times.
Blocks = Union[None, int, Iterable[float]]

__all__ = ["render", "render_many", "cluster", "BLOCKS_PER_WORKER"]

# A few blocks per worker, so that one slow block does not leave the others idle.
BLOCKS_PER_WORKER = 3

# Candidate edges tried per automatic block edge before that edge is given up.
_PROBES_PER_EDGE = 16
# Automatic edges given up before the search stops altogether.
_MISSED_EDGES_KEPT = 3
_GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0

_current_client: Client | None = None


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


def _render_pickled(payload: bytes, resolution: float) -> Rendered:
    """Task body: unpickles one envelope and renders it with the worker's cache."""
    env = pickle.loads(payload)
    start, wave = wm.decode_envelope(env, _worker_cache(resolution))
    return start, wave


# ---------------------------------------------------------------- clusters

def _local_cluster(n_workers: int | None = None) -> Client:
    from dask.distributed import Client, LocalCluster

    n = n_workers or os.cpu_count() or 1
    # No dashboard; the scheduler's small HTTP server takes any free port, so
    # that several clusters on one machine do not compete for the default one.
    # Task failures reach the caller as exceptions; the cluster's own log would
    # only add shutdown races (a last heartbeat to a closed scheduler).
    lc = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,  # type: ignore[no-untyped-call]
                      host="127.0.0.1", dashboard_address=None,
                      scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                      silence_logs=logging.CRITICAL)
    try:
        return Client(lc, set_as_default=False)  # type: ignore[no-untyped-call]
    except BaseException:
        lc.close()
        raise


def _close(client: Client) -> None:
    cluster_ = client.cluster
    client.close()  # type: ignore[no-untyped-call]
    if cluster_ is not None:
        cluster_.close()


@contextlib.contextmanager
def cluster(n_workers: int | None = None) -> Iterator[Client]:
    """Starts a LocalCluster of worker processes (one per core by default) and
    yields its Client.  Inside the block, render and render_many called without
    a client use this cluster; it is closed on leaving the block."""
    global _current_client
    client = _local_cluster(n_workers)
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
        from dask.distributed import Client
        c = Client(client, set_as_default=False)  # type: ignore[no-untyped-call]
        try:
            yield c
        finally:
            c.close()  # type: ignore[no-untyped-call]
    else:
        yield client


def _worker_count(client: Client) -> int:
    return max(1, len(client.scheduler_info().get("workers", {})))


# ---------------------------------------------------------------- blocks

def _is_empty_sum(env: wm.AbstractEnvelope) -> bool:
    # An empty sum reports 0 for both ends; only then is its term count read.
    if not isinstance(env, wm.EnvSum) or env.start() != 0.0 or env.end() != 0.0:
        return False
    return len(read_graph(wm.serialization(env)).children(0)) == 0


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


def _blocks(env: wm.AbstractEnvelope, resolution: float, n_workers: int,
            blocks: Blocks) -> list[wm.AbstractEnvelope]:
    """The envelopes of the blocks to render, in time order."""
    if not isinstance(env, wm.EnvSum) and blocks is None:
        return [env]  # one term: nothing to cut
    start, end = env.start(), env.end()
    if blocks is None:
        n = BLOCKS_PER_WORKER * n_workers if n_workers > 1 else 1
        # The gap margin relies on grid starts within a step of the term
        # starts, which holds when the step is a whole number of quanta.
        units = resolution / QUANTUM
        if abs(units - round(units)) > 1e-6 * units:
            n = 1
        edges = _auto_edges(env, start, end, n, resolution, strict=False)
    elif isinstance(blocks, (int, np.integer)) and not isinstance(blocks, bool):
        if blocks < 1:
            raise ValueError(f"blocks must be at least 1, got {blocks}")
        edges = _auto_edges(env, start, end, int(blocks), resolution, strict=True)
    else:
        if isinstance(blocks, bool):
            raise TypeError("blocks must be None, a number of blocks or a sequence of edge times")
        edges = _user_edges(env, start, end, blocks)
    if not edges:
        return [env]
    starts = [start] + edges
    ends = edges + [end]
    parts = wm.split(env, starts, ends)
    # A block that received no term holds only a silent zero-length Rect at its
    # start; rendering it would add nothing but could widen the result.
    return [p for p, s in zip(parts, starts) if not p.start() == p.end() == s] or [env]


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


def _submit(client: Client, envs: Sequence[wm.AbstractEnvelope],
            resolution: float) -> list[Future[Rendered]]:
    """One task per envelope, its pickled bytes inside the task.

    The bytes are not scattered to a worker ahead of time: the scheduler keeps
    them with the task, so a task whose worker dies runs again elsewhere.  They
    are the work itself, so Dask's warning about large graphs is off here."""
    import dask

    with dask.config.set({"distributed.admin.large-graph-warning-threshold": "1TiB"}):
        return [client.submit(_render_pickled,
                              pickle.dumps(e, protocol=pickle.HIGHEST_PROTOCOL),
                              resolution, pure=False)
                for e in envs]


def render(env: wm.AbstractEnvelope, resolution: float, *,
           client: Client | str | None = None, blocks: Blocks = None) -> Rendered:
    """Renders one envelope in parallel; returns (start_time, wave) as
    wavemint.decode_envelope(env, WaveCache(resolution)) does.

    blocks: None chooses a few blocks per worker, with edges in gaps between
    terms (fewer blocks where the sequence has no gaps); an int asks for that
    many blocks and fails where no gap is found; a sequence of times gives the
    block edges, each of which must lie between terms.
    client: a dask.distributed Client or a scheduler address; None uses the
    cluster of an enclosing `with cluster():` or a LocalCluster for this call."""
    resolution = check_resolution(resolution)
    if not isinstance(env, wm.AbstractEnvelope):
        raise TypeError(f"render expects a wavemint envelope, got {type(env).__name__}")
    if _is_empty_sum(env):
        raise ValueError("cannot render an empty sequence: the sum has no terms "
                         "(it reports start and end t=0.0)")
    with _client_for(client) as c:
        parts = _blocks(env, resolution, _worker_count(c), blocks)
        pieces: list[Rendered] = c.gather(_submit(c, parts, resolution))  # type: ignore[no-untyped-call]
    if len(pieces) == 1:
        return pieces[0]
    return _assemble(pieces, resolution, env.is_complex())


def render_many(envs: Iterable[wm.AbstractEnvelope], resolution: float, *,
                client: Client | str | None = None) -> list[Rendered]:
    """Renders independent envelopes in parallel, one task each; returns their
    (start_time, wave) pairs in input order."""
    resolution = check_resolution(resolution)
    envs = list(envs)
    for i, env in enumerate(envs):
        if not isinstance(env, wm.AbstractEnvelope):
            raise TypeError(f"envs[{i}] is not a wavemint envelope "
                            f"({type(env).__name__})")
    if not envs:
        return []
    with _client_for(client) as c:
        result: list[Rendered] = c.gather(_submit(c, envs, resolution))  # type: ignore[no-untyped-call]
        return result
