"""The wheels compute RippleRect's complex error function with the Faddeeva
package compiled into the module (third_party/faddeeva) instead of libcerf's
cerf, which the native build links. tests/native/cerf_check.c evaluates erf(z)
on a few million arguments covering every branch of the algorithm and on the
special values; built against the system's libcerf, against the Faddeeva
package by g++'s C compiler, and against it by the wheels' zig toolchain
(with its binding of the C library's mathematical functions), all must give
the same float64 bits (NaNs compare as NaNs, whatever their sign bit)."""
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHECK = ROOT / "tests" / "native" / "cerf_check.c"
FADDEEVA = ROOT / "third_party" / "faddeeva"
ZIG_CC = ROOT / "build" / "zig" / "x86_64" / "cc"
FLAGS = ["-O3", "-ffp-contract=off", "-std=c11"]
N = "2000000"


def evaluate(compiler, tmp_path, name, faddeeva):
    exe = tmp_path / name
    if faddeeva:
        args = ["-DWAVEMINT_FADDEEVA", f"-I{FADDEEVA}", str(CHECK), str(FADDEEVA / "Faddeeva.c")]
    else:
        args = [str(CHECK), "-lcerf"]
    subprocess.run([*compiler, *FLAGS, *args, "-lm", "-o", str(exe)],
                   check=True, capture_output=True, timeout=300)
    out = subprocess.run([str(exe), N], check=True, capture_output=True, timeout=300).stdout
    return np.frombuffer(out, dtype=np.float64).reshape(-1, 4)


def assert_same(a, b):
    assert a.shape == b.shape
    same = (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))
    bad = np.flatnonzero(~same.all(axis=1))
    assert bad.size == 0, f"{bad.size} arguments differ, first {a[bad[0]]} / {b[bad[0]]}"


@pytest.fixture(scope="module")
def libcerf_values(tmp_path_factory):
    if shutil.which("cc") is None:
        pytest.skip("no C compiler")
    return evaluate(["cc"], tmp_path_factory.mktemp("cerf"), "libcerf", faddeeva=False)


@pytest.mark.skip_under_sanitizer("compiles and runs its own programs, nothing of the module")
def test_faddeeva_by_gcc_gives_libcerfs_bits(libcerf_values, tmp_path):
    assert_same(libcerf_values, evaluate(["cc"], tmp_path, "gcc", faddeeva=True))


@pytest.mark.skip_under_sanitizer("compiles and runs its own programs, nothing of the module")
@pytest.mark.skipif(not ZIG_CC.exists(), reason="no wheel toolchain in build/zig (make wheel)")
def test_faddeeva_by_the_wheel_toolchain_gives_libcerfs_bits(libcerf_values, tmp_path):
    assert_same(libcerf_values, evaluate([str(ZIG_CC)], tmp_path, "zig", faddeeva=True))
