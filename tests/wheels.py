"""The repaired wheels of `make wheel` (dist/) and fresh environments with
each installed, shared by the tests of the wheels (test_wheel.py,
test_cpu_paths.py): each wheel is installed once per test session into a
venv of its interpreter with the lowest NumPy declared for it."""
import os
import pathlib
import re
import subprocess
import sys
import tomllib

import pytest
from packaging.requirements import Requirement

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The interpreters a wheel is built for, by wheel tag.
PYTHONS = {"cp312": "3.12", "cp313": "3.13"}
# Variables of this run that must not reach a fresh environment.
FOREIGN = ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME", "PYTHONMALLOC")


def clean_env():
    return {k: v for k, v in os.environ.items() if k not in FOREIGN}


def find_wheel(tag, arch="x86_64"):
    """The repaired wheel of `tag` for `arch` in dist/. make test requires the
    x86_64 ones (WAVEMINT_WHEEL_REQUIRED), make test-aarch64 the aarch64 one
    (WAVEMINT_AARCH64_REQUIRED); elsewhere a missing wheel skips."""
    wheels = sorted((ROOT / "dist").glob(f"wavemint-*-{tag}-{tag}-manylinux_*_{arch}.whl"))
    if not wheels:
        required = "WAVEMINT_WHEEL_REQUIRED" if arch == "x86_64" else "WAVEMINT_AARCH64_REQUIRED"
        if os.environ.get(required):
            pytest.fail(f"no repaired {tag} {arch} wheel in dist/ (make wheel)")
        pytest.skip(f"no repaired {tag} {arch} wheel in dist/ (run make wheel)")
    assert len(wheels) == 1, wheels
    return wheels[0]


def wheel_python(wheel):
    return PYTHONS[re.search(r"-(cp3\d+)-", wheel.name).group(1)]


def numpy_floor(version):
    """The oldest NumPy the package declares for Python `version`: the fresh
    venv gets exactly it."""
    deps = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["dependencies"]
    for dep in map(Requirement, deps):
        if dep.name == "numpy" and (dep.marker is None
                                    or dep.marker.evaluate({"python_version": version})):
            (clause,) = dep.specifier
            assert clause.operator == ">=", dep
            return clause.version
    raise AssertionError(f"no NumPy requirement for Python {version}: {deps}")


def base_python(version):
    """The base interpreter (not a venv's) of CPython `version`: this one, the
    one behind the wheel's build environment .venv-X.Y, or pyenv's."""
    if sys.version_info[:2] == tuple(map(int, version.split("."))):
        return sys._base_executable
    build_env = ROOT / f".venv-{version}" / "bin" / "python"
    if build_env.is_file():
        cmd = [str(build_env), "-c", "import sys; print(sys._base_executable)"]
    else:
        cmd = ["sh", "-c", f'p=$(pyenv prefix "$(pyenv latest {version})") && echo "$p/bin/python{version}"']
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, env=clean_env())
    except (OSError, subprocess.TimeoutExpired):
        return None
    exe = out.stdout.strip()
    return exe if out.returncode == 0 and exe and os.path.isfile(exe) else None


def install_in_fresh_venv(wheel, where):
    """A venv of the wheel's interpreter under `where` with the wheel and the
    lowest NumPy declared for it; returns its python."""
    version = wheel_python(wheel)
    base = base_python(version)
    if base is None:
        pytest.fail(f"no CPython {version} to install {wheel.name} into")
    venv = pathlib.Path(where) / "venv"
    subprocess.run([base, "-m", "venv", "--without-pip", str(venv)], check=True, env=clean_env())
    python = venv / "bin" / "python"
    subprocess.run([sys.executable, "-m", "pip", "--disable-pip-version-check", "-q",
                    "--python", str(python), "install", str(wheel),
                    f"numpy=={numpy_floor(version)}"], check=True, timeout=600, env=clean_env())
    return python
