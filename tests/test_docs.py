"""The documentation: its code examples run, its build is clean, and the API
reference has an entry for every public name of the module.

Every ```python block of docs/**/*.md runs, in page order and one namespace
per page (`>>>` blocks are checked as doctests); the README's example runs
in tests/test_readme.py. The Sphinx build (warnings as errors, nitpicky
references) also runs every plot directive's code.
"""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import wavemint

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOCS = ROOT / "docs"
STUB = ROOT / "python" / "wavemint-stubs" / "__init__.pyi"
PAGES = sorted(p.relative_to(DOCS).as_posix() for p in DOCS.rglob("*.md"))

sys.path.insert(0, str(DOCS / "_ext"))
import stub_reference  # noqa: E402


@pytest.fixture(scope="module")
def sybil():
    import doctest

    from sybil import Sybil
    from sybil.parsers.myst import PythonCodeBlockParser, SkipParser

    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    return Sybil(parsers=[PythonCodeBlockParser(doctest_optionflags=flags), SkipParser()],
                 path=str(DOCS))


@pytest.mark.parametrize("page", PAGES)
def test_page_examples_run(page, sybil, tmp_path, monkeypatch):
    import matplotlib

    matplotlib.use("Agg")
    monkeypatch.chdir(tmp_path)  # examples that write files write them here
    document = sybil.parse(DOCS / page)
    ran = 0
    for example in document:
        try:
            example.evaluate()
        except Exception as e:
            raise AssertionError(f"{page}, line {example.line}: example failed: {e!r}") from e
        ran += 1
    document.namespace.clear()


def _stub_texts():
    """(dotted name, docstring) of every stub entry, each overload's text apart."""
    _, entries = stub_reference.read_stub(STUB)
    for e in entries:
        for m in [e] + e.members:
            name = e.name if m is e else f"{e.name}.{m.name}"
            for i, doc in enumerate(dict.fromkeys([m.doc] + m.docs)):
                if ">>>" in doc:
                    yield f"{name}[{i}]", doc


@pytest.mark.parametrize("name, doc", list(_stub_texts()))
def test_reference_examples_run(name, doc):
    """The Examples of the reference (the stubs' docstrings) are doctests."""
    import doctest

    import numpy as np

    globs = {**vars(wavemint), "np": np}
    test = doctest.DocTestParser().get_doctest(doc, globs, name, str(STUB), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    out = []
    runner.run(test, out=out.append)
    assert runner.failures == 0, "".join(out)


def test_gallery_shows_every_shape_with_formula_and_plot():
    """One section per shape class, each with a displayed formula and a plot."""
    text = (DOCS / "guide" / "shapes.md").read_text()
    sections = dict(re.findall(r"^## (\w+)\n(.*?)(?=^## |\Z)", text, re.S | re.M))
    shapes = {n for n in dir(wavemint) if isinstance(getattr(wavemint, n), type)
              and issubclass(getattr(wavemint, n), wavemint.Envelope)
              and getattr(wavemint, n) is not wavemint.Envelope}
    assert shapes == set(sections)
    for name in shapes:
        assert "$$" in sections[name] and ".. plot::" in sections[name], name
        assert f"wm.{name}(" in sections[name], name


def test_every_public_name_has_a_documented_stub_entry():
    _, entries = stub_reference.read_stub(STUB)
    assert stub_reference.missing_entries(wavemint, entries) == []


def test_reference_reader_finds_gaps_and_overloads(tmp_path):
    stub = tmp_path / "m.pyi"
    stub.write_text(
        '"""Module."""\n'
        "from typing import overload\n"
        "class Base:\n"
        '    """Base."""\n'
        "    def start(self) -> float:\n"
        '        """Start time."""\n'
        "class Shape(Base):\n"
        '    """A shape."""\n'
        "    def __init__(self, t0: float, w: float) -> None: ...\n"
        "class Bare:\n"
        "    def undocumented(self) -> None: ...\n"
        "@overload\n"
        "def f(x: float) -> float:\n"
        '    """One text for both forms."""\n'
        "@overload\n"
        "def f(x: complex) -> complex: ...\n"
    )
    doc, entries = stub_reference.read_stub(stub)
    by = stub_reference.entry_map(entries)
    assert doc == "Module."
    assert by["f"].signatures == ["(x: float) -> float", "(x: complex) -> complex"]
    assert by["f"].doc == "One text for both forms."
    assert by["Shape"].member("__init__").signatures == ["(t0: float, w: float) -> None"]

    class Module:
        pass

    class Base:
        def start(self): ...

    class Shape(Base):
        def end(self): ...

    class Bare:
        def undocumented(self): ...

    for cls in (Base, Shape, Bare):
        setattr(Module, cls.__name__, cls)
    Module.f = staticmethod(lambda x: x)
    Module.g = staticmethod(lambda x: x)
    # Shape.start is documented through its base; Shape.end, Bare and g are not.
    assert stub_reference.missing_entries(Module, entries) == ["Bare", "Shape.end", "g"]


@pytest.mark.skipif(os.environ.get("WAVEMINT_SKIP_DOCS_BUILD") == "1",
                    reason="docs build disabled by WAVEMINT_SKIP_DOCS_BUILD=1")
def test_docs_build_without_warnings(tmp_path):
    out = tmp_path / "html"
    proc = subprocess.run(
        [sys.executable, "-m", "sphinx", "-W", "--keep-going", "-n", "-q", "-b", "html",
         "-d", str(tmp_path / "doctrees"), str(DOCS), str(out)],
        capture_output=True, text=True, timeout=600, cwd=ROOT)
    assert proc.returncode == 0, proc.stderr[-6000:]
    from sphinx.util.inventory import InventoryFile

    with open(out / "objects.inv", "rb") as f:
        inv = InventoryFile.load(f, "", lambda base, uri: uri)
    documented = set(inv.get("py:class", {})) | set(inv.get("py:function", {}))
    public = {f"wavemint.{n}" for n in dir(wavemint) if not n.startswith("_")}
    assert public - documented == set()
    for module in ("wavemint_inspect", "wavemint_dask", "wavemint_awg"):
        assert any(name.startswith(module + ".") for name in documented), module
    # Every plot on the pages is drawn into a file of its own (two plots that
    # shared a file name would both show the last one drawn).
    plots = sum(p.read_text().count(".. plot::") for p in DOCS.rglob("*.md"))
    shown = {src for page in out.rglob("*.html")
             for src in re.findall(r'src="[^"]*/_images/([^"]+\.png)"', page.read_text())}
    assert len(shown) == plots
    # Everything a page loads ships with it, so the pages (formulas included)
    # work offline: no script, stylesheet, font or image from another host.
    remote = re.compile(r"^(?:[a-z][a-z0-9+.-]*:)?//", re.I)
    for page in out.rglob("*.html"):
        text = page.read_text()
        refs = re.findall(r"<script\b[^>]*\bsrc=\"([^\"]*)\"", text)
        refs += [re.search(r'\bhref="([^"]*)"', tag).group(1)
                 for tag in re.findall(r"<link\b[^>]*>", text)
                 if re.search(r'\brel="(?:stylesheet|preload|modulepreload|icon)"', tag)]
        refs += re.findall(r'<img\b[^>]*\bsrc="([^"]*)"', text)
        assert not [r for r in refs if remote.match(r)], (page, refs)
        for ref in refs:
            target = (page.parent / ref.split("?")[0]).resolve()
            assert target.is_file(), (page.name, ref)
    for css in (out / "_static").rglob("*.css"):
        assert not re.search(r"(?:url\(|@import)\s*['\"]?(?:[a-z]+:)?//", css.read_text()), css
    # Formulas: the pages that have them load the bundled MathJax, and its web
    # fonts are there.
    shapes = (out / "guide" / "shapes.html").read_text()
    assert shapes.count("\\[") >= 11
    assert '<script defer="defer" src="../_static/mathjax/tex-chtml.js"></script>' in shapes
    fonts = out / "_static" / "mathjax" / "output" / "chtml" / "fonts" / "woff-v2"
    assert (fonts / "MathJax_Main-Regular.woff").is_file()
