"""Shared fixtures: the sample grid a rendering lands on, the contents of a
WaveCache as its repr shows them, and a few small envelopes and a cache; the
test-only module wavemint_reference put on the import path."""
import os
import re
import sys

import numpy as np
import pytest

import wavemint as wm
from wavemint_inspect.grid import place

# Set by tools/run_sanitized.sh (make test-sanitized): the path of the module
# built with AddressSanitizer and UBSan. The run is only worth something if
# that module, and not the installed one, is the one under test.
SANITIZED_MODULE = os.environ.get("WAVEMINT_SANITIZED_MODULE")
if SANITIZED_MODULE:
    assert os.path.samefile(wm.__file__, SANITIZED_MODULE), (
        f"sanitized run imported {wm.__file__} instead of {SANITIZED_MODULE}")
    with open("/proc/self/maps") as maps:
        assert "libasan" in maps.read(), "sanitized run without the ASan runtime loaded"

# Set by tools/run_tsan.sh (make test-tsan): the module built with
# ThreadSanitizer, which must be the one under test, with its runtime loaded.
TSAN_MODULE = os.environ.get("WAVEMINT_TSAN_MODULE")
if TSAN_MODULE:
    assert os.path.samefile(wm.__file__, TSAN_MODULE), (
        f"ThreadSanitizer run imported {wm.__file__} instead of {TSAN_MODULE}")
    with open("/proc/self/maps") as maps:
        assert "libtsan" in maps.read(), "ThreadSanitizer run without the TSan runtime loaded"

# The test-only module wavemint_reference (tests/native/wavemint_reference.cpp)
# is built with the module but never installed: make build puts it in
# build/test-modules; a tree that sets CMAKE_LIBRARY_OUTPUT_DIRECTORY (the
# sanitized tree, a developer tree) puts it next to its module, which is on
# PYTHONPATH already and so comes first.
REFERENCE_MODULE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "build", "test-modules")
sys.path.append(REFERENCE_MODULE_DIR)
try:
    import wavemint_reference
except ImportError as e:
    raise ImportError(f"the test-only module wavemint_reference is not built ({e}); "
                      "make build (or make sanitized-build) builds it") from e
for instrumented in (SANITIZED_MODULE, TSAN_MODULE):
    if instrumented:
        assert os.path.dirname(wavemint_reference.__file__) == os.path.dirname(instrumented), (
            f"instrumented run imported {wavemint_reference.__file__} instead of its tree's")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "skip_under_sanitizer(reason): the test cannot work under AddressSanitizer")


@pytest.fixture(scope="session", params=["cp312", "cp313"])
def repaired_wheel(request):
    """Each repaired x86_64 wheel in dist/ (make wheel)."""
    import wheels
    return wheels.find_wheel(request.param)


@pytest.fixture(scope="session")
def wheel_venv(repaired_wheel, tmp_path_factory):
    """The python of a fresh venv holding the wheel and the lowest NumPy
    declared for its interpreter, made once per session (and per xdist
    worker: the wheel tests share one xdist_group)."""
    import wheels
    return wheels.install_in_fresh_venv(repaired_wheel,
                                        tmp_path_factory.mktemp(repaired_wheel.name[:20]))


def pytest_runtest_setup(item):
    mark = item.get_closest_marker("skip_under_sanitizer")
    if mark is not None and SANITIZED_MODULE:
        pytest.skip("under AddressSanitizer: " + mark.args[0])


@pytest.fixture
def grid():
    """place(start, duration, res): where the samples of a shape starting at
    `start` land on the grid of a cache with step `res` (a
    wavemint_inspect.grid.Placement: sample k lies at `times[k]` and the
    model evaluates it at `local[k]`, its time since the shape's start)."""
    return place


def parse_cache_repr(text):
    """{'real'|'complex': {name: {phase: [key tuple, ...]}}} from repr(WaveCache)."""
    lines = text.split("\n")
    assert re.fullmatch(r"resolution: \S+", lines[0]), lines[0]
    assert lines[1] == ""
    out = {"real": {}, "complex": {}}
    section = name = phase = None
    for line in lines[2:]:
        if line in ("real_cache:", "complex_cache:"):
            section = out[line.split("_")[0]]
        elif line == "":
            continue
        elif m := re.fullmatch(r"  (\S+):", line):
            name = m.group(1)
            section[name] = {}
        elif m := re.fullmatch(r"    (-?\d+):", line):
            phase = int(m.group(1))
            section[name][phase] = []
        elif m := re.fullmatch(r"      \[((?:-?\d+ )*)\]", line):
            section[name][phase].append(tuple(int(v) for v in m.group(1).split()))
        else:
            raise AssertionError(f"unexpected WaveCache repr line {line!r}")
    return out


@pytest.fixture
def cache_entries():
    """Returns a function: WaveCache -> parsed repr (see parse_cache_repr)."""
    return lambda wc: parse_cache_repr(repr(wc))


@pytest.fixture
def assert_f32():
    """Compares rendered float32/complex64 samples with a float64 reference,
    allowing the rounding of a few float32 operations."""

    def check(actual, expected, rtol=4e-7, atol=1e-12):
        expected = np.asarray(expected)
        assert actual.shape == expected.shape
        err = np.abs(actual.astype(expected.dtype if expected.dtype.kind == "c" else np.float64)
                     - expected)
        bound = atol + rtol * np.abs(expected)
        bad = np.flatnonzero(~(err <= bound))
        assert bad.size == 0, (
            f"{bad.size} samples differ, first at {bad[0]}: "
            f"got {actual[bad[0]]!r}, expected {expected[bad[0]]!r}")

    return check


@pytest.fixture
def wc():
    """A cache with grid step 1.0."""
    return wm.WaveCache(1.0)


@pytest.fixture
def g():
    """A Gaussian off the grid (start -2.5), with an amplitude other than 1."""
    return wm.Gaussian(0.5, 1.0, 0.75)


@pytest.fixture
def h():
    """A Rect far from g."""
    return wm.Rect(10.0, 4.0, 0.5)
