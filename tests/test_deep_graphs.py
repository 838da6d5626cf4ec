"""Deeply nested envelope graphs: the depth bound and the operations that walk
a graph recursively (rendering, copying, naming, releasing).

Each case runs in a child interpreter with an 8 MiB main-thread stack, so a
stack overflow shows up as a crashed child instead of taking pytest down.
"""
import textwrap

import helpers

MAX_DEPTH = 1000  # nodes on the longest path from the root to a leaf
TOO_DEEP = "Envelope graph is nested too deeply"


CHAIN = f"""
import numpy as np
import wavemint as wm

MAX_DEPTH = {MAX_DEPTH}
TOO_DEEP = {TOO_DEEP!r}
g = wm.Gaussian(4.0, 1.0, 0.75)

def chain(levels, df=0.0):
    env = g
    for _ in range(levels - 1):
        env = wm.mix(env, df, 0.0, True)
    return env
"""


def run_child(body, timeout=120):
    """Runs CHAIN followed by body in a child interpreter; returns its output."""
    return helpers.run_child(CHAIN + textwrap.dedent(body), timeout=timeout,
                             stack_bytes=8 << 20)


def test_mixing_past_the_depth_bound_is_refused():
    out = run_child("""
        env = g
        failed_at = None
        for i in range(MAX_DEPTH + 1):
            try:
                env = wm.mix(env, 0.01, 0.0, True)
            except RuntimeError as e:
                assert str(e).startswith(TOO_DEEP), str(e)
                failed_at = i
                break
        # the chain of MAX_DEPTH levels was built, the next level was not
        assert failed_at == MAX_DEPTH - 1, failed_at
        assert repr(env).count("EnvMix(") == MAX_DEPTH - 1
        print("refused")
    """)
    assert out.split() == ["refused"]


OPERATIONS = [
    "wm.mix(top, 0.1, 0.0, False)",
    "top >> 1.0",
    "top * 2.0",
    "top * 2j",
    "top + g",
    "g + top",
    "wm.align(top, np.array([0.0, 1.0]))",
    "wm.align(top, np.array([0.0]), np.array([1j], np.complex64))",
    "wm.mix(g + g, 0.1, 0.0, True) + top",
]


def test_every_operation_that_would_exceed_the_bound_raises():
    out = run_child(f"""
        top = chain(MAX_DEPTH)
        before = wm.decode_envelope(top, wm.WaveCache(1.0))[1].copy()
        for op in {OPERATIONS!r}:
            try:
                eval(op)
                print("built:", op)
            except RuntimeError as e:
                if not str(e).startswith(TOO_DEEP):
                    print("wrong error:", op, e)
        # the operand is still intact and usable
        after = wm.decode_envelope(top, wm.WaveCache(1.0))[1]
        assert np.array_equal(before, after)
        print("intact")
    """)
    assert out.splitlines() == ["intact"]


def test_in_place_addition_past_the_bound_leaves_the_sum_unchanged():
    out = run_child("""
        s = g + g
        top = chain(MAX_DEPTH)
        try:
            s += top
        except RuntimeError as e:
            assert str(e).startswith(TOO_DEEP), str(e)
            print("raised")
        assert repr(s) == "EnvSum(Gaussian, Gaussian)", repr(s)
        print("unchanged")
    """)
    assert out.split() == ["raised", "unchanged"]


def test_chain_just_under_the_bound_renders_copies_prints_and_is_released():
    out = run_child("""
        import copy, gc
        wc = wm.WaveCache(1.0)
        t_ref, ref = wm.decode_envelope(g, wc)
        ref = ref.astype(np.complex64)

        top = chain(MAX_DEPTH)
        # zero frequency and phase: every level multiplies by exactly 1
        t, wave = wm.decode_envelope(top, wc)
        assert t == t_ref and np.array_equal(wave, ref)
        print("rendered")

        dup = top.copy()
        assert dup is not top
        t, wave = wm.decode_envelope(dup, wc)
        assert t == t_ref and np.array_equal(wave, ref)
        t, wave = wm.decode_envelope(copy.copy(top), wc)
        assert np.array_equal(wave, ref)
        print("copied")

        text = repr(top)
        assert text == "EnvMix(" * (MAX_DEPTH - 1) + "Gaussian" + ")" * (MAX_DEPTH - 1)
        assert str(dup) == text
        assert (top.start(), top.end(), top.is_complex()) == (g.start(), g.end(), True)
        print("printed")

        # one level less leaves room for a product, a shift and a sum
        below = chain(MAX_DEPTH - 3)
        wide = wm.align(below * 2, np.array([0.0, 30.0]))
        t, wave = wm.decode_envelope(wide, wc)
        assert t == t_ref and len(wave) == 30 + len(ref)
        assert np.array_equal(wave[:len(ref)], 2 * ref)
        print("wrapped")

        del top, dup, below, wide
        gc.collect()
        print("released")
    """)
    assert out.split() == ["rendered", "copied", "printed", "wrapped", "released"]


def test_deep_chains_with_a_frequency_render_the_product_of_all_mixes():
    # alternating df and -df: an odd number of levels leaves one mix by -df
    out = run_child("""
        wc = wm.WaveCache(1.0)
        t_ref, ref = wm.decode_envelope(g, wc)
        env = g
        for i in range(MAX_DEPTH - 1):
            env = wm.mix(env, 0.05 if i % 2 else -0.05, 0.0, True)
        t, wave = wm.decode_envelope(env, wc)
        assert t == t_ref
        expected = ref * np.exp(1j * 2 * np.pi * 0.05 * (t + np.arange(len(ref))))
        err = np.abs(wave - expected).max()
        assert err < 1e-3, err
        print("ok")
    """)
    assert out.split() == ["ok"]


def test_releasing_many_long_chains_at_once():
    out = run_child("""
        import gc
        chains = [chain(MAX_DEPTH // 10) for _ in range(10)]
        total = sum(wm.mix(c * 0.5, 0.0, 0.0, True) for c in chains[:5])
        del chains
        gc.collect()
        t, wave = wm.decode_envelope(total, wm.WaveCache(1.0))
        del total
        gc.collect()
        print("ok")
    """)
    assert out.split() == ["ok"]
