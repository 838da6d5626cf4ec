"""The fuzzers' fixed passes and seeds. The deserializer fuzzer
(fuzz/fuzz_deserialize.cpp, built with clang and the address and
undefined-behaviour sanitizers) runs its fixed pass of make test: its seeds and
the inputs of fixed findings, then a fixed number of mutations from a fixed
seed; `make fuzz` explores with new seeds. The binding fuzzer's seeds must
reach every binding of the module."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import helpers

ROOT = pathlib.Path(__file__).resolve().parents[1]


@pytest.mark.skip_under_sanitizer(
    "make, cmake and clang would run with the ASan runtime preloaded; the normal pass runs "
    "this fuzzer, which carries its own sanitizers")
@pytest.mark.skipif(shutil.which("clang++") is None,
                    reason="clang is not installed (make fuzz installs it and runs this fuzzer)")
def test_fixed_fuzz_pass_finds_nothing():
    proc = subprocess.run(["make", "-s", "fuzz-pass"], cwd=ROOT,
                          capture_output=True, text=True, timeout=1200)
    log = proc.stdout + proc.stderr
    assert proc.returncode == 0, log[-6000:]
    runs = re.search(r"Done (\d+) runs", log)
    assert runs and int(runs.group(1)) > 0, log[-3000:]


# Counts, in a child, the calls that each binding accepts while the binding
# fuzzer runs its seed inputs: every method and function of the module, each
# overload apart (told apart by its arguments).
SEEDS_REACH = """
import json, os, sys
import numpy as np
import wavemint as wm
sys.path.insert(0, os.path.join(sys.argv[1], "fuzz"))
import fuzz_bindings as fb

def overload(name, args):
    if name == "decode_envelope":
        return "window" if len(args) >= 4 else "whole"
    if name == "align":
        if len(args) < 3:
            return "shifts"
        try:
            return "complex amp" if np.iscomplexobj(args[2]) else "real amp"
        except Exception:
            return "real amp"
    if name in ("__add__", "__radd__"):
        return "envelope" if isinstance(args[1], wm.AbstractEnvelope) else "number"
    if name in ("__mul__", "__rmul__"):
        return "complex" if np.iscomplexobj(args[1]) else "real"
    return ""

def overloads(fn):
    doc = fn.__doc__ or ""
    return doc.count("\\n" + "1. ") + sum(doc.count(f"\\n{k}. ") for k in range(2, 10)) or 1

bindings, reached = {}, set()

def counted(key, fn):
    def call(*args, **kwargs):
        result = fn(*args, **kwargs)  # a TypeError: the arguments matched no overload
        reached.add((key, overload(key[-1], args)))
        return result
    return call

for name in dir(wm):
    obj = getattr(wm, name)
    if isinstance(obj, type):
        for attr, fn in list(vars(obj).items()):
            doc = getattr(fn, "__doc__", None) or ""
            if callable(fn) and doc.startswith(attr + "("):
                bindings[(name, attr)] = overloads(fn)
                setattr(obj, attr, counted((name, attr), fn))
    elif callable(obj) and (obj.__doc__ or "").startswith(name + "("):
        bindings[("wavemint", name)] = overloads(obj)
        setattr(wm, name, counted(("wavemint", name), obj))

seeds = sys.argv[2]
for f in sorted(os.listdir(seeds)):
    with open(os.path.join(seeds, f), "rb") as fh:
        fb.TestOneInput(fh.read())
missing = [f"{k[0]}.{k[1]}: {sorted(o for kk, o in reached if kk == k)} of {n} overloads"
           for k, n in sorted(bindings.items())
           if len({o for kk, o in reached if kk == k}) < n]
print(json.dumps(dict(bindings=len(bindings), missing=missing)))
"""


@pytest.mark.skip_under_sanitizer(
    "the fixed pass of the binding fuzzer (make fuzz-python-pass) runs these seeds against the "
    "sanitized module")
def test_binding_fuzzer_seeds_reach_every_binding(tmp_path):
    """The inputs the binding fuzzer starts from call every method and
    function of the module, each overload apart, with arguments it accepts:
    a binding added without a way for the fuzzer to reach it fails here."""
    subprocess.run([sys.executable, "fuzz/fuzz_bindings.py", "--seeds", str(tmp_path)], cwd=ROOT,
                   check=True, capture_output=True, timeout=1200)
    out = helpers.run_child(SEEDS_REACH, args=(str(ROOT), str(tmp_path)), timeout=1200)
    result = json.loads(out)
    assert result["bindings"] > 30, result
    assert result["missing"] == [], result["missing"]
