"""Writes seed inputs for fuzz_deserialize: serialized graphs of every class.

Usage: .venv/bin/python fuzz/make_seeds.py OUTDIR

The graphs are built through the installed wavemint module, plus a few byte
strings assembled by hand for shapes that the operators never build (a bare
MixExp, nested shifts, an unreferenced node, trailing bytes).
"""
import pathlib
import struct
import sys

import numpy as np
import wavemint as wm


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
    q = lambda n: struct.pack("<Q", n)
    i = lambda *v: struct.pack(f"<{len(v)}I", *v)
    rect = b"\x04" + struct.pack("<ddf", 0.0, 4.0, 1.0)
    mix_exp = b"\x0a" + struct.pack("<dddd?", 0.0, 4.0, 0.1, 0.2, True)
    return {
        "bare_mix_exp": q(1) + mix_exp,
        "nested_shift": q(3) + b"\x0c" + struct.pack("<d", 1.0) + b"\x0c"
        + struct.pack("<d", 2.0) + rect + i(1, 2),
        "unreferenced_node": q(2) + rect + rect,
        "trailing_bytes": q(1) + rect + b"\xff" * 7,
        "env_mix_by_hand": q(3) + b"\x0b" + rect + mix_exp + i(1, 2),
        "empty_sum": q(1) + b"\x0e" + q(0),
        "complex_prod_flag7": q(2) + b"\x0d\x07" + struct.pack("<ff", 1.0, 2.0) + rect + i(1),
        "shared_doubling": shared_doubling(12),
        "deep_chain": deep_chain(1200, rect, mix_exp),
    }


def shared_doubling(levels):
    """Sums that each hold the next one twice: small bytes, a large unfolded tree."""
    gauss = b"\x00" + struct.pack("<ddf", 0.0, 1.0, 1.0)
    return (struct.pack("<Q", levels + 1) + (b"\x0e" + struct.pack("<Q", 2)) * levels + gauss
            + b"".join(struct.pack("<2I", k + 1, k + 1) for k in range(levels)))


def deep_chain(depth, leaf, mix_exp):
    """Shift, real and complex product, one-term sum and mix in turn, over a leaf."""
    units = [b"\x0c" + struct.pack("<d", 0.5), b"\x0d\x00" + struct.pack("<f", 0.9),
             b"\x0d\x01" + struct.pack("<ff", 0.0, 1.0), b"\x0e" + struct.pack("<Q", 1), b"\x0b"]
    payload, links = [], []
    for k in range(depth):
        u = units[k % len(units)]
        payload.append(u)
        links.append(struct.pack("<2I", k + 1, depth + 1) if u == b"\x0b" else struct.pack("<I", k + 1))
    return struct.pack("<Q", depth + 2) + b"".join(payload) + leaf + mix_exp + b"".join(links)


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
