"""The module frame: classes, docstrings, argument handling and operators."""
import copy
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import wavemint as wm
from helpers import CLASS_ORDER, run_child

SHAPES = CLASS_ORDER[3:CLASS_ORDER.index("MixExp")]
COMPOSITES = CLASS_ORDER[CLASS_ORDER.index("MixExp"):]
FUNCTIONS = ["decode_envelope", "serialization", "deserialization", "align", "split", "mix"]


def doc_sections(func):
    """Docstring text of each overload of a pybind11 function, signature lines removed."""
    doc = func.__doc__
    if "\nOverloaded function.\n" not in doc:
        return [doc.split("\n\n", 1)[1]]
    body = doc.split("\nOverloaded function.\n", 1)[1]
    sig = r"\n\d+\. " + re.escape(func.__name__) + r"\([^\n]*\n\n"
    parts = re.split(sig, body)
    assert parts[0] == ""
    return parts[1:]


def test_module_docstring():
    assert wm.__doc__ == "Pulse envelopes implemented in native code."


def test_classes_are_registered_in_order():
    names = [n for n, v in vars(wm).items() if isinstance(v, type)]
    assert names == CLASS_ORDER


def test_functions_follow_classes():
    names = [n for n in vars(wm) if not n.startswith("__")]
    assert names == CLASS_ORDER + FUNCTIONS


@pytest.mark.parametrize("name", SHAPES)
def test_shapes_derive_from_envelope(name):
    assert getattr(wm, name).__bases__ == (wm.Envelope,)


@pytest.mark.parametrize("name", COMPOSITES)
def test_composites_derive_from_abstract_envelope_only(name):
    cls = getattr(wm, name)
    assert cls.__bases__ == (wm.AbstractEnvelope,)
    assert not issubclass(cls, wm.Envelope)


def test_base_classes():
    assert wm.Envelope.__bases__ == (wm.AbstractEnvelope,)
    assert not issubclass(wm.AbstractEnvelope, wm.Envelope)
    assert not issubclass(wm.WaveCache, wm.AbstractEnvelope)
    g = wm.Gaussian(0.0, 1.0, 1.0)
    assert isinstance(g, wm.Envelope) and isinstance(g, wm.AbstractEnvelope)


@pytest.mark.parametrize("name", ["AbstractEnvelope", "Envelope"] + COMPOSITES)
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match="No constructor defined"):
        getattr(wm, name)()


@pytest.mark.parametrize("name", ["AbstractEnvelope", "Envelope"] + COMPOSITES)
def test_classes_without_docstring(name):
    assert getattr(wm, name).__doc__ is None


FUNCTION_DOCS = {
    "decode_envelope": [
        "Decodes the envelope and returns (start_time, wave) where wave is a numpy array "
        "(zero-copy view of the internal buffer).\nStart and end are extracted from "
        "env.start() and env.end().\n",
        "Decodes the envelope and returns (start_time, wave) where wave is a numpy array "
        "(zero-copy view of the internal buffer).\n",
    ],
    "serialization": ["Serializes the envelope to support pickle.dumps.\n"],
    "deserialization": ["Serializes the envelope to support pickle.loads.\n"],
    "align": [
        "FAST aligning the envelope to the given time shifts.\n",
        "FAST aligning the envelope to the given time shifts and real amplitudes.\n",
        "FAST aligning the envelope to the given time shifts and complex amplitudes.\n",
    ],
    "split": ["Split env according to starts and ends.\nThe provided starts and ends must be "
              "pre-sorted and have the same length.\n"],
    "mix": ["FAST mixing the envelope by the given df and phase.\ndynamical=True means phase "
            "keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False "
            "means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) "
            "+ phase)).\n"],
}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_docstrings(name):
    assert doc_sections(getattr(wm, name)) == FUNCTION_DOCS[name]


def test_function_parameter_names():
    doc = wm.decode_envelope.__doc__
    assert "decode_envelope(env: wavemint.AbstractEnvelope, wc: wavemint.WaveCache)" in doc
    assert "wc: wavemint.WaveCache, start: " in doc and ", end: " in doc
    assert wm.mix(env=wm.Gaussian(0, 1, 1), df=0.0, phase=0.0, dynamical=True).is_complex()


def test_wavecache_docstrings():
    assert wm.WaveCache.__doc__ == (
        "Cache for waveforms. The same envelope might yield both real and complex wave data "
        "which will be cached separately.")
    assert doc_sections(wm.WaveCache.resolution) == ["Get the resolution of the cache.\n"]


# --- None where an envelope or a cache is expected -------------------------------------

@pytest.fixture
def g():
    return wm.Gaussian(0.0, 1.0, 1.0)


@pytest.mark.parametrize("call", [
    lambda g, wc: g + None,
    lambda g, wc: None + g,
    lambda g, wc: g * None,
    lambda g, wc: g >> None,
    lambda g, wc: g.__add__(None),
    lambda g, wc: g.__radd__(None),
    lambda g, wc: g.__iadd__(None),
    lambda g, wc: wm.decode_envelope(None, wc),
    lambda g, wc: wm.decode_envelope(None, wc, 0.0, 1.0),
    lambda g, wc: wm.decode_envelope(g, None),
    lambda g, wc: wm.decode_envelope(g, None, 0.0, 1.0),
    lambda g, wc: wm.mix(None, 0.1, 0.0, True),
    lambda g, wc: wm.align(None, np.zeros(2)),
    lambda g, wc: wm.align(None, np.zeros(2), np.ones(2, np.float32)),
    lambda g, wc: wm.align(None, np.zeros(2), np.ones(2, np.complex64)),
    lambda g, wc: wm.split(None, np.zeros(1), np.ones(1)),
    lambda g, wc: wm.serialization(None),
], ids=["add", "radd", "mul", "rshift", "__add__", "__radd__", "__iadd__", "decode",
        "decode-window", "decode-no-cache", "decode-window-no-cache", "mix", "align",
        "align-real", "align-complex", "split", "serialization"])
def test_none_is_refused(g, call):
    wc = wm.WaveCache(1.0)
    with pytest.raises(TypeError):
        call(g, wc)


def test_inplace_add_of_none(g):
    h = g
    with pytest.raises(TypeError):
        h += None
    assert h is g


# --- operators ---------------------------------------------------------------------------

# Adding numbers to every kind of envelope: test_algebra.py.

@pytest.mark.parametrize("other", [1j, "x", [1], object()])
def test_adding_a_non_number(g, other):
    with pytest.raises(TypeError):
        g + other


def test_builtin_sum_of_envelopes(g):
    assert sum([g]) is g
    h = wm.Rect(0.0, 1.0, 1.0)
    s = sum([g, h])
    assert isinstance(s, wm.EnvSum)
    assert repr(s) == repr(g + h)


def test_inplace_add_of_number_is_refused(g):
    h = g
    with pytest.raises(TypeError):
        h += 0
    with pytest.raises(TypeError):
        h += 1.0


def test_inplace_add_leaves_operand_unchanged(g):
    h = g
    h += wm.Rect(0.0, 1.0, 1.0)
    assert isinstance(h, wm.EnvSum) and h is not g
    assert repr(g) == "Gaussian"


def test_product_of_envelopes_is_refused(g):
    with pytest.raises(TypeError):
        g * g
    with pytest.raises(TypeError):
        g * "2"


@pytest.mark.parametrize("factor, cls", [
    (2, "RealEnvProd"), (2.0, "RealEnvProd"), (True, "RealEnvProd"), (np.float64(2), "RealEnvProd"),
    (2j, "COMPLEXEnvProd"), (1 + 0j, "COMPLEXEnvProd"),
])
def test_scaling_picks_real_or_complex_product(g, factor, cls):
    assert type(g * factor).__name__ == cls
    assert type(factor * g).__name__ == cls


def test_shift_and_copy(g):
    s = g >> 2
    assert type(s).__name__ == "EnvShift"
    assert s.start() == pytest.approx(g.start() + 2)
    for c in (g.copy(), copy.copy(g)):
        assert type(c) is wm.Gaussian and c is not g
        assert (c.start(), c.end(), repr(c)) == (g.start(), g.end(), repr(g))


def test_repr_and_str_are_the_name(g):
    assert repr(g) == str(g) == "Gaussian"


def test_envelopes_compare_by_identity(g):
    c = g.copy()
    assert g == g and g != c
    assert hash(g) == hash(g)
    assert not hasattr(g, "duration")


def test_import_does_not_load_numpy():
    code = "import sys, wavemint; wavemint.Gaussian(0, 1, 1); print('numpy' in sys.modules)"
    assert run_child(code, timeout=60).strip() == "False"


# --- loading under another interpreter ------------------------------------------------

LOAD_SCRIPT = """
import importlib.util, sys
spec = importlib.util.spec_from_file_location("wavemint", sys.argv[1])
try:
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
except ImportError as exc:
    print("ImportError")
    print(str(exc))
else:
    print("loaded")
"""


def _python313():
    try:
        # pyenv is a shell script: it runs without a preloaded sanitizer runtime
        # (make test-sanitized), whose leak report at its exit would hide 3.13.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        prefix = subprocess.run(["pyenv", "prefix", "3.13.0"], capture_output=True, text=True,
                                timeout=30, env=env)
    except (OSError, subprocess.TimeoutExpired):
        return None
    exe = pathlib.Path(prefix.stdout.strip()) / "bin" / "python3.13"
    return exe if prefix.returncode == 0 and exe.is_file() else None


def test_import_under_python_313_fails_with_version_mismatch():
    exe = _python313()
    if exe is None:
        pytest.skip("no CPython 3.13 installed")
    version = subprocess.run([str(exe), "-c", "import sys; print(sys.version)"],
                             capture_output=True, text=True, check=True).stdout.rstrip("\n")
    out = run_child(LOAD_SCRIPT, executable=str(exe), args=[wm.__file__], timeout=60)
    kind, message = out.split("\n", 1)
    assert kind == "ImportError"
    assert message.rstrip("\n") == (
        "Python version mismatch: module was compiled for Python 3.12, but the interpreter "
        f"version is incompatible: {version}.")
