"""The README's examples must keep working as written, and show what they print."""
import contextlib
import doctest
import io
import pathlib
import re

import numpy as np
import pytest

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"

# A fenced block: its info string (language) and its text.
FENCE = re.compile(r"^```(\w*)[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)


def fenced_blocks(text):
    """(language, source) of every fenced block, in order."""
    return [(m.group(1), m.group(2)) for m in FENCE.finditer(text)]


def calls_print(source):
    """Whether Python source calls print() (comments and strings do not count)."""
    import ast

    return any(isinstance(n, ast.Call) and isinstance(n.func, ast.Name) and n.func.id == "print"
               for n in ast.walk(ast.parse(source)))


def printing_blocks(blocks):
    """Indices of the python blocks that call print()."""
    return [i for i, (lang, src) in enumerate(blocks) if lang == "python" and calls_print(src)]


def test_readme_example_runs_and_renders_the_sequence():
    block = re.search(r"```python\n(.*?)```", README.read_text(), re.S).group(1)
    scope = {}
    exec(compile(block, str(README), "exec"), scope)
    wave = scope["wave"]
    assert wave.dtype == np.complex64 and wave.ndim == 1
    assert scope["start"] == scope["seq"].start() - (scope["seq"].start() % 1.0)
    assert np.isfinite(wave).all() and np.abs(wave).max() > 0.5


def test_readme_shows_what_its_examples_print():
    """Every python block that prints is followed by a text block with its
    output, and running the README's python blocks in order up to it prints
    exactly that (ellipses and whitespace as in the doc tests)."""
    blocks = fenced_blocks(README.read_text())
    printing = printing_blocks(blocks)
    assert printing, "the README shows no printed output any more: drop this test's premise"
    checker = doctest.OutputChecker()
    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    scope = {}
    for i, (lang, src) in enumerate(blocks[:printing[-1] + 1]):
        if lang != "python":
            continue
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(src, str(README), "exec"), scope)
        if i in printing:
            assert i + 1 < len(blocks) and blocks[i + 1][0] == "text", (
                f"README block {i} prints but is not followed by a ```text block of its output")
            shown = blocks[i + 1][1]
            assert checker.check_output(shown, out.getvalue(), flags), (
                f"README block {i} prints\n{out.getvalue()}\nbut the README shows\n{shown}")


@pytest.mark.parametrize("text, printing", [
    ("```python\nprint(1)\n```\n\n```text\n1\n```\n", [0]),
    ("```python\nx = 1  # print(x) in a comment\ns = 'print(x)'\n```\n", []),
    ("```python\ndef f():\n    print('inside')\n```\n", [0]),
    ("```sh\nprint hello\n```\n\n```python\nx = 1\n```\n\n```python\nprint(x)\n```\n", [2]),
])
def test_printing_blocks_found_by_call_not_by_text(text, printing):
    assert printing_blocks(fenced_blocks(text)) == printing
