"""Building pulse trains with align and mix.

For 10^6 shifts: align without amplitudes, with float32 and with complex64
amplitudes, then mix of the aligned result; printed as terms per second
(best of several runs) and as resident memory per term of the result.

Memory is read from /proc/self (the nodes live in native memory, which
tracemalloc does not see), each variant in a fresh child interpreter: "kept"
is the resident growth while the result is alive (statm), "peak" the growth
of the peak resident size during the call (VmHWM, restarted just before it
through /proc/self/clear_refs). Run standalone with
`.venv/bin/python bench/bench_align.py`.
"""
import os
import subprocess
import sys
import textwrap
import time

from timing import best_of

N = 10**6
REPEAT = 3

VARIANTS = {
    "align(g, dt)": "wm.align(g, dt)",
    "align(g, dt, float32 amp)": "wm.align(g, dt, amp_r)",
    "align(g, dt, complex64 amp)": "wm.align(g, dt, amp_c)",
    "align(g * 0.5, dt, complex64 amp)": "wm.align(g * 0.5, dt, amp_c)",
    "mix(aligned, df, phase, True)": "wm.mix(aligned, 0.05, 0.3, True)",
}

SETUP = f"""
import numpy as np
import wavemint as wm
rng = np.random.default_rng(7)
g = wm.GaussianDRAG(0.0, 5.0, 1.0, 0.3, 0.0, 0.0)
dt = np.sort(rng.uniform(0.0, 1e7, {N}))
amp_r = rng.standard_normal({N}).astype(np.float32)
amp_c = (rng.standard_normal({N}) + 1j * rng.standard_normal({N})).astype(np.complex64)
"""
ALIGNED = "aligned = wm.align(g, dt, amp_c)\n"


def memory_per_term(expr):
    """(kept, peak) bytes per term for building expr once in a fresh child."""
    code = SETUP + (ALIGNED if "aligned" in expr else "") + textwrap.dedent(f"""
        page = {os.sysconf("SC_PAGE_SIZE")}
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * page
        def peak_rss():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) * 1024
        base = rss()
        with open("/proc/self/clear_refs", "w") as f:  # restarts the peak at the current size
            f.write("5")
        result = {expr}
        print(rss() - base, peak_rss() - base)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    kept, peak = map(int, out.stdout.split())
    return kept / N, peak / N


def main():
    namespace = {}
    exec(SETUP + ALIGNED, namespace)
    print(f"{N} shifts; one GaussianDRAG pulse")
    print(f"{'operation':<36} {'best ms':>9} {'Mterms/s':>9} {'kept B/term':>12} {'peak B/term':>12}")
    for label, expr in VARIANTS.items():
        fn = eval(f"lambda: {expr}", namespace)
        t, _ = best_of(fn, REPEAT)
        kept, peak = memory_per_term(expr)
        print(f"{label:<36} {t * 1e3:>9.1f} {N / t / 1e6:>9.2f} {kept:>12.0f} {peak:>12.0f}")

    # Releasing a large sum is part of its cost too.
    aligned = namespace.pop("aligned")
    t = time.perf_counter()
    del aligned
    t = time.perf_counter() - t
    print(f"{'release of the aligned sum':<36} {t * 1e3:>9.1f} {N / t / 1e6:>9.2f}")


if __name__ == "__main__":
    main()
