"""The accumulation loops, and the companion's export kernels, exist twice,
for baseline x86-64 and for AVX2, and the loader picks one by the CPU. Both
must give the same bits: the corpus is rendered (exported) on this machine's
path, then again by qemu's user-mode emulator on a CPU model without AVX2 (so
the dispatcher takes the baseline clone), and every result is compared."""
import pathlib
import shutil
import subprocess
import sys

import pytest

REFERENCE = pathlib.Path(__file__).resolve().parent / "render_reference.py"
QEMU = shutil.which("qemu-x86_64")
BASELINE_CPU = "Nehalem"  # SSE4.2 and no AVX: the baseline x86-64 clone runs


@pytest.mark.skip_under_sanitizer(
    "the ASan runtime's shadow memory does not fit qemu's emulated address space; "
    "the normal pass compares the two paths")
@pytest.mark.skipif(QEMU is None, reason="qemu-user is not installed (make test installs it)")
def test_baseline_and_avx2_paths_render_the_same_bits(tmp_path):
    native = tmp_path / "native.pkl"
    subprocess.run([sys.executable, str(REFERENCE), "save", str(native)], check=True,
                   capture_output=True, timeout=600)
    proc = subprocess.run([QEMU, "-cpu", BASELINE_CPU, sys.executable, str(REFERENCE),
                           "compare", str(native)], capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert "renderings identical" in proc.stdout


EXPORT = pathlib.Path(__file__).resolve().parent / "export_reference.py"


@pytest.mark.skip_under_sanitizer(
    "the ASan runtime's shadow memory does not fit qemu's emulated address space; "
    "the normal pass compares the two paths")
@pytest.mark.skipif(QEMU is None, reason="qemu-user is not installed (make test installs it)")
def test_baseline_and_avx2_paths_export_the_same_codes(tmp_path):
    """The companion's export kernels (DAC codes, words, window placement,
    rows) exist for baseline x86-64 and for AVX2: a corpus of hard cases
    exported on this machine's path and again on the baseline one gives the
    same bytes."""
    native = tmp_path / "export.json"
    subprocess.run([sys.executable, str(EXPORT), "save", str(native)], check=True,
                   capture_output=True, timeout=600)
    proc = subprocess.run([QEMU, "-cpu", BASELINE_CPU, sys.executable, str(EXPORT), "compare",
                           str(native)], capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert "export outputs identical" in proc.stdout
