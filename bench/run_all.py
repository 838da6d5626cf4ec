"""Runs every bench/bench_*.py in turn (make bench).

Each benchmark prints its own figures as ratios against a baseline measured
in the same run, because the machines these run on are noisy.
"""
import pathlib
import runpy
import sys

here = pathlib.Path(__file__).parent
only = sys.argv[1:]
for path in sorted(here.glob("bench_*.py")):
    if only and path.stem not in only and path.stem.removeprefix("bench_") not in only:
        continue
    print(f"== {path.stem} ==", flush=True)
    sys.argv = [str(path)]  # each script sees its own command line, not the filter
    runpy.run_path(str(path), run_name="__main__")
    print(flush=True)
