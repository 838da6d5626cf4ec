"""Random envelope graphs of every class, for comparing renderings.

Graphs are described as trees of node records (wavemint_inspect.Record:
class, parameters, children), written to the serialized byte format and read
back with `wm.deserialization`, so that they may hold what the operators
never build: sums nested under products, shifts and mixes, and one node
shared by several parents. `parse` reads any envelope's bytes back into such
a tree.

`corpus(seed)` gives (label, envelope, resolution, windows) cases; `outcomes`
renders one case to a list of (start time, samples) or error texts.
"""
import math

import numpy as np

import wavemint as wm
from wavemint_inspect import Record, read_tree, write_tree

RESOLUTIONS = (1.0, 0.5, 0.3, 0.07)


def build(root):
    return wm.deserialization(write_tree(root))


def parse(data):
    """The record tree of serialized bytes (shared nodes stay shared)."""
    return read_tree(data)


def leaf(env):
    """The record of a shape, Custom or MixExp (a graph of one node)."""
    return read_tree(wm.serialization(env))


def shift(child, dt):
    return Record("EnvShift", dict(dt=dt), [child])


def real_prod(child, a):
    return Record("RealEnvProd", dict(amp=a), [child])


def complex_prod(child, z):
    return Record("COMPLEXEnvProd", dict(amp=z), [child])


def env_sum(*children):
    return Record("EnvSum", children=list(children))


def env_mix(child, df, phase, dynamical):
    """EnvMix of child with a MixExp spanning child's start and end."""
    env = build(child)
    mix_exp = Record("MixExp", dict(start=env.start(), end=env.end(), df=df, phase=phase,
                                    dynamical=dynamical))
    return Record("EnvMix", children=[child, mix_exp])


def random_leaf(rng, real_only=False):
    """A shape of a random class with random parameters (a few dozen samples)."""
    t0 = float(rng.uniform(-15.0, 40.0))
    if rng.random() < 0.3:
        t0 = float(round(t0))
    amp = float(rng.uniform(-2.0, 2.0))
    classes = ["Gaussian", "Triangle", "Rect", "Flattop", "RippleRect", "PowerSineCosine",
               "GaussianXPower", "CustomReal"]
    if not real_only:
        classes += ["GaussianDRAG", "CosineDRAG", "CustomComplex"]
    kind = classes[rng.integers(len(classes))]
    w = float(rng.uniform(0.4, 2.5))
    tlen = float(rng.uniform(0.5, 9.0))
    if kind == "Gaussian":
        return wm.Gaussian(t0, w, amp)
    if kind == "GaussianDRAG":
        return wm.GaussianDRAG(t0, w, amp, float(rng.uniform(-1, 1)), float(rng.uniform(-0.2, 0.2)),
                               float(rng.uniform(-3, 3)))
    if kind == "CosineDRAG":
        return wm.CosineDRAG(t0, 3 * w, amp, float(rng.uniform(-1, 1)),
                             float(rng.uniform(-0.2, 0.2)), float(rng.uniform(-3, 3)))
    if kind == "Triangle":
        return wm.Triangle(t0, tlen, amp, bool(rng.integers(2)))
    if kind == "Rect":
        return wm.Rect(t0, tlen, amp)
    if kind == "Flattop":
        return wm.Flattop(t0, tlen, float(rng.uniform(0.2, 1.5)), float(rng.uniform(0.2, 1.5)), amp)
    if kind == "RippleRect":
        return wm.RippleRect(t0, tlen, amp, float(rng.uniform(0.2, 1.0)),
                             *(float(x) for x in rng.uniform(-0.3, 0.3, 4)))
    if kind == "PowerSineCosine":
        return wm.PowerSineCosine(t0, tlen, amp, int(rng.integers(0, 4)), int(rng.integers(0, 4)),
                                  float(rng.uniform(0.5, 2.0)), float(rng.uniform(-1, 1)))
    if kind == "GaussianXPower":
        return wm.GaussianXPower(t0, w, amp, int(rng.integers(0, 3)))
    n = int(rng.integers(2, 30))
    step = float(rng.uniform(0.1, 1.3))
    if kind == "CustomReal":
        return wm.Custom(t0, step, rng.standard_normal(n).astype(np.float32))
    data = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    return wm.Custom(t0, step, data)


def _shift_value(rng, res):
    if rng.random() < 0.4:
        return float(rng.integers(-20, 20)) * res  # whole steps: reuses the cache
    return float(rng.uniform(-20.0, 20.0))


def random_tree(rng, res, depth=0, pool=None, real_only=False):
    """A random Node tree: chains of shifts, products and mixes over leaves or
    nested sums; nodes are taken again from `pool` to share them."""
    pool = [] if pool is None else pool
    if pool and rng.random() < 0.2:
        node = pool[rng.integers(len(pool))]
        if not real_only or not build(node).is_complex():
            return node
    r = rng.random()
    if depth >= 3 or r < 0.35:
        node = leaf(random_leaf(rng, real_only))
    elif r < 0.5:
        node = shift(random_tree(rng, res, depth + 1, pool, real_only), _shift_value(rng, res))
    elif r < 0.62:
        node = real_prod(random_tree(rng, res, depth + 1, pool, real_only),
                         float(rng.uniform(-3, 3)))
    elif r < 0.72 and not real_only:
        node = complex_prod(random_tree(rng, res, depth + 1, pool),
                            complex(*rng.uniform(-2, 2, 2)))
    elif r < 0.82 and not real_only:
        node = env_mix(random_tree(rng, res, depth + 1, pool), float(rng.uniform(-0.3, 0.3)),
                       float(rng.uniform(-3, 3)), bool(rng.integers(2)))
    else:
        k = int(rng.integers(1, 6))
        node = env_sum(*(random_tree(rng, res, depth + 1, pool, real_only) for _ in range(k)))
    pool.append(node)
    return node


def random_windows(rng, env, res):
    """Windows inside, overlapping either edge, around and outside a rendering."""
    s, e = env.start(), env.end()
    span = max(e - s, res)
    out = []
    for _ in range(4):
        a = float(rng.uniform(s - 0.5 * span, e + 0.2 * span))
        b = a + float(rng.uniform(0.0, 1.2 * span))
        if rng.random() < 0.5:
            a, b = round(a / res) * res, round(b / res) * res
        out.append((a, b))
    out.append((s - span, e + span))
    out.append((e + 3 * span, e + 4 * span))   # after the end
    out.append((s - 4 * span, s - 3 * span))   # before the start
    return out


def python_built(rng, res):
    """Graphs that the operators, align and mix build from Python."""
    cases = []
    g = random_leaf(rng)
    r = random_leaf(rng, real_only=True)
    n = int(rng.integers(1, 40))
    dt = np.sort(rng.uniform(-10.0, 200.0, n))
    if rng.random() < 0.5:
        dt = np.round(dt / res) * res
    amp_r = rng.uniform(-2, 2, n).astype(np.float32)
    amp_c = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    cases.append(("align", wm.align(g, dt)))
    cases.append(("align-real", wm.align(r * 0.5, dt, amp_r)))
    cases.append(("align-complex", wm.align(g, dt, amp_c)))
    aligned = wm.align(g + (r >> 3.3), dt, amp_c)
    for dyn in (True, False):
        cases.append((f"mix-align-{dyn}", wm.mix(aligned, float(rng.uniform(-0.2, 0.2)),
                                                 float(rng.uniform(-3, 3)), dyn)))
        cases.append((f"align-mix-{dyn}", wm.align(wm.mix(g, 0.05, 0.7, dyn), dt, amp_r)))
    s = g * 1.5 + (r >> 2.0) + (g >> 0.35) * (0.5 - 2j)
    s += s
    cases.append(("operators", s))
    cases.append(("leaf", g))
    cases.append(("shifted-product", (r >> 1.7) * -0.25))
    return cases


def corpus(seed=2024, trees_per_resolution=60):
    rng = np.random.default_rng(seed)
    cases = []
    for res in RESOLUTIONS:
        for i in range(trees_per_resolution):
            tree = random_tree(rng, res, real_only=(i % 4 == 0))
            if tree.cls != "EnvSum" and rng.random() < 0.7:
                tree = env_sum(tree, random_tree(rng, res), tree)
            env = build(tree)
            cases.append((f"tree-{res}-{i}", env, res, random_windows(rng, env, res)))
        for label, env in python_built(rng, res):
            cases.append((f"{label}-{res}", env, res, random_windows(rng, env, res)))
    return cases


def render_outcome(env, wc, window=None):
    try:
        if window is None:
            t0, wave = wm.decode_envelope(env, wc)
        else:
            t0, wave = wm.decode_envelope(env, wc, *window)
    except (RuntimeError, ValueError) as e:
        return f"{type(e).__name__}: {e}"
    return (t0, wave.copy())


def outcomes(env, res, windows):
    """Full rendering and every window, on a fresh cache and on a warm one."""
    wc = wm.WaveCache(res)
    out = [render_outcome(env, wc)]
    out += [render_outcome(env, wc, w) for w in windows]
    out.append(render_outcome(env, wc))
    return out


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return (a[0] == b[0] or (math.isnan(a[0]) and math.isnan(b[0]))) and \
        a[1].dtype == b[1].dtype and np.array_equal(a[1], b[1], equal_nan=True)
