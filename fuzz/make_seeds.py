"""Writes seed inputs for fuzz_deserialize: serialized graphs of every class.

Usage: .venv/bin/python fuzz/make_seeds.py OUTDIR

The graphs are built through the installed wavemint module, plus a few byte
strings written from node records (wavemint_inspect's writer) for shapes that
the operators never build (a bare MixExp, nested shifts, an unreferenced
node, trailing bytes).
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
    outdir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/fuzz/seeds")
    outdir.mkdir(parents=True, exist_ok=True)
    seeds = {k: wm.serialization(v) for k, v in graphs().items()}
    seeds.update(crafted())
    for name, data in seeds.items():
        (outdir / f"{name}.bin").write_bytes(data)
    print(f"make_seeds: {len(seeds)} seeds in {outdir}")


if __name__ == "__main__":
    main()
