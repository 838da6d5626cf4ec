"""The repaired wheel (`make wheel`, in dist/) installs into a fresh venv with
nothing but NumPy beside it, and the module there loads libcerf and libnettle
from the copies inside the wheel, not from the system. Nothing of OpenSSL is
inside the wheel or linked by the module."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The oldest NumPy the package declares; the fresh venv gets exactly it.
NUMPY_FLOOR = "1.26.0"

CHECK = textwrap.dedent(r'''
    import importlib.metadata, pathlib, re, subprocess, sys, sysconfig
    import wavemint as wm, numpy as np

    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    assert pathlib.Path(wm.__file__).resolve().parent == site, wm.__file__
    block = re.search(r"```python\n(.*?)```", pathlib.Path(sys.argv[1]).read_text(), re.S).group(1)
    scope = {}
    exec(block, scope)
    wave = scope["wave"]
    assert wave.dtype == np.complex64 and np.abs(wave).max() > 0.5

    maps = pathlib.Path("/proc/self/maps").read_text().split("\n")
    mapped = {line.split()[-1] for line in maps if line.count("/")}
    mapped_paths = lambda lib: {pathlib.Path(p).resolve() for p in mapped
                                if pathlib.Path(p).name.startswith(lib)}
    libs = site / "wavemint.libs"
    for lib in ("libcerf", "libnettle"):
        paths = mapped_paths(lib)
        assert any(p.parent == libs for p in paths), (lib, paths)
        # Only the module needs them, so no other copy may be loaded.
        assert all(p.parent == libs for p in paths), (lib, paths)
    # What the dynamic loader resolves the module's own references to.
    ldd = subprocess.run(["ldd", wm.__file__], capture_output=True, text=True, check=True).stdout
    resolved = dict(re.findall(r"^\s*(lib(?:cerf|nettle)\S*) => (\S+)", ldd, re.M))
    assert len(resolved) == 2, ldd
    assert all(pathlib.Path(p).resolve().parent == libs for p in resolved.values()), ldd
    assert not re.search(r"lib(crypto|ssl)", ldd), ldd
    assert sorted(p.name.split("-")[0].split(".")[0] for p in libs.iterdir()) == [
        "libcerf", "libnettle"], sorted(libs.iterdir())
    files = {str(f) for f in importlib.metadata.files("wavemint")}
    assert "wavemint-stubs/__init__.pyi" in files, sorted(files)
    assert any(f.endswith("licenses/LICENSE") for f in files), sorted(files)
    print("numpy", np.__version__, "wavemint", wm.__version__, "ok")
''')


@pytest.fixture(scope="module")
def repaired_wheel():
    wheels = sorted((ROOT / "dist").glob("wavemint-*-manylinux_*.whl"))
    if not wheels:
        if os.environ.get("WAVEMINT_WHEEL_REQUIRED"):
            pytest.fail("no repaired wheel in dist/ (make wheel)")
        pytest.skip("no repaired wheel in dist/ (run make wheel)")
    return wheels[-1]


def test_wheel_is_tagged_manylinux(repaired_wheel):
    assert re.fullmatch(r"wavemint-[^-]+-cp312-cp312-manylinux_\d+_\d+_x86_64\.whl",
                        repaired_wheel.name)


def test_wheel_is_small(repaired_wheel):
    """The module and its two small libraries: no general crypto library inside."""
    import zipfile

    assert repaired_wheel.stat().st_size <= 1_500_000, repaired_wheel.stat().st_size
    names = zipfile.ZipFile(repaired_wheel).namelist()
    libs = sorted(n.split("/")[1].split("-")[0] for n in names
                  if n.startswith("wavemint.libs/") and not n.endswith("/"))
    assert libs == ["libcerf", "libnettle"], names


@pytest.mark.skip_under_sanitizer(
    "the fresh venv runs the wheel's own uninstrumented module, so the sanitized pass has "
    "nothing to add; the normal pass runs this test")
def test_wheel_in_a_fresh_venv_uses_its_own_libraries(repaired_wheel, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([sys.executable, "-m", "pip", "--disable-pip-version-check", "-q",
                    "--python", str(python), "install", str(repaired_wheel),
                    f"numpy=={NUMPY_FLOOR}"], check=True, timeout=600)
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME")}
    proc = subprocess.run([str(python), "-c", CHECK, str(ROOT / "README.md")], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.fullmatch(rf"numpy {re.escape(NUMPY_FLOOR)} wavemint \S+ ok", proc.stdout.strip())
