"""The aarch64 wheel (`make wheel`, cross-built by zig for glibc 2.28) runs
under qemu-user with Debian's arm64 CPython 3.13 (unpacked into
build/sysroot/aarch64) and the lowest NumPy declared for 3.13, from PyPI's
aarch64 wheels. Its renderings of the random corpus are compared with the
x86-64 cp313 wheel's: start times, lengths, dtypes and error texts are the
same, and samples may differ only where the two C libraries' transcendental
functions round differently (the models evaluate in float64 in a fixed
order, without fused multiply-adds, so nothing else can differ): at most one
float32 unit in the last place, in a small share of the samples. Then a part
of the suite runs there with the aarch64 build of the test-only module."""
import os
import pathlib
import pickle
import shutil
import subprocess
import sys

import numpy as np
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
# emulated): shapes and their samples, sums, products and shifts, mixing,
# serialization and pickles, and the stored files of every released version.
SUITE = ["test_shapes.py", "test_sum.py", "test_algebra.py", "test_mix.py", "test_pickle.py",
         "test_serialization.py", "test_format.py", "test_custom.py"]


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


def render(cmd, env, where, out):
    proc = subprocess.run([*cmd, str(TESTS / "render_reference.py"), "save", str(out)],
                          env=env, cwd=where, capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    with open(out, "rb") as f:
        return pickle.load(f)


def test_aarch64_renders_as_x86_64_but_for_the_c_librarys_rounding(aarch64, tmp_path):
    import wheels
    x86 = wheels.install_in_fresh_venv(find_wheel("cp313"), tmp_path / "x86")
    cmd, env = aarch64
    ours = render([str(x86)], clean_env(), tmp_path, tmp_path / "x86.pkl")
    theirs = render(cmd, env, tmp_path, tmp_path / "aarch64.pkl")
    total = differing = 0
    report = []
    for seed, labels in ours.items():
        for label, outcomes in labels.items():
            for i, (a, b) in enumerate(zip(outcomes, theirs[seed][label], strict=True)):
                if isinstance(a, str) or isinstance(b, str):
                    assert a == b, (seed, label, i)
                    continue
                assert a[0] == b[0] or (np.isnan(a[0]) and np.isnan(b[0])), (seed, label, i)
                x, y = a[1], b[1]
                assert x.dtype == y.dtype and x.shape == y.shape, (seed, label, i)
                parts = lambda v: v.view(np.float32).reshape(-1)
                xs, ys = parts(x), parts(y)
                ulps = np.abs(xs.view(np.int32).astype(np.int64) - ys.view(np.int32).astype(np.int64))
                same = (xs == ys) | (np.isnan(xs) & np.isnan(ys))
                total += xs.size
                if not same.all():
                    differing += int((~same).sum())
                    report.append((seed, label, i, int((~same).sum()), int(ulps[~same].max())))
                    assert ulps[~same].max() <= 1, (seed, label, i, xs[~same][:5], ys[~same][:5])
    print(f"{differing} of {total} samples differ by one float32 ulp", *report[:40], sep="\n")
    assert differing <= total // 1000, report[:40]


def test_part_of_the_suite_passes_on_aarch64(aarch64, tmp_path):
    cmd, env = aarch64
    proc = subprocess.run([*cmd, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-x",
                           *[str(TESTS / f) for f in SUITE]],
                          env=env, cwd=ROOT, capture_output=True, text=True, timeout=3600)
    assert proc.returncode == 0, proc.stdout[-5000:] + proc.stderr[-3000:]
