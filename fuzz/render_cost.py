"""What rendering a serialized envelope graph legitimately costs, predicted
from its bytes alone: the binding-layer fuzzer's half of the cost oracle
(fuzz_deserialize.cpp's CostModel is the other; both follow the same rules).

    predict(data, resolution) -> Prediction(first_sample, samples, work, memory)

The graph is walked as a render places it: every term of a sum down its chain
of shifts, products and mixes to a leaf or a nested sum, carrying the shift
accumulated above. Work is counted in the units of the module's render work
counter: one per chain node visited per term, every distinct cache entry's
samples once (shapes by class name, grid phase and key; phasor tables by
df, length and count), every term's samples accumulated into the output,
and a nested sum's terms once per distinct placement, plus a search of 64
steps per term to tell its placements apart. A placement is what decides a
nested sum's samples: the quantum every leaf below it starts on and, for a
mix whose phase follows its pulse (dynamical false), the float32 phase
factor its exact shift gives. Below a sum without such mixes a placement is
remembered with a margin, the distance the shift may move without moving
any leaf off its quantum (less a bound on the rounding on the way); below a
sum with them every distinct exact shift is walked and the terms' quanta
and phase factors are compared.
"""
from __future__ import annotations

import bisect
import math
import sys
from dataclasses import dataclass
from typing import Any

import _wavemint_companion as companion
from wavemint_inspect import read_graph
from wavemint_inspect.grid import QUANTUM, fits_int64, llround, sample_count

# Telling a nested sum's placements apart: a search over the bits of a
# double per term, as many steps as the render counts for it.
PLACEMENT_SEARCH = float(companion.SHIFT_SEARCH_STEPS)
# Every kind's family (shape, phasors, mix, shift, product, sum), by code.
_FAMILY = {k["code"]: k["family"] for k in companion.kinds()}
# Bound on the rounding of a float64 time relative to the magnitudes it is
# computed from: several ulps, for an addition and the division by the quantum.
ROUNDING = 2.0 ** -48
INF = math.inf


@dataclass
class Prediction:
    first_sample: float  # time of the whole rendering's first sample
    samples: int         # its length
    work: float          # distinct work, in the units of the work counter
    memory: float        # bytes: output, cache entries, nested renderings


def _trunc_div(a: int, units: int) -> int:
    q = abs(a) // units
    return q if a >= 0 else -q


def _sample_count(duration: float, res: float) -> float:
    """The sample count of a duration, -1 where the render refuses it."""
    try:
        return float(sample_count(duration, res))
    except (RuntimeError, ValueError):
        return -1.0


class _Model:
    def __init__(self, data: bytes, res: float) -> None:
        self.g = g = read_graph(data)
        self.res = res
        self.units = llround(res / QUANTUM)
        self.family: list[str] = [_FAMILY[c] for c in g.codes.tolist()]
        self.links: list[int] = g.links.tolist()
        self.bounds: list[int] = g.bounds.tolist()
        self.work = 0.0
        self.memory = 0.0
        self.entries: dict[tuple[Any, ...], tuple[int, float]] = {}
        self.tables: set[tuple[Any, ...]] = set()
        # The leaves as the module makes them: cache name, key, start, end.
        leaves = companion.leaf_keys(data)
        self.leaves = {int(n): (name, key, s, e) for n, name, key, s, e in zip(
            leaves["node"].tolist(), leaves["name"], leaves["key"], leaves["start"].tolist(),
            leaves["end"].tolist())}
        self.mixexps: dict[int, tuple[float, float, float, float, bool]] = {}
        self.shift_of: dict[int, float] = {}
        self.exact: dict[tuple[int, float], tuple[float, float, float, int, bool]] = {}
        self.near: dict[int, tuple[list[float], list[tuple[float, float, float, int, bool]]]] = {}
        self.alike: dict[tuple[int, int], tuple[float, float, float, int, bool]] = {}
        self.follows_memo: dict[int, bool] = {}
        self.next_id = 0
        self.elem = 8.0 if companion.render_plan(data)["complex"] else 4.0

    # ---------------------------------------------------------------- nodes

    def _child(self, i: int, k: int = 0) -> int:
        return self.links[self.bounds[i] + k]

    def follows(self, i: int) -> bool:
        """Whether a mix whose phase follows its pulse lies below node i."""
        memo = self.follows_memo
        if i in memo:
            return memo[i]
        # Post-order without recursion: children first.
        stack = [(i, False)]
        while stack:
            n, done = stack.pop()
            if n in memo:
                continue
            family = self.family[n]
            kids = self.links[self.bounds[n]:self.bounds[n + 1]]
            if family == "mix":
                kids = kids[:1]
            if not done:
                stack.append((n, True))
                stack.extend((c, False) for c in kids if c not in memo)
                continue
            if family == "phasors":
                out = not self.g.params(n)["dynamical"]
            elif family == "mix":
                out = (not self.g.params(self._child(n, 1))["dynamical"]) or memo[kids[0]]
            else:
                out = any(memo[c] for c in kids)
            memo[n] = out
        return memo[i]

    def _shape(self, i: int) -> tuple[str, tuple[int, ...], float, float]:
        name, key, s, e = self.leaves[i]
        return name, key, s, e - s

    def _mixexp(self, i: int) -> tuple[float, float, float, float, bool]:
        info = self.mixexps.get(i)
        if info is None:
            p = self.g.params(i)
            info = self.mixexps[i] = (p["start"], p["end"], p["df"], p["phase"], p["dynamical"])
        return info

    # ---------------------------------------------------------------- placing

    def _quantum(self, start: float, s: float) -> tuple[int, float] | None:
        t = start + s
        v = t / QUANTUM
        if not fits_int64(v):
            return None
        a = llround(v)
        room = min(abs(v - (a - 0.5)), abs((a + 0.5) - v)) * QUANTUM
        return a, room - ROUNDING * (abs(start) + abs(s) + abs(t) + QUANTUM)

    def _computed(self, count: float) -> None:
        self.work += count
        self.memory += count * 8.0

    def leaf(self, i: int, s: float) -> tuple[float, float, float, int, bool]:
        name, key, start, duration = self._shape(i)
        q = self._quantum(start, s)
        if q is None:
            return (0.0, 0.0, 0.0, 0, False)
        a, margin = q
        index = _trunc_div(a, self.units)
        phase = a - index * self.units
        k = (name, phase, key)
        entry = self.entries.get(k)
        if entry is None:
            count = _sample_count(duration, self.res)
            if count < 0:
                return (0.0, 0.0, 0.0, 0, False)
            entry = self.entries[k] = (len(self.entries), count)
            self._computed(count)
        return (float(index) * self.res, entry[1], margin, hash((1, entry[0], index)), True)

    def table(self, mixexp: int, count: float) -> int:
        k = (*self.leaves[mixexp][1], count)
        if k not in self.tables:
            self.tables.add(k)
            self._computed(count)
        return hash((2, k))

    @staticmethod
    def following_phase(df: float, phase: float, shift: float, t0: float) -> int:
        return int(companion.mix_phase_bits(df, phase, False, shift, t0))

    def phasor_leaf(self, i: int, s: float, sig: list[Any] | None) -> tuple[float, float, float, int, bool]:
        start, end, df, phase, dynamical = self._mixexp(i)
        q = self._quantum(start, s)
        count = _sample_count(end - start, self.res)
        if q is None or count < 0:
            return (0.0, 0.0, 0.0, 0, False)
        a, margin = q
        t0 = float(_trunc_div(a, self.units)) * self.res
        ident = hash((self.table(i, count), t0))
        if not dynamical:
            margin = 0.0
            if sig is not None:
                sig.append(self.following_phase(df, phase, s, t0))
        return (t0, count, margin, ident, True)

    def term(self, i: int, s: float, sig: list[Any] | None) -> tuple[float, float, float, int, bool]:
        family = self.family
        mixes: list[tuple[int, float]] = []
        slack = 0.0
        while True:
            self.work += 1.0
            kind = family[i]
            if kind == "mix":
                mixes.append((self._child(i, 1), s))
                i = self._child(i)
            elif kind == "shift":
                dt = self.shift_of.get(i)
                if dt is None:
                    dt = self.shift_of[i] = self.g.params(i)["dt"]
                slack += ROUNDING * (abs(s) + abs(dt) + QUANTUM)
                s = s + dt
                i = self._child(i)
            elif kind == "product":
                i = self._child(i)
            elif kind == "sum":
                bottom = self.sum(i, s, True)
                break
            elif kind == "phasors":
                bottom = self.phasor_leaf(i, s, sig)
                break
            else:
                bottom = self.leaf(i, s)
                break
        t0, n, margin, ident, ok = bottom
        margin -= slack
        for f, at in reversed(mixes):
            ident = hash((ident, self.table(f, n)))
            _, _, df, phase, dynamical = self._mixexp(f)
            if not dynamical:
                margin = 0.0
                if sig is not None:
                    sig.append(self.following_phase(df, phase, at, t0))
        return (t0, n, margin, ident, ok)

    def sum(self, i: int, s: float, nested: bool) -> tuple[float, float, float, int, bool]:
        following = self.follows(i)
        if nested:
            got = self.exact.get((i, s)) if not math.isnan(s) else None
            if got is not None:
                return got
            kept = self.near.get(i)
            if not following and kept is not None and math.isfinite(s):
                xs, rs = kept
                at = bisect.bisect_left(xs, s)
                for j in (at, at - 1):
                    if 0 <= j < len(xs):
                        d = abs(s - xs[j])
                        t0, n, m, ident, ok = rs[j]
                        if d < m:
                            return (t0, n, m - d, ident, ok)
        sig: list[Any] | None = [] if following else None
        t0 = t1 = 0.0
        samples = terms = 0.0
        margin = INF
        any_ok = False
        ok = True
        for t in self.links[self.bounds[i]:self.bounds[i + 1]]:
            p = self.term(t, s, sig)
            terms += 1.0
            margin = min(margin, p[2])
            if sig is not None:
                sig.append((p[3], p[0], p[1]))
            if not p[4]:
                ok = False
                continue
            samples += p[1]
            end = p[1] * self.res + p[0]
            if not any_ok or p[0] < t0:
                t0 = p[0]
            if not any_ok or t1 < end:
                t1 = end
            any_ok = True
        n = 0.0
        if any_ok:
            x = (t1 - t0) / self.res
            if fits_int64(x):
                n = float(max(llround(x), 0))
            else:
                ok = False
        if not any_ok:
            t0 = 0.0
        if not ok:
            n = 0.0
        out_margin = 0.0 if (following or not ok) else margin
        if not nested:
            self.work += samples
            return (t0, n, out_margin, 0, ok)
        if sig is not None:
            k = (i, hash(tuple(sig)))
            got = self.alike.get(k)
            if got is not None:
                if not math.isnan(s):
                    self.exact[(i, s)] = got
                return got
        self.next_id += 1
        out = (t0, n, out_margin, hash((4, self.next_id)), ok)
        self.work += samples + PLACEMENT_SEARCH * terms
        self.memory += n * self.elem
        if not math.isnan(s):
            self.exact[(i, s)] = out
        if sig is not None:
            self.alike[(i, hash(tuple(sig)))] = out
        elif math.isfinite(s) and out_margin > 0:
            xs, rs = self.near.setdefault(i, ([], []))
            at = bisect.bisect_left(xs, s)
            xs.insert(at, s)
            rs.insert(at, out)
        return out

    def predict(self) -> Prediction:
        if self.family[0] == "sum":
            t0, n, _, _, _ = self.sum(0, 0.0, False)
        else:
            t0, n, _, _, _ = self.term(0, 0.0, None)
            self.work += n
        return Prediction(t0, int(n), self.work, self.memory + n * self.elem)


def predict(data: bytes, resolution: float) -> Prediction:
    """The predicted cost of rendering the serialized graph `data` on the grid
    of `resolution` (a valid WaveCache resolution)."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 20000))  # nested sums recurse, at most 1000 deep
    try:
        return _Model(bytes(data), float(resolution)).predict()
    finally:
        sys.setrecursionlimit(limit)
