"""Saves the renderings of the random corpus, or compares the current build
with saved ones sample for sample (np.array_equal, no tolerance).

    .venv/bin/python tests/render_reference.py save /tmp/render_ref.pkl
    .venv/bin/python tests/render_reference.py compare /tmp/render_ref.pkl

Run `save` on the build before a change to the render path and `compare`
after it: every sample, start time and error text must stay the same.
"""
import os
import pickle
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import render_corpus as rc  # noqa: E402


def collect(seed):
    return {label: rc.outcomes(env, res, windows)
            for label, env, res, windows in rc.corpus(seed)}


def main():
    command, path = sys.argv[1], sys.argv[2]
    seeds = (2024, 7, 99)
    results = {seed: collect(seed) for seed in seeds}
    if command == "save":
        with open(path, "wb") as f:
            pickle.dump(results, f)
        count = sum(len(v) for r in results.values() for v in r.values())
        print(f"saved {count} renderings")
        return 0
    with open(path, "rb") as f:
        saved = pickle.load(f)
    bad = total = 0
    for seed in seeds:
        for label, got in results[seed].items():
            for i, (a, b) in enumerate(zip(saved[seed][label], got)):
                total += 1
                if not rc.same(a, b):
                    bad += 1
                    if bad <= 10:
                        print(f"DIFFERENT seed {seed} {label} #{i}: {str(a)[:120]} / {str(b)[:120]}")
    print(f"{total - bad} of {total} renderings identical")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
