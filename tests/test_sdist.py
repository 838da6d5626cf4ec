"""The source distribution builds with plain pip: `python -m build --sdist`
makes it from this checkout, and `pip install` of it in a fresh venv, with
pip's own isolated build (scikit-build-core, pybind11, CMake and Ninja from
PyPI as pip resolves them) and nothing on the machine but the development
packages the README names (g++, libcerf-dev, nettle-dev, pkg-config), builds
a module that imports and renders the README example."""
import pathlib
import re
import subprocess
import sys
import tarfile

import pytest

from wheels import ROOT, base_python, clean_env

pytestmark = pytest.mark.skip_under_sanitizer(
    "builds and runs its own uninstrumented module; the normal pass runs it")

CHECK = r'''
import pathlib, re, sys
import numpy as np, wavemint as wm
assert "site-packages" in wm.__file__, wm.__file__
block = re.search(r"```python\n(.*?)```", pathlib.Path(sys.argv[1]).read_text(), re.S).group(1)
scope = {}
exec(block, scope)
assert scope["wave"].dtype == np.complex64 and np.abs(scope["wave"]).max() > 0.5
print("wavemint", wm.__version__, "ok")
'''


def test_sdist_builds_and_imports_with_plain_pip(tmp_path):
    out = tmp_path / "dist"
    subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir",
                    str(out), str(ROOT)], check=True, capture_output=True, timeout=300)
    (sdist,) = out.glob("wavemint-*.tar.gz")
    names = tarfile.open(sdist).getnames()
    top = names[0].split("/")[0]
    for needed in ("pyproject.toml", "CMakeLists.txt", "src/module", "python/wavemint-stubs",
                   "third_party/faddeeva/Faddeeva.c", "LICENSE", "README.md"):
        assert any(n == f"{top}/{needed}" or n.startswith(f"{top}/{needed}/") for n in names), needed
    assert not [n for n in names if re.search(r"/(build|dist|\.venv[^/]*)/", n)], names[:20]
    venv = tmp_path / "venv"
    subprocess.run([base_python("3.12"), "-m", "venv", str(venv)], check=True, env=clean_env())
    env = clean_env() | {"CMAKE_BUILD_PARALLEL_LEVEL": "2"}
    if "CCACHE_BASEDIR" in env:
        # make test compiles through ccache with paths relative to the
        # checkout: pip unpacking the sdist under it lets the core's objects
        # of the release tree serve this build too.
        env["TMPDIR"] = str(ROOT / "build" / "sdist-tmp")
        pathlib.Path(env["TMPDIR"]).mkdir(parents=True, exist_ok=True)
    proc = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install",
                           "--disable-pip-version-check", "-q", str(sdist)],
                          env=env, capture_output=True, text=True, timeout=1200, cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    proc = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK, str(ROOT / "README.md")],
                          env=clean_env(), capture_output=True, text=True, timeout=300,
                          cwd=tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.fullmatch(r"wavemint \S+ ok", proc.stdout.strip())
