"""The aarch64 wheel (`make wheel`, cross-built by zig for glibc 2.28) runs
under qemu-user with Debian's arm64 CPython 3.13 (unpacked into
build/sysroot/aarch64) and the lowest NumPy declared for 3.13, from PyPI's
aarch64 wheels. Its renderings of the random corpus are compared with the
x86-64 cp313 wheel's bit for bit. The models evaluate in float64 in a fixed
order without fused multiply-adds (-ffp-contract=off) and round each sample
to float32 once, so only the C libraries' transcendental functions could
make the two differ, and on the corpus they do not (Debian 13's glibc 2.41
on aarch64 against this machine's). Then a part of the suite runs there with
the aarch64 build of the test-only module."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from wheels import ROOT, clean_env, find_wheel, numpy_floor

pytestmark = [pytest.mark.xdist_group("wheels"), pytest.mark.skip_under_sanitizer(
    "the aarch64 wheel runs its own module under qemu; the normal pass tests it")]

QEMU = shutil.which("qemu-aarch64")
SYSROOT = ROOT / "build" / "sysroot" / "aarch64" / "root"
PYTHON = SYSROOT / "usr" / "bin" / "python3.13"
TEST_MODULES = ROOT / "build" / "test-modules-aarch64"
TESTS = ROOT / "tests"
# The part of the suite run under qemu (the whole of it would take an hour
# emulated): the shapes and their samples, sums, custom data, and the stored
# files of every released version with the digests of the graphs their
# operators built. Files whose tests start child interpreters are left out:
# qemu-user without binfmt_misc cannot start the aarch64 interpreter again
# from inside the emulated one (test_pickle.py's child tests exit with 127).
SUITE = ["test_shapes.py", "test_format.py", "test_sum.py", "test_custom.py"]


@pytest.fixture(scope="module")
def aarch64(tmp_path_factory):
    """The command running Python 3.13 for aarch64 under qemu, with the wheel,
    NumPy and pytest on its path."""
    wheel = find_wheel("cp313", arch="aarch64")
    if QEMU is None or not PYTHON.exists():
        pytest.fail("no qemu-aarch64 or no aarch64 CPython in build/sysroot (make wheel)")
    site = tmp_path_factory.mktemp("aarch64-site")
    subprocess.run([sys.executable, "-m", "pip", "--disable-pip-version-check", "-q", "install",
                    "--target", str(site), "--platform", "manylinux_2_28_aarch64",
                    "--platform", "manylinux_2_17_aarch64",
                    "--implementation", "cp", "--python-version", "3.13", "--abi", "cp313",
                    "--only-binary=:all:", str(wheel), f"numpy=={numpy_floor('3.13')}",
                    "pytest", "packaging"], check=True, timeout=600, env=clean_env())
    env = clean_env() | {"PYTHONPATH": f"{site}:{TEST_MODULES}", "PYTHONDONTWRITEBYTECODE": "1"}
    return [QEMU, "-L", str(SYSROOT), str(PYTHON)], env


def test_aarch64_interpreter_loads_the_wheel(aarch64, tmp_path):
    cmd, env = aarch64
    out = subprocess.run([*cmd, "-c", "import platform, numpy, wavemint; "
                          "print(platform.machine(), numpy.__version__, wavemint.__file__)"],
                         env=env, cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-3000:]
    machine, numpy_version, path = out.stdout.split()
    assert (machine, numpy_version) == ("aarch64", numpy_floor("3.13"))
    assert path.endswith("wavemint.cpython-313-aarch64-linux-gnu.so")


def test_aarch64_renders_the_bits_of_x86_64(aarch64, tmp_path):
    """Every sample, start time and error text of the random corpus, rendered
    by the x86-64 cp313 wheel and by the aarch64 one under qemu."""
    import wheels
    x86 = wheels.install_in_fresh_venv(find_wheel("cp313"), tmp_path / "x86")
    saved = tmp_path / "x86.pkl"
    subprocess.run([str(x86), str(TESTS / "render_reference.py"), "save", str(saved)],
                   check=True, cwd=tmp_path, env=clean_env(), capture_output=True, timeout=600)
    cmd, env = aarch64
    proc = subprocess.run([*cmd, str(TESTS / "render_reference.py"), "compare", str(saved)],
                          env=env, cwd=tmp_path, capture_output=True, text=True, timeout=3600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert re.search(r"^(\d+) of \1 renderings identical$", proc.stdout, re.M), proc.stdout[-3000:]


def test_part_of_the_suite_passes_on_aarch64(aarch64, tmp_path):
    cmd, env = aarch64
    proc = subprocess.run([*cmd, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-x",
                           *[str(TESTS / f) for f in SUITE]],
                          env=env, cwd=ROOT, capture_output=True, text=True, timeout=3600)
    assert proc.returncode == 0, proc.stdout[-5000:] + proc.stderr[-3000:]
