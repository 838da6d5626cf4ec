"""wavemint_inspect.summary and tree on a long pulse train.

Workload: an align + mix train of 10**5 GaussianDRAG pulses (about 4 * 10**5
nodes). summary reads the serialized graph and follows a render without
computing samples; its time is compared with wavemint.serialization of the
same train and with rendering it at resolution 1.0 (decode_envelope), both
measured in the same run.

Run: .venv/bin/python bench/bench_inspect.py [--terms N]
"""
import argparse

import numpy as np
import wavemint as wm
import wavemint_inspect as wi
from timing import best_of


def pulse_train(terms):
    drag = wm.GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    amps = np.where(np.arange(terms) % 2 == 0, 1.0, 0.5).astype(np.float32)
    return wm.mix(wm.align(drag, np.arange(terms) * 48.0 + 0.37, amps), 0.01, 0.0, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--terms", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    args, _ = parser.parse_known_args()  # run_all.py passes its own arguments on
    env = pulse_train(args.terms)
    serialize, data = best_of(lambda: wm.serialization(env), args.repeats)
    render, _ = best_of(lambda: wm.decode_envelope(env, wm.WaveCache(1.0)), args.repeats)
    rows = [
        ("wavemint.serialization (baseline)", serialize),
        ("decode_envelope at resolution 1.0", render),
        ("summary(env, 1.0)", best_of(lambda: wi.summary(env, 1.0), args.repeats)[0]),
        ("summary(env, 1e-5) (render: ~3.8 TB)", best_of(lambda: wi.summary(env, 1e-5),
                                                          args.repeats)[0]),
        ("summary(bytes, 1.0)", best_of(lambda: wi.summary(data, 1.0), args.repeats)[0]),
        ("read_graph(bytes)", best_of(lambda: wi.read_graph(data), args.repeats)[0]),
        ("tree(bytes)", best_of(lambda: wi.tree(data), 1)[0]),
    ]
    print(f"{args.terms} pulses, {len(data) / 1e6:.1f} MB serialized")
    for label, seconds in rows:
        print(f"{label:<40}{seconds * 1e3:9.1f} ms  x{seconds / serialize:6.2f} of serialization")


if __name__ == "__main__":
    main()
