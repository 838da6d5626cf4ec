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


def paired(fns, repeat, number=1):
    """Smallest mean time per call of each function of `fns` over `repeat`
    rounds of `number` calls each, their rounds interleaved so that all see
    the same load; a list in the order of `fns`."""
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, f in enumerate(fns):
            gc.collect()
            t = time.perf_counter()
            for _ in range(number):
                f()
            best[i] = min(best[i], (time.perf_counter() - t) / number)
    return best
