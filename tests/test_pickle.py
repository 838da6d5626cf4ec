"""Pickling of every concrete envelope class: round trips through pickle and
copy.deepcopy, the class check of __setstate__, and sharing in the restored
graph."""
import copy
import pickle
import struct
import textwrap

import numpy as np
import pytest
import wavemint as wm
from wavemint_inspect import Record, write_records

import helpers


def mix_exp():
    return helpers.mix_exp(-2.0, 6.0, 0.125, 0.5, 1)


def g():
    return wm.Gaussian(0.0, 2.0, 0.8)


SAMPLES = {
    "Gaussian": g,
    "GaussianDRAG": lambda: wm.GaussianDRAG(1.0, 3.0, 0.5, 0.2, 0.01, 0.3),
    "CosineDRAG": lambda: wm.CosineDRAG(0.0, 8.0, 0.7, -0.1, 0.02, 1.0),
    "Triangle": lambda: wm.Triangle(0.0, 5.0, 1.0, True),
    "Rect": lambda: wm.Rect(3.0, 7.0, 0.25),
    "Flattop": lambda: wm.Flattop(0.0, 10.0, 2.0, 3.0, 0.9),
    "RippleRect": lambda: wm.RippleRect(0.0, 12.0, 0.8, 2.0, 0.1, -0.2, 0.05, 0.0),
    "PowerSineCosine": lambda: wm.PowerSineCosine(0.0, 10.0, 1.0, 2, 1, 1.0, 0.1),
    "GaussianXPower": lambda: wm.GaussianXPower(5.0, 4.0, 1.0, 2),
    "Custom": lambda: wm.Custom(-1.0, 0.5, np.array([0.0, 1.0, 0.5, -0.25], np.float32)),
    "MixExp": mix_exp,
    "EnvMix": lambda: wm.mix(g(), 0.05, 0.3, False),
    "EnvShift": lambda: g() >> 2.5,
    "RealEnvProd": lambda: g() * 0.5,
    "COMPLEXEnvProd": lambda: g() * (0.5 - 0.25j),
    "EnvSum": lambda: g() + wm.Rect(0.0, 3.0, 1.0) * 2.0,
}

EXPECTED_NAME = {k: k for k in SAMPLES}
EXPECTED_NAME["RealEnvProd"] = "EnvProd<REAL>"
EXPECTED_NAME["COMPLEXEnvProd"] = "EnvProd<COMPLEX>"


def render(env):
    start, wave = wm.decode_envelope(env, wm.WaveCache(0.5))
    return start, np.array(wave)


@pytest.fixture(params=sorted(SAMPLES), ids=sorted(SAMPLES))
def sample(request):
    env = SAMPLES[request.param]()
    assert type(env).__name__ == request.param
    return env


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_pickle_round_trip(sample, protocol):
    back = pickle.loads(pickle.dumps(sample, protocol=protocol))
    assert type(back) is type(sample)
    assert back is not sample
    assert repr(back) == repr(sample)
    assert (back.start(), back.end(), back.is_complex()) == (sample.start(), sample.end(), sample.is_complex())
    assert wm.serialization(back) == wm.serialization(sample)


def test_restored_object_renders_like_the_original(sample):
    back = pickle.loads(pickle.dumps(sample))
    (s0, w0), (s1, w1) = render(sample), render(back)
    assert s0 == s1
    np.testing.assert_array_equal(w0, w1)


def test_getstate_is_the_serialization(sample):
    assert sample.__getstate__() == wm.serialization(sample)


def test_deepcopy_goes_through_the_state(sample):
    dup = copy.deepcopy(sample)
    assert type(dup) is type(sample) and dup is not sample
    assert wm.serialization(dup) == wm.serialization(sample)


def test_complex_custom_round_trip():
    data = np.exp(1j * np.linspace(0, 3, 50)).astype(np.complex64)
    env = wm.Custom(2.0, 0.25, data)
    back = pickle.loads(pickle.dumps(env))
    assert back.is_complex() and repr(back) == repr(env)
    np.testing.assert_array_equal(render(back)[1], render(env)[1])


def test_shared_subgraph_stays_shared():
    p = g()
    s = (p >> 1.0) + p + p * 2.0 + p
    back = pickle.loads(pickle.dumps(s))
    # one Gaussian node for four references, as in the original
    assert helpers.node_count(back) == 4
    assert wm.serialization(back) == wm.serialization(s)


def test_objects_shared_between_pickled_roots_follow_pickle_memo():
    p = g()
    a, b = pickle.loads(pickle.dumps([p, p]))
    assert a is b
    # inside separate roots each graph carries its own copy of the leaf
    s1, s2 = pickle.loads(pickle.dumps([p + p, p * 2.0]))
    assert repr(s1) == "EnvSum(Gaussian, Gaussian)" and repr(s2) == "EnvProd(Gaussian)"


def test_restored_sum_is_independent_of_the_original():
    s = g() + g()
    back = pickle.loads(pickle.dumps(s))
    s += wm.Rect(0.0, 1.0, 1.0)
    assert repr(back) == "EnvSum(Gaussian, Gaussian)"
    back += back
    assert repr(back) == "EnvSum(Gaussian, Gaussian, Gaussian, Gaussian)"


def test_mix_keeps_its_mix_exp_parameters():
    env = wm.mix(wm.Rect(0.0, 10.0, 1.0) >> 3.0, 0.07, 1.25, True)
    back = pickle.loads(pickle.dumps(env))
    np.testing.assert_array_equal(render(back)[1], render(env)[1])
    later = back >> 4.0
    np.testing.assert_array_equal(render(later)[1], render(env >> 4.0)[1])


# --- the class check of __setstate__ ----------------------------------------------------

# For every class: bytes of an envelope of another class, some of them with an
# identical layout (Rect/Gaussian differ only in the code byte).
WRONG_STATE = {
    "Gaussian": lambda: wm.Rect(0.0, 1.0, 1.0),
    "GaussianDRAG": lambda: wm.CosineDRAG(0.0, 1.0, 1.0, 0.1, 0.0, 0.0),
    "CosineDRAG": lambda: wm.GaussianDRAG(0.0, 1.0, 1.0, 0.1, 0.0, 0.0),
    "Triangle": lambda: wm.Rect(0.0, 1.0, 1.0),
    "Rect": lambda: wm.Gaussian(0.0, 1.0, 1.0),
    "Flattop": lambda: wm.RippleRect(0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0),
    "RippleRect": lambda: wm.Flattop(0.0, 1.0, 1.0, 1.0, 1.0),
    "PowerSineCosine": lambda: wm.GaussianDRAG(0.0, 1.0, 1.0, 0.1, 0.0, 0.0),
    "GaussianXPower": lambda: wm.Gaussian(0.0, 1.0, 1.0),
    "Custom": lambda: wm.Rect(0.0, 1.0, 1.0),
    "MixExp": lambda: wm.mix(g(), 0.1, 0.0, True),
    "EnvMix": mix_exp,
    "EnvShift": lambda: g() * 2.0,
    "RealEnvProd": lambda: g() * 2j,
    "COMPLEXEnvProd": lambda: g() * 2.0,
    "EnvSum": lambda: g() >> 1.0,
}


@pytest.mark.parametrize("name", sorted(WRONG_STATE))
def test_setstate_checks_the_root_class(name):
    cls = getattr(wm, name)
    state = wm.serialization(WRONG_STATE[name]())
    obj = cls.__new__(cls)
    with pytest.raises(RuntimeError) as info:
        obj.__setstate__(state)
    assert str(info.value) == "Pickle deserialization failed: expected " + EXPECTED_NAME[name]


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_setstate_accepts_its_own_class(name):
    cls = getattr(wm, name)
    src = SAMPLES[name]()
    obj = cls.__new__(cls)
    assert obj.__setstate__(wm.serialization(src) + b"trailing") is None
    assert wm.serialization(obj) == wm.serialization(src)


def forged_pickle(cls, state):
    """A hand-made pickle that creates a bare cls and hands `state` to its
    __setstate__ (GLOBAL, EMPTY_TUPLE, NEWOBJ, BINBYTES, BUILD, STOP)."""
    return (b"\x80\x03c" + f"wavemint\n{cls.__name__}\n".encode() + b")\x81B"
            + struct.pack("<I", len(state)) + state + b"b.")


@pytest.mark.parametrize("cls, src, message", [
    (wm.Rect, lambda: wm.Gaussian(0.0, 1.0, 1.0), "Pickle deserialization failed: expected Rect"),
    (wm.RealEnvProd, lambda: g() * (1 + 1j), "Pickle deserialization failed: expected EnvProd<REAL>"),
    (wm.COMPLEXEnvProd, lambda: g() * 3.0, "Pickle deserialization failed: expected EnvProd<COMPLEX>"),
    (wm.EnvSum, lambda: g(), "Pickle deserialization failed: expected EnvSum"),
])
def test_forged_pickle_of_another_class_is_refused(cls, src, message):
    with pytest.raises(RuntimeError) as info:
        pickle.loads(forged_pickle(cls, wm.serialization(src())))
    assert str(info.value) == message


def test_forged_pickle_with_code_15_is_refused():
    with pytest.raises(RuntimeError, match=r"^Unknown envelope type\.$"):
        pickle.loads(forged_pickle(wm.EnvSum, write_records([Record("", raw=bytes([helpers.UNKNOWN_CODE]) + bytes(16))])))


def test_forged_pickle_of_the_right_class_loads():
    env = pickle.loads(forged_pickle(wm.Rect, wm.serialization(wm.Rect(1.0, 2.0, 3.0))))
    assert type(env) is wm.Rect and (env.start(), env.end()) == (1.0, 3.0)


@pytest.mark.parametrize("state", ["text", bytearray(wm.serialization(wm.Rect(0.0, 1.0, 1.0))), None, 5])
def test_setstate_takes_bytes_only(state):
    obj = wm.Rect.__new__(wm.Rect)
    with pytest.raises(TypeError):
        obj.__setstate__(state)


BARE_INSTANCE_USES = [
    "repr(obj)",
    "obj.start()",
    "obj.is_complex()",
    "obj.copy()",
    "copy.copy(obj)",
    "obj * 2",
    "obj * 2j",
    "obj >> 1.0",
    "obj + wm.Rect(0.0, 1.0, 1.0)",
    "wm.Rect(0.0, 1.0, 1.0) + obj",
    "wm.serialization(obj)",
    "pickle.dumps(obj)",
    "wm.decode_envelope(obj, wm.WaveCache(1.0))",
    "wm.mix(obj, 0.1, 0.0, True)",
    "wm.align(obj, [0.0, 1.0])",
    "wm.split(obj, [0.0], [1.0])",
]


@pytest.mark.parametrize("after_failed_setstate", [False, True])
@pytest.mark.parametrize("use", BARE_INSTANCE_USES)
def test_instance_without_a_native_object_raises_instead_of_crashing(use, after_failed_setstate):
    # pickle creates the instance with __new__ and then calls __setstate__; when
    # that fails (or is never called) the instance has no native object behind it.
    code = textwrap.dedent(f"""
        import copy, pickle
        import wavemint as wm
        obj = wm.Rect.__new__(wm.Rect)
        if {after_failed_setstate}:
            try:
                obj.__setstate__(wm.serialization(wm.Gaussian(0.0, 1.0, 1.0)))
            except RuntimeError:
                pass
        try:
            {use}
        except TypeError:
            print("refused")
    """)
    assert helpers.run_child(code, timeout=60).strip() == "refused"


def test_bare_wave_cache_is_refused():
    code = textwrap.dedent("""
        import wavemint as wm
        wc = wm.WaveCache.__new__(wm.WaveCache)
        for use in (lambda: wc.resolution(), lambda: repr(wc),
                    lambda: wm.decode_envelope(wm.Rect(0.0, 1.0, 1.0), wc)):
            try:
                use()
            except TypeError:
                print("refused")
    """)
    assert helpers.run_child(code, timeout=60).split() == ["refused"] * 3


# Every method and function that takes an envelope or a cache, given an
# instance that has no native object behind it (made by __new__, or after a
# refused __setstate__): `obj` is the bare instance, R an ordinary envelope,
# S an ordinary sum and WC an ordinary cache.
BARE_ENVELOPE_USES = [
    "obj.start()", "obj.end()", "obj.is_complex()", "obj.copy()", "obj.__copy__()",
    "copy.copy(obj)", "copy.deepcopy(obj)", "repr(obj)", "str(obj)", "obj.__getstate__()",
    "pickle.dumps(obj)", "obj + R", "obj + 0", "obj + 0.0", "0 + obj", "R + obj", "S + obj",
    "obj.__radd__(R)", "R.__radd__(obj)", "obj.__iadd__(R)", "R.__iadd__(obj)", "S.__iadd__(obj)",
    "sum([obj, R])", "sum([R, obj])", "sum([S, obj])", "obj * 2", "obj * 2.5", "obj * 2j",
    "2 * obj", "2j * obj", "obj >> 1.0", "wm.serialization(obj)", "wm.decode_envelope(obj, WC)",
    "wm.decode_envelope(obj, WC, 0.0, 1.0)", "wm.mix(obj, 0.1, 0.0, True)",
    "wm.align(obj, [0.0, 1.0])", "wm.align(obj, [0.0, 1.0], [1.0, 2.0])",
    "wm.align(obj, [0.0, 1.0], [1j, 2.0])", "wm.split(obj, [0.0], [1.0])",
    "wmi.summary(obj)", "wmi.summary(obj, 1.0)", "wmi.tree(obj)",
    "awg.render_window(obj, WC, 0.0, 4)",
]
BARE_CACHE_USES = [
    "obj.resolution()", "repr(obj)", "str(obj)", "wm.decode_envelope(R, obj)",
    "wm.decode_envelope(R, obj, 0.0, 1.0)", "wm.decode_envelope(S, obj, 0.0, 1.0)",
    "awg.render_window(R, obj, 0.0, 4)",
]
BARE_CLASSES = sorted(SAMPLES) + ["AbstractEnvelope", "Envelope", "WaveCache"]
PICKLE_USES = {"obj.__getstate__()", "pickle.dumps(obj)", "copy.deepcopy(obj)"}


@pytest.mark.parametrize("name", BARE_CLASSES)
def test_bare_instance_is_a_type_error_everywhere(name):
    """Each use raises a TypeError: the binding's for arguments of the wrong
    type, as for any other object that is not an envelope or a cache, or
    wavemint_awg's own, which names the uninitialised instance."""
    uses = BARE_CACHE_USES if name == "WaveCache" else BARE_ENVELOPE_USES
    if name in ("AbstractEnvelope", "Envelope"):  # no pickle support: Python's own refusal
        uses = [u for u in uses if u not in PICKLE_USES]
    code = textwrap.dedent(f"""
        import copy, pickle
        import wavemint as wm
        import wavemint_awg as awg
        import wavemint_inspect as wmi
        R = wm.Rect(0.0, 1.0, 1.0)
        S = R + wm.Gaussian(2.0, 1.0, 1.0)
        WC = wm.WaveCache(0.5)
        obj = wm.{name}.__new__(wm.{name})
        for use in {uses!r}:
            try:
                eval(use)
                print(use, "| accepted")
            except TypeError as e:
                known = ("incompatible function arguments" in str(e)
                         or " is an uninitialised " in str(e))
                print(use, "| TypeError" if known
                      else "| TypeError " + str(e).split(chr(10))[0])
            except BaseException as e:
                print(use, "|", type(e).__name__, str(e).split(chr(10))[0])
    """)
    out = helpers.run_child(code, timeout=60).rstrip("\n").split("\n")
    assert len(out) == len(uses), out
    wrong = [line for line in out if not line.endswith("| TypeError")]
    assert not wrong, wrong


# --- __init__ and __setstate__ on a live object ------------------------------------------

# Arguments for __init__ that would build another object of the class, where
# the class has a constructor (the composites and MixExp have none: any
# arguments, or none, must be refused the same way).
INIT_ARGS = {
    "Gaussian": (1.0, 3.0, 0.5),
    "GaussianDRAG": (0.0, 2.0, 1.0, 0.1, 0.0, 0.0),
    "CosineDRAG": (1.0, 4.0, 1.0, 0.2, 0.01, 0.5),
    "Triangle": (1.0, 2.0, 0.5, False),
    "Rect": (0.0, 1.0, 1.0),
    "Flattop": (1.0, 5.0, 1.0, 1.0, 0.5),
    "RippleRect": (1.0, 6.0, 0.5, 1.0, 0.0, 0.1, 0.0, 0.0),
    "PowerSineCosine": (1.0, 5.0, 0.5, 1, 2, 2.0, 0.0),
    "GaussianXPower": (1.0, 2.0, 0.5, 1),
    "Custom": (2.0, 0.25, np.ones(3, np.float32)),
    "MixExp": (0.0, 1.0, 0.1, 0.0, True),
    "EnvMix": (),
    "EnvShift": (),
    "RealEnvProd": (),
    "COMPLEXEnvProd": (),
    "EnvSum": (),
}


def observed(env):
    """Everything Python can see of an envelope."""
    return (type(env), repr(env), env.start(), env.end(), env.is_complex(),
            wm.serialization(env), pickle.dumps(env), render(env)[0], render(env)[1].tobytes())


def again_message(obj, method):
    return (f"^{type(obj).__module__}.{type(obj).__name__} object is already initialised; "
            f"{method} cannot initialise it again\\.$")


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_init_again_on_a_live_object_raises_and_leaves_it_unchanged(name):
    obj = SAMPLES[name]()
    before = observed(obj)
    tries = [INIT_ARGS[name], ()] + ([(g(),), (g(), 2.0)] if not INIT_ARGS[name] else [])
    for args in tries:
        with pytest.raises(TypeError, match=again_message(obj, "__init__")):
            obj.__init__(*args)
    assert observed(obj) == before
    # what relies on new objects still works
    for dup in (pickle.loads(pickle.dumps(obj)), copy.copy(obj), copy.deepcopy(obj), obj.copy()):
        assert observed(dup) == before


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_setstate_again_on_a_live_object_raises_and_leaves_it_unchanged(name):
    obj = SAMPLES[name]()
    before = observed(obj)
    states = [wm.serialization(obj),                  # its own state
              wm.serialization(WRONG_STATE[name]())]  # another class's
    if INIT_ARGS[name] and name != "MixExp":
        states.append(wm.serialization(getattr(wm, name)(*INIT_ARGS[name])))  # another of its class
    for state in states:
        with pytest.raises(TypeError, match=again_message(obj, "__setstate__")):
            obj.__setstate__(state)
    assert observed(obj) == before
    for dup in (pickle.loads(pickle.dumps(obj)), copy.copy(obj), copy.deepcopy(obj)):
        assert observed(dup) == before


@pytest.mark.parametrize("name", sorted(n for n in INIT_ARGS if INIT_ARGS[n] and n != "MixExp"))
def test_first_init_of_a_bare_object_still_works(name):
    cls = getattr(wm, name)
    obj = cls.__new__(cls)
    obj.__init__(*INIT_ARGS[name])
    assert observed(obj) == observed(cls(*INIT_ARGS[name]))
    with pytest.raises(TypeError, match=again_message(obj, "__init__")):
        obj.__init__(*INIT_ARGS[name])


def test_wave_cache_init_again_raises_and_keeps_its_entries():
    wc = wm.WaveCache(0.5)
    wm.decode_envelope(wm.Gaussian(0.3, 1.0, 1.0), wc)
    before = repr(wc)
    for args in [(0.5,), (2.0,), ()]:
        with pytest.raises(TypeError, match=again_message(wc, "__init__")):
            wc.__init__(*args)
    assert repr(wc) == before and wc.resolution() == 0.5
    bare = wm.WaveCache.__new__(wm.WaveCache)
    bare.__init__(0.25)
    assert bare.resolution() == 0.25
