"""The accumulation loops, and the companion's export kernels, exist twice,
for baseline x86-64 and for AVX2, and the loader picks one by the CPU. Both
must give the same bits: the corpus is rendered (exported) on this machine's
path, then again by qemu's user-mode emulator on a CPU model without AVX2 (so
the dispatcher takes the baseline clone), and every result is compared
exactly. So for the native build and for each repaired wheel (built by
another compiler, for baseline x86-64)."""
import pathlib
import shutil
import subprocess
import sys

import pytest

from wheels import clean_env

TESTS = pathlib.Path(__file__).resolve().parent
QEMU = shutil.which("qemu-x86_64")
BASELINE_CPU = "Nehalem"  # SSE4.2 and no AVX: the baseline x86-64 clone runs
# The corpora compared, and the line each prints when all of it agrees.
CORPORA = [pytest.param("render_reference.py", "renderings identical", id="render"),
           pytest.param("export_reference.py", "export outputs identical", id="export")]

not_under_asan = pytest.mark.skip_under_sanitizer(
    "the ASan runtime's shadow memory does not fit qemu's emulated address space; "
    "the normal pass compares the two paths")
needs_qemu = pytest.mark.skipif(QEMU is None,
                                reason="qemu-user is not installed (make test installs it)")


def baseline_and_avx2_agree(python, script, agreed, tmp_path, env=None):
    native = tmp_path / "native.out"
    subprocess.run([str(python), str(TESTS / script), "save", str(native)], check=True,
                   capture_output=True, timeout=600, env=env, cwd=tmp_path)
    proc = subprocess.run([QEMU, "-cpu", BASELINE_CPU, str(python), str(TESTS / script),
                           "compare", str(native)], capture_output=True, text=True, timeout=900,
                          env=env, cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert agreed in proc.stdout


@not_under_asan
@needs_qemu
@pytest.mark.parametrize("script, agreed", CORPORA)
def test_baseline_and_avx2_paths_give_the_same_bits(script, agreed, tmp_path):
    baseline_and_avx2_agree(sys.executable, script, agreed, tmp_path)


@not_under_asan
@needs_qemu
@pytest.mark.xdist_group("wheels")
@pytest.mark.parametrize("script, agreed", CORPORA)
def test_wheel_baseline_and_avx2_paths_give_the_same_bits(wheel_venv, script, agreed, tmp_path):
    baseline_and_avx2_agree(wheel_venv, script, agreed, tmp_path, env=clean_env())
