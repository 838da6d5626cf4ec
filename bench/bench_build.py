"""Building a sequence term by term from Python.

N pulses (GaussianDRAG, each at its own start time) are made first; then
timed, best of several runs:

  +=        s = pulses[0]; s += p for the rest (appends in place);
  sum()     sum(pulses[1:], pulses[0]), which adds with +: each + shares the
            left sum's terms and appends, so it is linear like +=;
  s = s + p the loop written with +, also linear.

Printed are the times and their ratios to the += loop. Run standalone with
`.venv/bin/python bench/bench_build.py`.
"""
import numpy as np

import wavemint as wm
from timing import best_of


def main():
    print(f"{'pulses':>8} {'+= ms':>9} {'sum() ms':>9} {'s+p ms':>9} {'sum/+=':>7} {'s+p/+=':>7}")
    for n in (10**4, 10**5):
        rng = np.random.default_rng(1)
        starts = np.sort(rng.uniform(0, 60 * n, n))
        pulses = [wm.GaussianDRAG(float(t), 6.5, 1.0, 0.3, 0.013, 0.4) for t in starts]

        def iadd():
            s = pulses[0]
            for p in pulses[1:]:
                s += p
            return s

        def plus():
            s = pulses[0]
            for p in pulses[1:]:
                s = s + p
            return s

        t_iadd = best_of(iadd, 5)[0]
        t_sum = best_of(lambda: sum(pulses[1:], pulses[0]), 5)[0]
        t_plus = best_of(plus, 5)[0]
        print(f"{n:>8} {t_iadd * 1e3:>9.2f} {t_sum * 1e3:>9.2f} {t_plus * 1e3:>9.2f} "
              f"{t_sum / t_iadd:>7.2f} {t_plus / t_iadd:>7.2f}")


if __name__ == "__main__":
    main()
