"""The documentation: its code examples run, its build is clean, and the API
reference has an entry for every public name of the module.

Every ```python block of docs/**/*.md runs, in page order and one namespace
per page (blocks that start with `>>>` are checked as doctests, so what they
print is shown and checked); the README's examples run in
tests/test_readme.py. The Sphinx build (warnings as errors, nitpicky
references) also runs every plot directive's code.
"""
import ast
import os
import pathlib
import re
import subprocess
import sys
import textwrap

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


# A fenced block of a MyST page: its fence, info string and text.
FENCE = re.compile(r"^(`{3,}|~{3,})[ \t]*([^\n]*)\n(.*?)^\1[ \t]*$", re.S | re.M)


def _calls_print(source):
    return any(isinstance(n, ast.Call) and isinstance(n.func, ast.Name) and n.func.id == "print"
               for n in ast.walk(ast.parse(source)))


def _plot_sources(rst):
    """The code of every plot directive of a reStructuredText text."""
    for m in re.finditer(r"^\.\. plot::[^\n]*\n((?:[ \t]+[^\n]*\n|[ \t]*\n)*)", rst, re.M):
        lines = textwrap.dedent(m.group(1)).splitlines()
        while lines and (not lines[0].strip() or re.match(r":[\w-]+:", lines[0])):
            lines.pop(0)
        yield "\n".join(lines)


def unchecked_prints(text):
    """Lines of the examples of a page that call print() where nobody sees or
    checks the output: ```python blocks run as plain code (not starting with
    `>>>`), and plot directives (whose output goes to the build log)."""
    found = []
    for m in FENCE.finditer(text):
        info, body = m.group(2).strip(), m.group(3)
        line = text.count("\n", 0, m.start()) + 1
        if info == "python" and not body.startswith(">>>") and _calls_print(body):
            found.append(line)
        elif info == "{eval-rst}" and any(_calls_print(s) for s in _plot_sources(body)):
            found.append(line)
    return found


@pytest.mark.parametrize("page", PAGES)
def test_page_prints_only_in_checked_examples(page):
    """What an example prints is shown on the page and checked: a print() in a
    block run as plain code would show nothing and could drift unnoticed."""
    lines = unchecked_prints((DOCS / page).read_text())
    assert lines == [], (f"{page}: blocks at lines {lines} print without showing the output; "
                         "write them as >>> doctests")


@pytest.mark.parametrize("text, lines", [
    ("```python\nx = 1\nprint(x)\n```\n", [1]),
    ("intro\n\n```python\nfor i in range(2):\n    print(i)\n```\n", [3]),
    ("```python\n>>> print(1)\n1\n```\n", []),
    ("```python\nx = 1  # print(x) would show 1\ns = 'print(x)'\n```\n", []),
    ("```text\nprint(x)\n```\n````python\nprint(2)\n````\n", [4]),
    ("```{eval-rst}\n.. plot::\n   :filename-prefix: p\n\n   import numpy\n"
     "   print(numpy.pi)\n```\n", [1]),
    ("```{eval-rst}\n.. plot::\n   :filename-prefix: p\n\n   x = 1\n```\n", []),
])
def test_unchecked_prints_are_found_by_call(text, lines):
    assert unchecked_prints(text) == lines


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
             for src in re.findall(r'src="(?:[^"]*/)?_images/([^"]+\.png)"', page.read_text())}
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
