"""The README's example must keep working as written."""
import pathlib
import re

import numpy as np

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"


def test_readme_example_runs_and_renders_the_sequence():
    block = re.search(r"```python\n(.*?)```", README.read_text(), re.S).group(1)
    scope = {}
    exec(compile(block, str(README), "exec"), scope)
    wave = scope["wave"]
    assert wave.dtype == np.complex64 and wave.ndim == 1
    assert scope["start"] == scope["seq"].start() - (scope["seq"].start() % 1.0)
    assert np.isfinite(wave).all() and np.abs(wave).max() > 0.5
