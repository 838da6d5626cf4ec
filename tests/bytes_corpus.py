"""Graphs built from Python with the operators, align, mix, split and copy,
with their serialized bytes, pickles, reprs, bounds and renderings: saved from
one build and compared with another, byte for byte and sample for sample.

    .venv/bin/python tests/bytes_corpus.py save /tmp/bytes_ref.pkl
    .venv/bin/python tests/bytes_corpus.py compare /tmp/bytes_ref.pkl

`digests` gives the compact form stored for released versions
(tests/data/format/write_corpus_digests.py) and checked by
tests/test_format.py.

Node identity shows in the bytes (a node reached twice is written once), so
the cases include inner nodes shared across sums: `a + mix(a)`, products and
shifts of mixed trains, `s += s`, blocks of `split`, copies, and sums that
mix bulk-built trains with single terms.
"""
import hashlib
import math
import os
import pickle
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import render_corpus as rc  # noqa: E402
import wavemint as wm  # noqa: E402


def trains(rng, n):
    """A few pulse trains as align and mix build them."""
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.01, 0.2)
    g = rc.random_leaf(rng)
    r = rc.random_leaf(rng, real_only=True)
    dt = np.sort(rng.uniform(0.0, 40.0 * n, n))
    if rng.random() < 0.5:
        dt = np.round(dt)
    amp_r = rng.uniform(-2, 2, n).astype(np.float32)
    amp_c = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    a = wm.align(drag, dt, amp_c)
    m = wm.mix(a, 0.0137, 0.3, True)
    mf = wm.mix(wm.align(g, dt), -0.02, 1.1, False)
    ar = wm.align(r * 0.5, dt, amp_r)
    return drag, g, r, dt, amp_r, amp_c, a, m, mf, ar


def cases(seed):
    rng = np.random.default_rng(seed)
    out = []
    for n in (1, 2, 7, 40):
        drag, g, r, dt, amp_r, amp_c, a, m, mf, ar = trains(rng, n)
        out += [
            ("align", a), ("mix", m), ("mix-static", mf), ("align-real", ar),
            ("a+mix(a)", a + m), ("mix(a)+a", m + a), ("m*2", m * 2), ("m*2j", m * 2j),
            ("m+m*2", m + m * 2), ("m>>1", m >> 1), ("m+(m>>1)", m + (m >> 1)),
            ("(m>>1)*(1-2j)", (m >> 1) * (1 - 2j)), ("ar*3", ar * 3.0), ("ar>>2.5", ar >> 2.5),
            ("mix(mix(a))", wm.mix(m, 0.05, -0.4, False)),
            ("mix(m*2)", wm.mix(m * 2, 0.01, 0.0, True)),
            ("copy(m)", m.copy()), ("copy(m+m)", (m + m).copy()),
            ("copy(a+mix(a))", (a + m).copy()),
            ("align(m)", wm.align(m, [0.0, 3.0])),
            ("align(m,amp)", wm.align(m, [0.0, 3.0], np.array([1.0, -0.5], np.float32))),
            ("align(mix(g))", wm.align(wm.mix(g, 0.03, 0.1, False), dt)),
            ("align(ar,c)", wm.align(ar, [1.0, 2.5], np.array([0.5j, 2], np.complex64))),
            ("align(a+r)", wm.align(a + r, [0.0, 100.0])),
            ("sum(list)", sum([g >> float(t) for t in dt[:5]] + [m])),
            ("mixed runs and nodes", (g >> 3.0) + m + r * 2 + mf + (drag >> 7.0)),
        ]
        s = m + (g >> 2.0)
        s += s
        out.append(("s+=s", s))
        t = a + ar
        t += m
        t += g
        out.append(("+= growth", t))
        u = a + g
        v = a + r  # a's terms shared by two sums
        out += [("a+g", u), ("a+r", v), ("u+v", u + v)]
        if n >= 2:
            mid = float(dt[n // 2]) + 20.0
            for label, env in (("a", a), ("m", m), ("a+m", a + m), ("mf", mf)):
                try:
                    blocks = wm.split(env, [-100.0, mid], [mid, 40.0 * n + 100.0])
                except RuntimeError as e:
                    out.append((f"split {label}", str(e)))
                    continue
                for i, b in enumerate(blocks):
                    out.append((f"split {label} {i}", b))
                out.append((f"split {label} joined", blocks[0] + blocks[-1]))
                out.append((f"mix(split {label})", wm.mix(blocks[-1], 0.02, 0.5, False)))
    return out


def describe(env, res):
    if isinstance(env, str):
        return env
    data = wm.serialization(env)
    wc = wm.WaveCache(res)
    first = rc.render_outcome(env, wc)
    s, e = env.start(), env.end()
    windows = [(s, e), (s + 0.37 * (e - s), s + 0.61 * (e - s) + res), (s - 5 * res, e + 5 * res)]
    renders = [first] + [rc.render_outcome(env, wc, w) for w in windows]
    renders += [rc.render_outcome(env, wm.WaveCache(res), w) for w in windows[1:2]]
    return {
        "bytes": data,
        "pickle": pickle.dumps(env, protocol=pickle.HIGHEST_PROTOCOL),
        "repr": repr(env), "class": type(env).__name__,
        "start": s, "end": e, "complex": env.is_complex(),
        "reread": wm.serialization(wm.deserialization(data)) == data,
        "copy": wm.serialization(env.copy()),
        "renders": renders,
    }


def collect():
    results = {}
    for seed in (5, 6):
        for res in (1.0, 0.3):
            for i, (label, env) in enumerate(cases(seed)):
                results[(seed, res, i, label)] = describe(env, res)
    return results


def _hash(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(len(p).to_bytes(8, "little"))
        h.update(p)
    return h.hexdigest()[:DIGEST_CHARS]


def _render_bytes(r):
    if isinstance(r, str):
        return [b"error", r.encode()]
    t0, wave = r
    return [struct.pack("<d", t0), wave.dtype.str.encode(), wave.tobytes()]


# Digests are SHA-256 cut to this many hex digits (64 bits: enough to tell
# any change, small enough to store a few hundred graphs).
DIGEST_CHARS = 16


def digests(description):
    """A compact record of `describe`'s result, for storing: SHA-256 digests
    of the bytes, pickle, repr (with the class), the copy's bytes and every
    render (start time bits, dtype, samples, or error text, in order), and
    the bounds as exact float hex strings."""
    d = description
    if isinstance(d, str):
        return {"error": _hash(d.encode())}
    return {
        "bytes": _hash(d["bytes"]),
        "pickle": _hash(d["pickle"]),
        "repr": _hash(d["class"].encode(), d["repr"].encode()),
        "bounds": [float(d["start"]).hex(), float(d["end"]).hex(), d["complex"]],
        "reread": d["reread"],
        "copy": _hash(d["copy"]),
        "renders": _hash(*[p for r in d["renders"] for p in _render_bytes(r)]),
    }


def key_text(key):
    seed, res, i, label = key
    return f"{seed}/{res}/{i}/{label}"


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    for k in a:
        if k == "renders":
            if not all(rc.same(x, y) for x, y in zip(a[k], b[k])) or len(a[k]) != len(b[k]):
                return False
        elif k in ("start", "end"):
            if not (a[k] == b[k] or (math.isnan(a[k]) and math.isnan(b[k]))):
                return False
            if math.copysign(1.0, a[k]) != math.copysign(1.0, b[k]):
                return False
        elif a[k] != b[k]:
            return False
    return True


def main():
    command, path = sys.argv[1], sys.argv[2]
    results = collect()
    if command == "save":
        with open(path, "wb") as f:
            pickle.dump(results, f)
        print(f"saved {len(results)} graphs")
        return 0
    with open(path, "rb") as f:
        saved = pickle.load(f)
    bad = 0
    for key, got in results.items():
        if key not in saved or not same(saved[key], got):
            bad += 1
            if bad <= 10:
                print(f"DIFFERENT {key}")
    print(f"{len(results) - bad} of {len(results)} graphs identical")
    return 1 if bad or len(saved) != len(results) else 0


if __name__ == "__main__":
    sys.exit(main())
