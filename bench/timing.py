"""Timing shared by the benchmarks: the best of several runs."""
import gc
import time


def best_of(fn, repeats):
    """Runs fn `repeats` times; returns (best seconds, result of the last run).

    The previous result is dropped and garbage collected before each run, so
    runs neither overlap in memory nor pay for collecting each other."""
    best, result = float("inf"), None
    for _ in range(repeats):
        result = None
        gc.collect()
        t = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t)
    return best, result
