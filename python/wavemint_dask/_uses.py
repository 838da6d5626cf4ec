"""Which cache keys the terms of a sequence render from, and which term fills
each key first: what a part of a sequence must render into a new WaveCache
before its own terms, so that every key resolves as one cache for the whole
sequence resolves it.

A WaveCache reuses the samples of the first pulse it renders under a key for
every later pulse within one quantum of it, so a part rendered with a cache
of its own agrees with the whole only when its cache first receives, in term
order, the sequence's first pulse of every key the part uses (and of every
key those pulses use: a mix's phasor table takes the length of its pulse's
samples). `first_uses` is the one place that reads that order, from the
render's own plan; everything else here works on the `FirstUses` it returns.
"""
from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

import _wavemint_companion as companion
import numpy as np
import numpy.typing as npt
import wavemint as wm
from wavemint_inspect import Graph, read_graph
from wavemint_inspect._format import ENV_SUM

Ints = npt.NDArray[np.int64]
Floats = npt.NDArray[np.float64]

__all__ = ["FirstUses", "Uses", "first_uses", "is_empty_sum"]


@dataclass
class FirstUses:
    """A render of one envelope with one new cache, followed term by term.

    The terms are those of the top-level sum (the envelope itself when it is
    not a sum), in term order. Per term: `start` and `end` (its start() and
    end()), `first` (the grid index of its first sample, time / resolution)
    and `count` (its samples). Per use of a cache entry (a shape's samples
    or a phasor table): the term `use_term[j]` renders from entry
    `use_key[j]`, and `first_term[k]` is the term whose render makes entry k
    first. `first_sample` and `samples` are the extent of the whole render.

    `unmoved(terms, extra)` tells, per term, whether rendering it shifted by
    `extra` more takes its samples from the very entries it takes unshifted;
    a part may then move such terms by whole steps.
    """

    graph: Graph
    terms: Ints
    start: Floats
    end: Floats
    first: Ints
    count: Ints
    use_term: Ints
    use_key: Ints
    first_term: Ints
    creators: Ints
    first_sample: float
    samples: int
    resolution: float
    unmoved: Callable[[Ints, Floats], npt.NDArray[np.bool_]]


def first_uses(env: wm.AbstractEnvelope, resolution: float) -> FirstUses:
    """The terms of `env`, their extents, the cache entries they use and the
    term that makes each entry first, for a render with a new cache of
    `resolution`, as the render itself plans it. Raises what the render
    would raise (a start beyond the grid, a duration that gives no sample
    count)."""
    data = wm.serialization(env)
    g = read_graph(data)
    terms = (g.links[g.bounds[0]:g.bounds[1]] if g.codes[0] == ENV_SUM
             else np.zeros(1, dtype=np.int64)).astype(np.int64)
    res = resolution
    plan = companion.render_plan(data, res)
    first_term = plan["entry_first_term"].astype(np.int64)

    def unmoved(which: Ints, extra: Floats) -> npt.NDArray[np.bool_]:
        same: npt.NDArray[np.bool_] = companion.same_entries_when_shifted(
            data, res, which.tolist(), extra.tolist())
        return same

    return FirstUses(
        graph=g, terms=terms, start=plan["term_start"], end=plan["term_end"],
        first=np.rint(plan["term_first"] / res).astype(np.int64),
        count=plan["term_samples"].astype(np.int64),
        use_term=plan["use_term"].astype(np.int64), use_key=plan["use_entry"].astype(np.int64),
        first_term=first_term, creators=np.unique(first_term),
        first_sample=float(plan["first_sample"]), samples=int(plan["samples"]),
        resolution=res, unmoved=unmoved)


def is_empty_sum(env: wm.AbstractEnvelope) -> bool:
    """Whether env is a sum without terms (it renders no samples)."""
    # An empty sum reports 0 for both ends; only then is its term count read.
    if not isinstance(env, wm.EnvSum) or env.start() != 0.0 or env.end() != 0.0:
        return False
    return len(read_graph(wm.serialization(env)).children(0)) == 0


def _ranges(lo: Ints, hi: Ints) -> Ints:
    """The concatenation of range(lo[k], hi[k]) for every k."""
    sizes = hi - lo
    total = int(sizes.sum())
    if total == 0:
        return np.zeros(0, dtype=np.int64)
    out: Ints = np.repeat(lo - np.cumsum(sizes) + sizes, sizes) + np.arange(total)
    return out


class Uses:
    """A sequence's `FirstUses` and what parts of it need: the terms in a
    span, the primers a part renders first and the bytes of parts."""

    def __init__(self, uses: FirstUses) -> None:
        self.u = uses
        g = uses.graph
        self.nterms = len(uses.terms)
        # Payload ends: the next node's payload, and for the last node the
        # index section (4 bytes per child link; serialization writes
        # nothing after it).
        self._ends = np.append(g.pos[1:], len(g.data) - 4 * len(g.links)).astype(np.int64)
        self._u8 = np.frombuffer(g.data, dtype=np.uint8)
        self._bytes: dict[int, bytes] = {}
        order = np.argsort(uses.use_term, kind="stable")
        self._keys = uses.use_key[order]
        self._key_ptr = np.searchsorted(uses.use_term[order],
                                        np.arange(self.nterms + 1)).astype(np.int64)
        self._by_first = np.argsort(uses.first, kind="stable").astype(np.int64)
        self._sorted_first = uses.first[self._by_first]
        self._longest = int(uses.count.max()) if self.nterms else 0

    # ------------------------------------------------------------ membership

    def members(self, start: float, end: float) -> npt.NDArray[np.bool_]:
        """The terms `split` puts into the block [start, end]."""
        inside: npt.NDArray[np.bool_] = (self.u.start >= start) & (end >= self.u.end)
        return inside

    def touching(self, g0: int, g1: int) -> Ints:
        """The terms, in term order, whose samples reach grid indices
        [g0, g1)."""
        u = self.u
        lo = np.searchsorted(self._sorted_first, g0 - self._longest, side="left")
        hi = np.searchsorted(self._sorted_first, g1, side="left")
        cand = self._by_first[lo:hi]
        hit = cand[u.first[cand] + u.count[cand] > g0]
        return np.sort(hit)

    # ------------------------------------------------------------ primers

    def _keys_of(self, terms: Ints) -> Ints:
        return self._keys[_ranges(self._key_ptr[terms], self._key_ptr[terms + 1])]

    def primers(self, terms: Ints) -> Ints:
        """The terms to render, in term order, into a new cache before a
        part made of `terms`: the first term of every key those terms use,
        and of every key these first terms use, and so on."""
        u = self.u
        chosen = np.zeros(0, dtype=np.int64)
        frontier = np.unique(u.first_term[self._keys_of(terms)])
        while frontier.size:
            chosen = np.union1d(chosen, frontier)
            found = np.unique(u.first_term[self._keys_of(frontier)])
            frontier = np.setdiff1d(found, chosen, assume_unique=True)
        return chosen

    def part_primers(self, terms: Ints) -> Ints:
        """`primers` of a part made of `terms` (in term order, each reaching
        the part's window), less those of its own terms after the last
        primer that is not one of them: the part renders them itself, in
        the same order relative to everything before them."""
        chosen = self.primers(terms)
        inside = np.isin(chosen, terms, assume_unique=True)
        outside = chosen[~inside]
        last = int(outside[-1]) if outside.size else -1
        kept: Ints = chosen[~inside | (chosen < last)]
        return kept

    def block_primers(self, inside: npt.NDArray[np.bool_]) -> Ints:
        """`primers` of a block holding the terms `inside`, less those inside
        the block after the last primer outside it: the block renders them
        itself, in the same order relative to everything before them."""
        chosen = self.primers(np.flatnonzero(inside).astype(np.int64))
        outside = chosen[~inside[chosen]]
        last = int(outside[-1]) if outside.size else -1
        keep = ~inside[chosen] | (chosen < last)
        out: Ints = chosen[keep]
        return out

    # ------------------------------------------------------------ bytes

    def term_bytes(self, term: int) -> bytes:
        """The serialized graph of one term."""
        data = self._bytes.get(term)
        if data is None:
            data = self._bytes[term] = self.u.graph.subgraph(int(self.u.terms[term]))
        return data

    def sum_bytes(self, terms: Ints) -> bytes:
        """The serialized EnvSum of `terms` (in the order given), sharing the
        nodes they share. Nodes are written in the order of the input, which
        the reader accepts as well as the writer's own order."""
        g = self.u.graph
        roots = self.u.terms[terms]
        nodes = np.unique(roots)
        frontier = nodes
        while frontier.size:
            kids = np.unique(g.links[_ranges(g.bounds[frontier], g.bounds[frontier + 1])])
            frontier = np.setdiff1d(kids, nodes, assume_unique=True)
            nodes = np.union1d(nodes, frontier)
        payload = self._u8[_ranges(g.pos[nodes], self._ends[nodes])]
        links = g.links[_ranges(g.bounds[nodes], g.bounds[nodes + 1])]
        index = np.concatenate([np.searchsorted(nodes, roots), np.searchsorted(nodes, links)]) + 1
        head = np.array([len(nodes) + 1], dtype="<u8").tobytes()
        top = bytes([ENV_SUM]) + np.array([len(roots)], dtype="<u8").tobytes()
        return head + top + payload.tobytes() + index.astype("<u4").tobytes()

    def primer_bytes(self, terms: Ints) -> list[bytes]:
        """Serialized envelopes whose renders, in order, render `terms` in
        term order into a cache.

        The terms go into sums, each shifted by whole steps onto the first
        sample of the first term: the render of such a sum spans the longest
        term instead of the sequence. A shift that would move a term's pulse
        to another grid phase (and so another cache entry) is not made; such
        a term is rendered on its own, in its place in the order."""
        u = self.u
        if not len(terms):
            return []
        res = u.resolution
        extra = (u.first[terms[0]] - u.first[terms]).astype(np.float64) * res
        same = u.unmoved(terms, extra)
        out: list[bytes] = []
        run: list[tuple[int, float]] = []
        for t, ok, dt in zip(terms.tolist(), same.tolist(), extra.tolist()):
            if ok:
                run.append((t, dt))
                continue
            if run:
                out.append(self._packed(run))
                run = []
            out.append(self.term_bytes(t))
        if run:
            out.append(self._packed(run))
        return out

    def _packed(self, run: Sequence[tuple[int, float]]) -> bytes:
        g = self.u.graph
        return g.shifted_sum([int(self.u.terms[t]) for t, _ in run], [dt for _, dt in run])
