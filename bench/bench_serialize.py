"""Serialization, deserialization and pickling throughput.

Two workloads:
  * a sum of 10**5 mixed, shifted and scaled pulses (about 4 * 10**5 nodes),
  * a Custom envelope of 10**7 float32 samples.
Each is compared with pickle.dumps / pickle.loads of an equivalent plain
Python structure (a list of tuples) measured in the same run, so the ratios
stay meaningful on a noisy machine.

Run: .venv/bin/python bench/bench_serialize.py [--terms N] [--samples N]
"""
import argparse
import pickle

import numpy as np
import wavemint as wm
from timing import best_of
from wavemint_inspect import read_graph


def row(label, seconds, nbytes, nodes=None, base=None):
    parts = [f"{label:<44}{seconds * 1e3:9.1f} ms", f"{nbytes / seconds / 1e6:9.1f} MB/s"]
    parts.append(f"{nodes / seconds / 1e6:7.2f} M nodes/s" if nodes else " " * 17)
    if base is not None:
        parts.append(f"x{seconds / base:6.2f} of pickle baseline")
    print("  ".join(parts))


def pulse_train(terms):
    rng = np.random.default_rng(7)
    pulse = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.2, 0.0, 0.0)
    shifts = np.arange(terms) * 30.0
    amps = (rng.uniform(0.1, 1.0, terms) * np.exp(1j * rng.uniform(0, 2 * np.pi, terms))).astype(np.complex64)
    env = wm.mix(wm.align(pulse, shifts, amps), 0.02, 0.0, True)
    # the same numbers as plain Python: per term its shift, complex amplitude,
    # the mixing parameters and extent, plus the one shared pulse
    plain = [("GaussianDRAG", 0.0, 4.0, 1.0, 0.2, 0.0, 0.0)]
    start, end = pulse.start(), pulse.end()
    plain += [(dt, a.real, a.imag, start + dt, end + dt, 0.02, 0.0, True)
              for dt, a in zip(shifts.tolist(), amps.tolist())]  # Python floats, not NumPy scalars
    return env, plain


def node_count(data):
    return len(read_graph(data))


def compare(title, env, plain, repeats):
    print(f"-- {title}")
    data = wm.serialization(env)
    nodes = node_count(data)
    per_node = nodes if nodes > 1 else None  # a node rate says nothing for one node
    print(f"   {nodes} nodes, {len(data) / 1e6:.2f} MB serialized")

    t_pd, pdata = best_of(lambda: pickle.dumps(plain, protocol=pickle.HIGHEST_PROTOCOL), repeats)
    t_pl, _ = best_of(lambda: pickle.loads(pdata), repeats)
    t_s, _ = best_of(lambda: wm.serialization(env), repeats)
    t_d, back = best_of(lambda: wm.deserialization(data), repeats)
    t_ed, edata = best_of(lambda: pickle.dumps(env, protocol=pickle.HIGHEST_PROTOCOL), repeats)
    t_el, _ = best_of(lambda: pickle.loads(edata), repeats)
    assert wm.serialization(back) == data

    row("pickle.dumps(list of tuples)  [baseline]", t_pd, len(pdata))
    row("pickle.loads(list of tuples)  [baseline]", t_pl, len(pdata))
    row("wavemint.serialization", t_s, len(data), per_node, t_pd)
    row("wavemint.deserialization", t_d, len(data), per_node, t_pl)
    row("pickle.dumps(envelope)", t_ed, len(edata), per_node, t_pd)
    row("pickle.loads(envelope)", t_el, len(edata), per_node, t_pl)
    print(f"   size: serialized {len(data) / len(pdata):.2f} x the pickled plain structure")
    print(f"   serialization is {t_pd / t_s:.1f}x, deserialization {t_pl / t_d:.1f}x the speed of "
          f"the pickle baseline")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--terms", type=int, default=10**5)
    parser.add_argument("--samples", type=int, default=10**7)
    parser.add_argument("--repeats", type=int, default=3)
    args, _ = parser.parse_known_args()  # bench/run_all.py passes its own arguments through

    env, plain = pulse_train(args.terms)
    compare(f"sum of {args.terms} mixed, shifted, scaled pulses", env, plain, args.repeats)
    del env, plain

    samples = np.sin(np.linspace(0.0, 400.0, args.samples)).astype(np.float32)
    custom = wm.Custom(0.0, 0.5, samples)
    plain = [("Custom", 0.0, 0.5, False), tuple(samples.tolist())]
    compare(f"Custom of {args.samples} float32 samples", custom, plain, args.repeats)
    t_np, npdata = best_of(lambda: pickle.dumps(samples, protocol=5), args.repeats)
    row("   (for scale: pickle.dumps(float32 ndarray))", t_np, len(npdata))


if __name__ == "__main__":
    main()
