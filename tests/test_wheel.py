"""The repaired wheels (`make wheel`, in dist/: x86_64 for CPython 3.12 and
3.13) are built against glibc 2.28 and say so in their tag; each installs
into a fresh venv of its interpreter with nothing but the lowest NumPy the
package declares for it, renders the README example there, and renders the
random corpus and the serialized-bytes corpus with exactly the bits of the
native build. Its module loads libnettle from the copy inside the wheel,
computes the complex error function itself and takes every mathematical
function the native build takes from the C library from the C library too.
Nothing of OpenSSL is inside a wheel or linked by the module. Each wheel's
module refuses the other interpreter with the message that names its own
version."""
import re
import subprocess
import sys
import textwrap
import zipfile

import pytest
from elftools.elf.elffile import ELFFile
from packaging.requirements import Requirement

import wavemint as wm
from wheels import PYTHONS, ROOT, base_python, clean_env, numpy_floor, wheel_python

pytestmark = [pytest.mark.xdist_group("wheels"), pytest.mark.skip_under_sanitizer(
    "the wheels hold their own uninstrumented module; the normal pass tests them")]
TESTS = ROOT / "tests"
# The newest glibc the wheels may need: RHEL/Rocky/Alma 8.
GLIBC_LIMIT = (2, 28)


def module_of(wheel, where):
    with zipfile.ZipFile(wheel) as z:
        (so,) = [n for n in z.namelist() if re.fullmatch(r"wavemint\.cpython-3\d+-[^/]*\.so", n)]
        z.extractall(where)
    return where / so


def dynamic_symbols(path):
    """{name: (defined, version)} of the dynamic symbol table of an ELF file."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        dynsym = elf.get_section_by_name(".dynsym")
        versions = elf.get_section_by_name(".gnu.version")
        out = {}
        for i, sym in enumerate(dynsym.iter_symbols()):
            if not sym.name:
                continue
            version = None
            if versions is not None:
                index = versions.get_symbol(i).entry["ndx"]
                if index not in ("VER_NDX_LOCAL", "VER_NDX_GLOBAL"):
                    version = elf.get_section_by_name(".gnu.version_r")
                    version = next((aux.name for verneed, auxs in version.iter_versions()
                                    for aux in auxs if aux.entry["vna_other"] == index), None)
            out[sym.name] = (sym["st_shndx"] != "SHN_UNDEF", version)
        return out


def test_wheel_is_tagged_manylinux_2_28_or_older(repaired_wheel):
    m = re.fullmatch(r"wavemint-[^-]+-(cp3\d+)-\1-manylinux_(\d+)_(\d+)_x86_64\.whl",
                     repaired_wheel.name)
    assert m, repaired_wheel.name
    assert (int(m.group(2)), int(m.group(3))) <= GLIBC_LIMIT


def test_auditwheel_finds_the_wheel_consistent_with_glibc_2_28(repaired_wheel):
    """auditwheel's own reading of the files: the tag it would give and the
    newest symbol versions they need."""
    out = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(repaired_wheel)],
                         capture_output=True, text=True, timeout=120, check=True).stdout
    flat = " ".join(out.split())
    m = re.search(r'consistent with the following platform tag: "manylinux_(\d+)_(\d+)_x86_64"',
                  flat)
    assert m, out
    assert (int(m.group(1)), int(m.group(2))) <= GLIBC_LIMIT, out
    needed = [tuple(map(int, v.split("."))) for v in re.findall(r"GLIBC_(\d+(?:\.\d+)+)", flat)]
    assert needed and max(needed) <= GLIBC_LIMIT, out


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


def test_wheel_is_small_and_holds_only_libnettle(repaired_wheel):
    """The module and libnettle: no general crypto library, no libcerf (the
    module computes the complex error function itself), no C++ runtime (libc++
    is linked into the module)."""
    assert repaired_wheel.stat().st_size <= 1_500_000, repaired_wheel.stat().st_size
    names = zipfile.ZipFile(repaired_wheel).namelist()
    libs = sorted(n.split("/")[1].split("-")[0] for n in names
                  if n.startswith("wavemint.libs/") and not n.endswith("/"))
    assert libs == ["libnettle"], names
    # The test-only module is built with the module but never shipped.
    assert not [n for n in names if "wavemint_reference" in n], names


def test_module_takes_the_mathematical_functions_from_the_c_library(repaired_wheel, tmp_path):
    """The wheel's module imports from glibc's libm, by a version glibc 2.28
    has, the functions the native build's module computes the models with
    (exp, pow, sin, cos, erf; g++ joins sin and cos into sincos and
    libstdc++ calls cexp where libc++ calls exp, cos and sin, which give the
    same values), and defines none of them itself: zig's runtime library has
    its own, which would compute other samples."""
    native = dynamic_symbols(wm.__file__)
    wheel = dynamic_symbols(module_of(repaired_wheel, tmp_path))
    libm = {"exp", "exp2", "log", "log2", "log10", "pow", "sin", "cos", "sincos", "tan", "erf",
            "erfc", "cexp", "llround", "round", "floor", "ceil", "sqrt", "hypot", "atan2"}
    used = {"exp", "pow", "sin", "cos", "erf"}
    native_imports = {n for n, (defined, _) in native.items() if n in libm and not defined}
    if "sincos" in native_imports:
        native_imports |= {"sin", "cos"}
    assert used <= native_imports, sorted(native_imports)
    imported = {n: v for n, (defined, v) in wheel.items() if n in libm and not defined}
    assert used <= set(imported), sorted(imported)
    for name, version in imported.items():
        assert version and tuple(map(int, version.removeprefix("GLIBC_").split("."))) <= GLIBC_LIMIT, (
            name, version)
    assert not [n for n, (defined, _) in wheel.items() if n in libm and defined]
    assert not [n for n in wheel if n in ("cerf", "w_of_z")], "libcerf linked"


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
    # RippleRect's complex error function, compiled into the module.
    start, ripple = wm.decode_envelope(wm.RippleRect(0.0, 40.0, 1.0, 2.0, 0.1, 0.05, 0.02, 0.01),
                                       wm.WaveCache(0.5))
    assert np.isfinite(ripple).all() and np.abs(ripple).max() > 0.5

    maps = pathlib.Path("/proc/self/maps").read_text().split("\n")
    mapped = {line.split()[-1] for line in maps if line.count("/")}
    libs = site / "wavemint.libs"
    nettle = {pathlib.Path(p).resolve() for p in mapped if pathlib.Path(p).name.startswith("libnettle")}
    # Only the module needs it, so no other copy may be loaded.
    assert nettle and all(p.parent == libs for p in nettle), nettle
    assert not [p for p in mapped if "libcerf" in p], mapped
    ldd = subprocess.run(["ldd", wm.__file__], capture_output=True, text=True, check=True).stdout
    resolved = dict(re.findall(r"^\s*(lib(?:cerf|nettle|stdc\+\+)\S*) => (\S+)", ldd, re.M))
    assert list(resolved) == [next(iter(resolved))] and "nettle" in next(iter(resolved)), ldd
    assert pathlib.Path(next(iter(resolved.values()))).resolve().parent == libs, ldd
    assert not re.search(r"lib(crypto|ssl)", ldd), ldd
    # The companion extension, beside the module, and wavemint_awg through it.
    import _wavemint_companion, wavemint_awg as wa
    assert pathlib.Path(_wavemint_companion.__file__).resolve().parent == site
    assert wa.to_int(np.array([0.5, -1.0], np.float32)).tolist() == [16384, -32767]
    companion_ldd = subprocess.run(["ldd", _wavemint_companion.__file__], capture_output=True,
                                   text=True, check=True).stdout
    assert not re.search(r"not found|libstdc\+\+", companion_ldd), companion_ldd
    files = {str(f) for f in importlib.metadata.files("wavemint")}
    assert "wavemint-stubs/__init__.pyi" in files, sorted(files)
    assert "_wavemint_companion-stubs/__init__.pyi" in files, sorted(files)
    assert importlib.util.find_spec("wavemint_reference") is None
    assert any(f.endswith("licenses/LICENSE") for f in files), sorted(files)
    print("Python", sys.version.split()[0], "numpy", np.__version__, "wavemint", wm.__version__, "ok")
''')


@pytest.mark.skip_under_sanitizer(
    "the fresh venv runs the wheel's own uninstrumented module, so the sanitized pass has "
    "nothing to add; the normal pass runs this test")
def test_wheel_in_a_fresh_venv_uses_its_own_libraries(repaired_wheel, wheel_venv, tmp_path):
    version = wheel_python(repaired_wheel)
    proc = subprocess.run([str(wheel_venv), "-c", CHECK, str(ROOT / "README.md")], cwd=tmp_path,
                          env=clean_env(), capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.fullmatch(rf"Python {re.escape(version)}\.\d+ numpy {re.escape(numpy_floor(version))} "
                        r"wavemint \S+ ok", proc.stdout.strip())


@pytest.mark.skip_under_sanitizer(
    "the reference is saved by the module under test, which under ASan is the sanitized one; "
    "the normal pass compares the wheel with the native release build")
@pytest.mark.parametrize("script, what", [("render_reference.py", "renderings"),
                                          ("bytes_corpus.py", "graphs")])
def test_wheel_gives_the_native_builds_bits(wheel_venv, script, what, tmp_path):
    """Samples, start times, error texts, serialized bytes, pickles and reprs
    of the wheel equal those of the native build (g++, the system's libcerf),
    compared bit for bit."""
    # Saved by the wheel, read by the native build: NumPy 2 reads the pickles
    # of the NumPy 1.26 of the cp312 venv, not the other way round.
    saved = tmp_path / "wheel.pkl"
    subprocess.run([str(wheel_venv), str(TESTS / script), "save", str(saved)], check=True,
                   cwd=tmp_path, env=clean_env(), capture_output=True, timeout=600)
    proc = subprocess.run([sys.executable, str(TESTS / script), "compare", str(saved)],
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert re.search(rf"^(\d+) of \1 {what} identical$", proc.stdout, re.M), proc.stdout[-3000:]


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
    so = module_of(repaired_wheel, tmp_path)
    env = clean_env()
    version = subprocess.run([base, "-c", "import sys; print(sys.version)"], env=env,
                             capture_output=True, text=True, check=True).stdout.rstrip("\n")
    out = subprocess.run([base, "-c", LOAD, str(so)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    if other == built_for:
        assert out.stdout == "loaded\n"
    else:
        assert out.stdout.rstrip("\n") == (
            f"ImportError: Python version mismatch: module was compiled for Python {built_for}, "
            f"but the interpreter version is incompatible: {version}.")
