"""Writes the stored files of one released version into tests/data/format/<version>/.

Run once when a version is released, with that version installed:

    .venv/bin/python tests/data/format/write_golden.py

It never overwrites: a released version's files are read by the tests forever
(tests/test_format.py), so that every file written by any released version
stays readable and renders the same samples. The directory holds

- NAME.bin: the serialized bytes of a graph, as that version wrote them;
- NAME.npz: that version's renderings of the graph (arrays r0, r1, ...);
- every_class.pickle: a pickle (protocol 4) of one object of every class;
- manifest.json: per graph its repr, start, end and kind, and per rendering
  the resolution, the window (or null for the whole envelope), the start time
  returned and the array's name; per pickled object its class and
  serialization; the type code of every class.

The graphs below are those of 0.1.0; a later version adds graphs for what it
adds (a new class, a new layout), keeping these.
"""
import json
import pathlib
import pickle
import sys

import numpy as np
import wavemint as wm
from wavemint_inspect import Record, read_tree, write_tree

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import make_golden  # noqa: E402  (the graphs of tests/test_serialization.py)

# Resolutions and windows of the stored renderings. A window is given as
# fractions of the envelope's span (start + f * (end - start)); (-0.1, 0.45)
# starts before the envelope, so its first samples are zero padding.
RESOLUTIONS = (1.0, 0.3)
WINDOWS = (None, (0.2, 0.7), (-0.1, 0.45))


# --- graphs that the operators do not build, assembled by hand ---------------

class Node:
    """A composite node of a graph written by hand: `kind` is sum, shift,
    rprod, cprod or mix; a child is a Node or an envelope from the module
    (a leaf, written as the module writes it)."""

    def __init__(self, kind, *children, value=None):
        self.kind, self.children, self.value = kind, list(children), value


def assemble(root):
    """The serialized bytes of a graph of Nodes and leaves, written by the
    byte-format writer of wavemint_inspect: nodes numbered in depth-first
    pre-order, an object reached twice written once."""
    records = {}

    def record(node):
        if id(node) in records:
            return records[id(node)]
        if isinstance(node, Node):
            kids = [record(c) for c in node.children]
            cls, params = {
                "sum": ("EnvSum", {}),
                "shift": ("EnvShift", {"dt": node.value}),
                "rprod": ("RealEnvProd", {"amp": node.value}),
                "cprod": ("COMPLEXEnvProd", {"amp": node.value}),
                "mix": ("EnvMix", {}),
            }[node.kind]
            r = Record(cls, params, kids)
        else:
            r = read_tree(wm.serialization(node))
            assert not r.children, "a leaf is one node"
        records[id(node)] = r
        return r

    return write_tree(record(root))


def nested():
    """Sums under products, shifts and mixes, a sum of sums, a shared sub-sum
    under two products, and chains of composites: shapes the operators
    flatten away but that files may hold."""
    g = wm.Gaussian(0.0, 3.0, 0.9)
    r = wm.Rect(4.0, 6.0, 0.5)
    d = wm.GaussianDRAG(12.0, 4.0, 0.7, 0.2, 0.01, 0.4)
    m = make_golden.mix_exp()
    inner = Node("sum", g, Node("shift", r, value=2.5), d)
    return Node(
        "sum",
        Node("rprod", inner, value=0.75),
        Node("cprod", inner, value=0.5 - 0.25j),
        Node("shift", Node("sum", g, r), value=30.0),
        Node("mix", Node("sum", g, Node("shift", r, value=-1.5)), m),
        Node("sum", Node("sum", r, g), Node("rprod", Node("shift", g, value=7.25), value=-2.0)),
        Node("cprod", Node("shift", Node("rprod", Node("sum", d, g), value=1.5), value=40.0),
             value=0.0 + 1.0j),
        m,
    )


def graphs():
    """name -> (graph, bytes); bytes are assembled by hand where the
    operators cannot build the graph."""
    t = np.linspace(0.0, 1.0, 37)
    real_data = (np.sin(np.pi * t) ** 3).astype(np.float32)
    complex_data = ((1 - t) * np.exp(2j * np.pi * 2.5 * t)).astype(np.complex64)
    custom_real = wm.Custom(3.3, 0.7, real_data)
    custom_complex = wm.Custom(-2.0, 0.45, complex_data)
    g = wm.Gaussian(5.0, 3.0, 0.8)
    drag = wm.GaussianDRAG(0.0, 5.0, 1.0, 0.3, 0.02, 0.5)
    shared = (g + (g >> 6.5) + g * 0.5 + g * (0.25 + 0.75j) + wm.mix(g, 0.04, 0.3, True)
              + custom_real + (custom_real >> 30.0) + custom_complex * 2.0)
    times = np.arange(40) * 40.0  # pulses span +-15: gaps between them
    amps = (np.linspace(0.3, 1.0, 40) * np.exp(1j * np.linspace(0.0, 3.0, 40))).astype(np.complex128)
    train = wm.mix(wm.align(drag, times, amps), 0.015, -0.4, False)
    pair = wm.Flattop(0.0, 8.0, 1.5, 1.5, 0.6) + wm.Triangle(9.0, 4.0, 0.5, False)
    aligned_sum = wm.align(pair, np.arange(15) * 25.0 + 0.125, np.linspace(1.0, -1.0, 15))
    mixed_twice = wm.mix(wm.mix(wm.align(g, np.arange(6) * 12.0), 0.02, 0.1, True), -0.01, 0.2,
                         False)
    sequence = train + wm.align(wm.Rect(0.0, 4.0, 1.0), times + 16.0) + wm.Flattop(
        1650.0, 60.0, 4.0, 4.0, 0.9)
    block = wm.split(sequence, np.array([-20.0, 302.0]), np.array([302.0, 1800.0]))[1]
    out = {name: build() for name, build in make_golden.GOLDEN.items()}
    out.update({
        "custom_real": custom_real,
        "custom_complex": custom_complex,
        "shared_nodes": shared,
        "drag_train": train,
        "aligned_sum": aligned_sum,
        "mixed_twice": mixed_twice,
        "split_block": block,
    })
    result = {name: (env, wm.serialization(env)) for name, env in out.items()}
    data = assemble(nested())
    result["nested"] = (wm.deserialization(data), data)
    return result


def type_codes():
    """Class name -> the one-byte type code its root node is written with."""
    g = wm.Gaussian(0.0, 1.0, 1.0)
    objs = make_golden.pickled_objects()
    return {type(o).__name__: wm.serialization(o)[8] for o in objs} | {
        "EnvSum": wm.serialization(g + g)[8]}


def renders(env):
    out = []
    start, end = env.start(), env.end()
    for res in RESOLUTIONS:
        for window in WINDOWS:
            wc = wm.WaveCache(res)
            if window is None:
                t, wave = wm.decode_envelope(env, wc)
                bounds = None
            else:
                bounds = [start + f * (end - start) for f in window]
                t, wave = wm.decode_envelope(env, wc, *bounds)
            out.append(({"resolution": res, "window": bounds, "start": t}, np.array(wave)))
    return out


def main():
    version = wm.__version__
    target = HERE / version
    if target.exists():
        sys.exit(f"write_golden: {target} exists; a released version's files are never rewritten")
    target.mkdir()
    manifest = {"version": version, "type_codes": type_codes(), "graphs": {}, "pickles": {}}
    for name, (env, data) in graphs().items():
        assert wm.serialization(wm.deserialization(data)) == data, name
        (target / f"{name}.bin").write_bytes(data)
        entry = {"repr": repr(env), "start": env.start(), "end": env.end(),
                 "complex": env.is_complex(), "renders": []}
        arrays = {}
        for k, (meta, wave) in enumerate(renders(env)):
            arrays[f"r{k}"] = wave
            entry["renders"].append({**meta, "array": f"r{k}"})
        np.savez_compressed(target / f"{name}.npz", **arrays)
        manifest["graphs"][name] = entry
    objs = make_golden.pickled_objects()
    (target / "every_class.pickle").write_bytes(pickle.dumps(objs, protocol=4))
    manifest["pickles"]["every_class.pickle"] = [
        {"class": type(o).__name__, "serialization": wm.serialization(o).hex()} for o in objs]
    (target / "manifest.json").write_text(json.dumps(manifest, indent=1) + "\n")
    print(f"write_golden: {len(manifest['graphs'])} graphs and a pickle in {target}")


if __name__ == "__main__":
    main()
