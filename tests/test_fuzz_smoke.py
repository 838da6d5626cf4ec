"""A short bounded pass of the deserializer fuzzer (fuzz/fuzz_deserialize.cpp),
built with clang and the address and undefined-behaviour sanitizers. `make fuzz`
runs the same target for longer."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SECONDS = int(os.environ.get("WAVEMINT_SMOKE_FUZZ_SECONDS", "20"))


@pytest.mark.skip_under_sanitizer(
    "make, cmake and clang would run with the ASan runtime preloaded; the normal pass runs "
    "this fuzzer, which carries its own sanitizers")
@pytest.mark.skipif(shutil.which("clang++") is None,
                    reason="clang is not installed (make fuzz installs it and runs this fuzzer)")
def test_short_fuzz_pass_finds_nothing():
    proc = subprocess.run(["make", "-s", "fuzz-run", f"FUZZ_SECONDS={SECONDS}"], cwd=ROOT,
                          capture_output=True, text=True, timeout=1200)
    log = proc.stdout + proc.stderr
    assert proc.returncode == 0, log[-6000:]
    runs = re.search(r"Done (\d+) runs", log)
    assert runs and int(runs.group(1)) > 0, log[-3000:]
