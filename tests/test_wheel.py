"""The repaired wheels (`make wheel`, in dist/: one for CPython 3.12, one for
3.13) each install into a fresh venv of their interpreter with nothing but the
lowest NumPy the package declares for it, and the module there loads libcerf
and libnettle from the copies inside the wheel, not from the system. Nothing
of OpenSSL is inside a wheel or linked by the module. Each wheel's module
refuses the other interpreter with the message that names its own version."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import tomllib
import zipfile

import pytest
from packaging.requirements import Requirement

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The interpreters a wheel is built for, by wheel tag.
PYTHONS = {"cp312": "3.12", "cp313": "3.13"}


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
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    build_env = ROOT / f".venv-{version}" / "bin" / "python"
    if build_env.is_file():
        cmd = [str(build_env), "-c", "import sys; print(sys._base_executable)"]
    else:
        cmd = ["sh", "-c", f'p=$(pyenv prefix "$(pyenv latest {version})") && echo "$p/bin/python{version}"']
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, env=env)
    except (OSError, subprocess.TimeoutExpired):
        return None
    exe = out.stdout.strip()
    return exe if out.returncode == 0 and exe and os.path.isfile(exe) else None

CHECK = textwrap.dedent(r'''
    import importlib.metadata, importlib.util, pathlib, re, subprocess, sys, sysconfig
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
    # The companion extension, beside the module, and wavemint_awg through it.
    import _wavemint_companion, wavemint_awg as wa
    assert pathlib.Path(_wavemint_companion.__file__).resolve().parent == site
    assert wa.to_int(np.array([0.5, -1.0], np.float32)).tolist() == [16384, -32767]
    companion_ldd = subprocess.run(["ldd", _wavemint_companion.__file__], capture_output=True,
                                   text=True, check=True).stdout
    assert not re.search(r"not found", companion_ldd), companion_ldd
    files = {str(f) for f in importlib.metadata.files("wavemint")}
    assert "wavemint-stubs/__init__.pyi" in files, sorted(files)
    assert "_wavemint_companion-stubs/__init__.pyi" in files, sorted(files)
    assert importlib.util.find_spec("wavemint_reference") is None
    assert any(f.endswith("licenses/LICENSE") for f in files), sorted(files)
    print("Python", sys.version.split()[0], "numpy", np.__version__, "wavemint", wm.__version__, "ok")
''')


@pytest.fixture(scope="module", params=sorted(PYTHONS))
def repaired_wheel(request):
    tag = request.param
    wheels = sorted((ROOT / "dist").glob(f"wavemint-*-{tag}-{tag}-manylinux_*.whl"))
    if not wheels:
        if os.environ.get("WAVEMINT_WHEEL_REQUIRED"):
            pytest.fail(f"no repaired {tag} wheel in dist/ (make wheel)")
        pytest.skip(f"no repaired {tag} wheel in dist/ (run make wheel)")
    assert len(wheels) == 1, wheels
    return wheels[0]


def wheel_python(wheel):
    return PYTHONS[re.search(r"-(cp3\d+)-", wheel.name).group(1)]


def test_wheel_is_tagged_manylinux(repaired_wheel):
    assert re.fullmatch(r"wavemint-[^-]+-(cp3\d+)-\1-manylinux_\d+_\d+_x86_64\.whl",
                        repaired_wheel.name)


def test_wheel_metadata_declares_python_and_numpy(repaired_wheel):
    with zipfile.ZipFile(repaired_wheel) as z:
        meta = z.read(next(n for n in z.namelist() if n.endswith(".dist-info/METADATA"))).decode()
    assert "Requires-Python: >=3.12" in meta.splitlines()
    reqs = [Requirement(line.split(": ", 1)[1]) for line in meta.splitlines()
            if line.startswith("Requires-Dist: ")]
    floors = {v: [str(r.specifier) for r in reqs if r.name == "numpy"
                  and r.marker.evaluate({"python_version": v, "extra": ""})]
              for v in PYTHONS.values()}
    assert floors == {"3.12": [">=1.26.0"], "3.13": [">=2.1.0"]}


def test_wheel_is_small(repaired_wheel):
    """The module and its two small libraries: no general crypto library inside."""
    assert repaired_wheel.stat().st_size <= 1_500_000, repaired_wheel.stat().st_size
    names = zipfile.ZipFile(repaired_wheel).namelist()
    libs = sorted(n.split("/")[1].split("-")[0] for n in names
                  if n.startswith("wavemint.libs/") and not n.endswith("/"))
    assert libs == ["libcerf", "libnettle"], names
    # The test-only module is built with the module but never shipped.
    assert not [n for n in names if "wavemint_reference" in n], names


@pytest.mark.skip_under_sanitizer(
    "the fresh venv runs the wheel's own uninstrumented module, so the sanitized pass has "
    "nothing to add; the normal pass runs this test")
def test_wheel_in_a_fresh_venv_uses_its_own_libraries(repaired_wheel, tmp_path):
    version = wheel_python(repaired_wheel)
    base = base_python(version)
    if base is None:
        pytest.fail(f"no CPython {version} to install the {repaired_wheel.name} into")
    floor = numpy_floor(version)
    venv = tmp_path / "venv"
    subprocess.run([base, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([sys.executable, "-m", "pip", "--disable-pip-version-check", "-q",
                    "--python", str(python), "install", str(repaired_wheel),
                    f"numpy=={floor}"], check=True, timeout=600)
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME")}
    proc = subprocess.run([str(python), "-c", CHECK, str(ROOT / "README.md")], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.fullmatch(rf"Python {re.escape(version)}\.\d+ numpy {re.escape(floor)} "
                        r"wavemint \S+ ok", proc.stdout.strip())


LOAD = textwrap.dedent("""
    import importlib.util, sys
    located = importlib.util.spec_from_file_location("wavemint", sys.argv[1])
    try:
        located.loader.exec_module(importlib.util.module_from_spec(located))
    except ImportError as exc:
        print("ImportError:", exc)
    else:
        print("loaded")
""")


@pytest.mark.skip_under_sanitizer(
    "the wheel's uninstrumented module runs in interpreters without the sanitizer runtime")
@pytest.mark.parametrize("other", sorted(PYTHONS.values()))
def test_wheel_module_refuses_another_python(repaired_wheel, other, tmp_path):
    """Each build's import check names the version it was built for."""
    built_for = wheel_python(repaired_wheel)
    base = base_python(other)
    if base is None:
        pytest.fail(f"no CPython {other}")
    with zipfile.ZipFile(repaired_wheel) as z:
        (so,) = [n for n in z.namelist() if re.fullmatch(r"wavemint\.cpython-3\d+-[^/]*\.so", n)]
        z.extractall(tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
    version = subprocess.run([base, "-c", "import sys; print(sys.version)"], env=env,
                             capture_output=True, text=True, check=True).stdout.rstrip("\n")
    out = subprocess.run([base, "-c", LOAD, str(tmp_path / so)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    if other == built_for:
        assert out.stdout == "loaded\n"
    else:
        assert out.stdout.rstrip("\n") == (
            f"ImportError: Python version mismatch: module was compiled for Python {built_for}, "
            f"but the interpreter version is incompatible: {version}.")
