"""The type stubs (python/wavemint-stubs) agree with the module, and the code
users start from passes `mypy --strict` against them."""
import ast
import doctest
import pathlib
import re
import runpy
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
CASES = ROOT / "tests" / "typecheck" / "stub_cases.py"
AWG_CASES = ROOT / "tests" / "typecheck" / "awg_cases.py"
ALLOWLIST = ROOT / "tools" / "stubtest-allowlist.txt"


# The mypy runs read source text and share one cache: they run one after the
# other in one xdist worker, and only in the normal pass (under ASan mypy
# would check the same text again, four times slower; stubtest's import of the
# module adds nothing to the thousands of imports of the sanitized suite).
one_mypy_worker = pytest.mark.xdist_group("mypy")
not_under_asan = pytest.mark.skip_under_sanitizer("mypy checks source text; the normal pass runs it")


def python_m(*args):
    proc = subprocess.run([sys.executable, "-m", *args], cwd=ROOT, capture_output=True,
                          text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def mypy_strict(*paths):
    python_m("mypy", "--strict", "--cache-dir", str(ROOT / "build" / "mypy-cache"),
             *map(str, paths))


def readme_script(path):
    """The README's python blocks as one script, each line at its README line
    number so that mypy's messages point into the README."""
    lines = []
    in_block = False
    for line in (ROOT / "README.md").read_text().splitlines():
        if in_block and line.startswith("```"):
            in_block = False
        lines.append(line if in_block else "")
        if not in_block and re.fullmatch(r"```python\s*", line):
            in_block = True
    assert any(lines), "README.md has no python block"
    path.write_text("\n".join(lines) + "\n")
    return path


@one_mypy_worker
@not_under_asan
def test_stubtest_finds_the_stubs_consistent_with_the_module():
    python_m("mypy.stubtest", "wavemint", "--allowlist", str(ALLOWLIST))


@one_mypy_worker
@not_under_asan
def test_stubtest_finds_the_companion_stubs_consistent_with_the_extension():
    python_m("mypy.stubtest", "_wavemint_companion")


@one_mypy_worker
@not_under_asan
def test_examples_and_readme_pass_mypy_strict(tmp_path):
    mypy_strict(ROOT / "examples", readme_script(tmp_path / "README_example.py"))


@one_mypy_worker
@not_under_asan
def test_stub_promises_pass_mypy_strict():
    mypy_strict(CASES)


def test_stub_promises_hold_at_run_time():
    runpy.run_path(str(CASES))["main"]()


def test_numpy_complex_factors_give_the_complex_product():
    runpy.run_path(str(CASES))["numpy_complex_factors"]()


@one_mypy_worker
@not_under_asan
def test_wavemint_awg_and_its_use_pass_mypy_strict():
    mypy_strict(ROOT / "python" / "wavemint_awg", AWG_CASES)


@one_mypy_worker
@not_under_asan
def test_wavemint_dask_passes_mypy_strict():
    mypy_strict(ROOT / "python" / "wavemint_dask")


def test_wavemint_awg_promises_hold_at_run_time():
    runpy.run_path(str(AWG_CASES))["main"]()


def stub_docstrings():
    """(name, line, docstring) of every stub docstring that holds an example."""
    tree = ast.parse((ROOT / "python" / "wavemint-stubs" / "__init__.pyi").read_text())
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef)):
            doc = ast.get_docstring(node, clean=True)
            if doc and ">>>" in doc:
                yield getattr(node, "name", "wavemint"), getattr(node, "lineno", 1), doc


def test_examples_in_the_stub_docstrings_run():
    import numpy as np

    import wavemint

    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    examples = 0
    for name, lineno, doc in stub_docstrings():
        globs = {**vars(wavemint), "np": np}
        test = parser.get_doctest(doc, globs, name, "wavemint-stubs/__init__.pyi", lineno)
        examples += len(test.examples)
        runner.run(test)
    assert examples >= 5
    assert runner.summarize(verbose=False).failed == 0
