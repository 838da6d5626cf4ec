"""Writes seed inputs for fuzz_deserialize: serialized graphs of every class.

Usage: .venv/bin/python fuzz/make_seeds.py OUTDIR
       .venv/bin/python fuzz/make_seeds.py --regressions   (rewrites fuzz/regressions/)

The graphs are built through the installed wavemint module, plus byte strings
written from node records (wavemint_inspect's writer) for shapes that the
operators never build (a bare MixExp, nested shifts, an unreferenced node,
trailing bytes), and small inputs whose sharing makes rendering or reading
them costly unless every distinct placement is paid for once (the `costly`
group: the cost oracle of both fuzzers starts from these).
"""
import pathlib
import sys

import numpy as np
import wavemint as wm
from wavemint_inspect import Record, write_records, write_tree


def graphs():
    g = wm.Gaussian(0.0, 4.0, 1.0)
    shapes = {
        "gaussian": g,
        "gaussian_drag": wm.GaussianDRAG(1.0, 6.0, 0.5, 0.2, 0.01, 0.3),
        "cosine_drag": wm.CosineDRAG(2.0, 8.0, 0.7, -0.1, 0.02, 1.0),
        "triangle": wm.Triangle(0.0, 5.0, 1.0, True),
        "rect": wm.Rect(3.0, 7.0, 0.25),
        "flattop": wm.Flattop(0.0, 10.0, 2.0, 3.0, 0.9),
        "ripple_rect": wm.RippleRect(0.0, 12.0, 0.8, 2.0, 0.1, -0.2, 0.05, 0.0),
        "power_sine_cosine": wm.PowerSineCosine(0.0, 10.0, 1.0, 2, 1, 1.0, 0.1),
        "gaussian_xpower": wm.GaussianXPower(5.0, 4.0, 1.0, 2),
        "custom_real": wm.Custom(0.0, 0.5, np.linspace(0.0, 1.0, 9, dtype=np.float32)),
        "custom_complex": wm.Custom(-1.0, 2.0, np.array([1 + 1j, 0.5j, -1, 2], np.complex64)),
    }
    out = dict(shapes)
    out["shift"] = g >> 2.5
    out["real_prod"] = g * 0.5
    out["complex_prod"] = g * (0.5 - 0.25j)
    out["mix"] = wm.mix(shapes["rect"], 0.05, 0.3, False)
    out["sum_shared"] = g + g
    out["sum_all"] = sum(shapes.values())
    out["sequence"] = wm.mix(
        wm.align(shapes["gaussian_drag"], np.arange(8) * 50.0, np.linspace(0.1, 1.0, 8)),
        0.01, 0.0, True)
    out["split_block"] = wm.split(out["sequence"], [-20.0, 120.0], [120.0, 400.0])[1]
    return out


def crafted():
    rect = Record("Rect", dict(t0=0.0, tlen=4.0, amp=1.0))
    mix_exp = Record("MixExp", dict(start=0.0, end=4.0, df=0.1, phase=0.2, dynamical=True))
    return {
        "bare_mix_exp": write_records([mix_exp]),
        "nested_shift": write_records([shift(1.0, 1), shift(2.0, 2), rect]),
        "unreferenced_node": write_records([rect, rect]),
        "trailing_bytes": write_records([rect], trailing=b"\xff" * 7),
        "env_mix_by_hand": write_records([Record("EnvMix", children=[1, 2]), rect, mix_exp]),
        "empty_sum": write_records([Record("EnvSum")]),
        "complex_prod_flag7": write_records([Record("COMPLEXEnvProd", dict(amp=1 + 2j, variant=7),
                                                    [1]), rect]),
        "shared_doubling": shared_doubling(12),
        "deep_chain": deep_chain(1200, rect, mix_exp),
    }


def costly():
    """Inputs of under a kilobyte (the last one: 13 KB) that cost gigabytes or
    minutes to a reader or renderer that pays per path instead of per
    distinct placement, and inputs that a reader must refuse cheaply."""
    out = {
        "tiny_shifts": tiny_shifts(18),
        "shared_mixes": shared_mixes(15, True),
        "shared_mixes_following": shared_mixes(15, False),
        "claimed_nodes": write_records([Record("EnvMix")] * 1000, count=64 << 20, index=[]),
        "nested_doubling": nested_doubling(19),
        "one_term_sums": one_term_sums(999),
    }
    for n in (1, 8, 9, 64, 1000):
        out[f"ones_{n}"] = b"\xff" * n
    return out


def regressions():
    """The inputs of fixed findings (fuzz/regressions/, replayed by make
    fuzz-replay): `.venv/bin/python fuzz/make_seeds.py --regressions` writes
    them again."""
    return {
        # mix of a sum of shifted copies of a sum of shifted copies: the
        # MixExp of the first mixed term was written as the mix itself, so
        # the bytes of the result did not read back.
        "mix_over_shared_sum": tiny_shifts(2),
        # products, shift and mix of sums that each hold the next twice built
        # a new node per path (2^12 sums) instead of one per sum.
        "operators_on_nested_doubling": nested_doubling(12, tlen=4.0),
    }


def long_rect():
    return Record("Rect", dict(t0=0.0, tlen=1e4, amp=1.0))


def tiny_shifts(levels):
    """S_j = S_{j-1} shifted by 0 plus S_{j-1} shifted by 2^-(30+j): 2^levels
    paths to one Rect, all placing it on one quantum."""
    node = long_rect()
    for j in range(1, levels + 1):
        node = Record("EnvSum", children=[shift(0.0, node), shift(2.0 ** -(30 + j), node)])
    return write_tree(node)


def shared_mixes(levels, dynamical):
    """S_j = M + M, M four nested mixes of S_{j-1}, every mix sharing one
    MixExp that spans the Rect at the bottom."""
    node = long_rect()
    factor = Record("MixExp", dict(start=0.0, end=1e4, df=0.01, phase=0.0, dynamical=dynamical))
    for _ in range(levels):
        m = node
        for _ in range(4):
            m = Record("EnvMix", children=[m, factor])
        node = Record("EnvSum", children=[m, m])
    return write_tree(node)


def nested_doubling(levels, tlen=1e4):
    """Sums that each hold the next twice, over one Rect (long by default)."""
    node = Record("Rect", dict(t0=0.0, tlen=tlen, amp=1.0))
    for _ in range(levels):
        node = Record("EnvSum", children=[node, node])
    return write_tree(node)


def one_term_sums(depth):
    """A chain of one-term sums over one long Rect."""
    node = long_rect()
    for _ in range(depth):
        node = Record("EnvSum", children=[node])
    return write_tree(node)


def shift(dt, *children):
    return Record("EnvShift", dict(dt=dt), list(children))


def shared_doubling(levels):
    """Sums that each hold the next one twice: small bytes, a large unfolded tree."""
    node = Record("Gaussian", dict(t0=0.0, w=1.0, amp=1.0))
    for _ in range(levels):
        node = Record("EnvSum", children=[node, node])
    return write_tree(node)


def deep_chain(depth, leaf, mix_exp):
    """Shift, real and complex product, one-term sum and mix in turn, over a leaf."""
    units = [shift(0.5), Record("RealEnvProd", dict(amp=0.9)), Record("COMPLEXEnvProd", dict(amp=1j)),
             Record("EnvSum", dict(count=1)), Record("EnvMix")]
    nodes, links = [], []
    for k in range(depth):
        u = units[k % len(units)]
        nodes.append(u)
        links += [k + 1, depth + 1] if u.cls == "EnvMix" else [k + 1]
    return write_records(nodes + [leaf, mix_exp], index=links)


def main():
    if sys.argv[1:2] == ["--regressions"]:
        outdir = pathlib.Path(__file__).resolve().parent / "regressions"
        seeds = regressions()
    else:
        outdir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/fuzz/seeds")
        seeds = {k: wm.serialization(v) for k, v in graphs().items()}
        seeds.update(crafted())
        seeds.update(costly())
    outdir.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (outdir / f"{name}.bin").write_bytes(data)
    print(f"make_seeds: {len(seeds)} seeds in {outdir}")


if __name__ == "__main__":
    main()
