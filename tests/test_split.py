"""wavemint.split: distributing the terms of a sum over time blocks."""
import numpy as np
import pytest
import wavemint as wm
from wavemint_inspect import read_records

EDGE = "Block can not cover the envelope! Block edge falls in env duration."
NOT_IN_BLOCK = "There is env not in any block!"
NOT_CONTIGUOUS = "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"


def rect(a, b, amp=1.0):
    """A Rect spanning [a, b]."""
    return wm.Rect(a, b - a, amp)


def seq(*spans):
    env = rect(*spans[0])
    for s in spans[1:]:
        env = env + rect(*s)
    return env


def render(env, start, end, resolution=0.5):
    t, wave = wm.decode_envelope(env, wm.WaveCache(resolution), start, end)
    return t, np.array(wave)


def nodes(env):
    """(class, parameters) of every node in written order."""
    return [(n.cls, n.params) for n in read_records(wm.serialization(env))]


# --- block count and shape errors -------------------------------------------------------

@pytest.mark.parametrize("starts, ends", [([0.0, 10.0], [10.0, 20.0, 30.0]), ([0.0], []), ([], [1.0])])
def test_sizes_must_match(starts, ends):
    with pytest.raises(RuntimeError, match=r"^starts and ends must have the same size\.$"):
        wm.split(rect(0, 5), starts, ends)


@pytest.mark.parametrize("env", [
    lambda: rect(0, 10),
    lambda: seq((0, 4), (6, 10)),
    lambda: wm.mix(rect(0, 10), 0.1, 0.0, True),
    lambda: rect(2, 8) * 1j,
], ids=["shape", "sum", "mix", "complex-product"])
def test_single_block_returns_env_itself(env):
    e = env()
    out = wm.split(e, [0.0], [10.0])
    assert len(out) == 1 and out[0] is e


@pytest.mark.parametrize("start, end", [(0.0, 9.0), (1.0, 12.0), (5.0, 6.0)])
def test_single_block_must_contain_env(start, end):
    with pytest.raises(RuntimeError) as info:
        wm.split(seq((0, 4), (6, 10)), [start], [end])
    assert str(info.value) == "Block can not cover the envelope!"


def test_single_block_never_looks_at_terms():
    # the terms would need an edge check with two blocks; one block takes the sum whole
    s = seq((0, 6), (4, 10))
    assert wm.split(s, [0.0], [10.0])[0] is s


def test_no_blocks():
    with pytest.raises(RuntimeError) as info:
        wm.split(rect(0, 1), [], [])
    assert str(info.value) == NOT_IN_BLOCK
    with pytest.raises(RuntimeError) as info:
        wm.split(seq((0, 1)) + rect(2, 3), np.array([]), np.array([]))
    assert str(info.value) == NOT_IN_BLOCK
    empty = wm.align(rect(0, 1), np.array([]))
    assert wm.split(empty, [], []) == []


# --- placement --------------------------------------------------------------------------

def test_non_sum_env_goes_whole_and_empty_block_gets_a_silent_rect():
    g = wm.Gaussian(5.0, 1.0, 1.0)  # spans [2, 8]
    first, second = wm.split(g, [0.0, 10.0], [10.0, 20.0])
    assert type(first) is wm.EnvSum and repr(first) == "EnvSum(Gaussian)"
    assert type(second) is wm.EnvSum and repr(second) == "EnvSum(Rect)"
    # the filler is a zero Rect of length 0 at the block start
    assert nodes(second)[1] == ("Rect", dict(t0=10.0, tlen=0.0, amp=0.0))
    assert (second.start(), second.end()) == (10.0, 10.0)
    assert not np.any(render(second, 10.0, 20.0)[1])


def test_terms_go_to_their_blocks_in_term_order():
    env = rect(0, 2) + wm.Triangle(12.0, 2.0, 1.0, True) + wm.Gaussian(5.0, 1.0, 1.0) + rect(15, 20)
    a, b = wm.split(env, [0.0, 10.0], [10.0, 20.0])
    assert repr(a) == "EnvSum(Rect, Gaussian)"
    assert repr(b) == "EnvSum(Triangle, Rect)"


def test_blocks_render_the_same_samples_as_the_whole():
    pulse = wm.GaussianDRAG(0.0, 2.0, 1.0, 0.3, 0.0, 0.0)  # spans [-6, 6]
    env = wm.mix(wm.align(pulse, np.arange(10) * 20.0 + 10.0, np.linspace(0.1, 1.0, 10)), 0.01, 0.2, True)
    starts, ends = np.array([0.0, 60.0, 120.0]), np.array([60.0, 120.0, 200.0])
    blocks = wm.split(env, starts, ends)
    assert [repr(b).count("GaussianDRAG") for b in blocks] == [3, 3, 4]
    for b, s, e in zip(blocks, starts, ends):
        t_b, w_b = render(b, s, e)
        t_w, w_w = render(env, s, e)
        assert t_b == t_w
        np.testing.assert_array_equal(w_b, w_w)


def test_repeated_term_is_placed_each_time():
    r = rect(1, 2)
    a, b = wm.split(r + r + rect(11, 12), [0.0, 10.0], [10.0, 20.0])
    assert repr(a) == "EnvSum(Rect, Rect)"
    assert len(nodes(a)) == 2  # one Rect object, twice


def test_terms_are_shared_not_copied():
    r, g = rect(1, 2), wm.Gaussian(15.0, 1.0, 1.0)
    a, b = wm.split(r + g, [0.0, 10.0], [10.0, 20.0])
    # a sum holding the block's term and the original object has one node for both
    assert len(nodes(a + r)) == 2
    assert len(nodes(b + g)) == 2


@pytest.mark.parametrize("spans, starts, ends", [
    ([(5, 15)], [0.0, 10.0], [10.0, 20.0]),           # start edge of block 1 inside
    ([(8, 11)], [0.0, 12.0], [10.0, 20.0]),           # end edge of block 0 inside
    ([(2, 8)], [0.0, 5.0], [20.0, 30.0]),             # contained in block 0, cut by block 1
    ([(0, 1), (19, 31)], [0.0, 10.0, 30.0], [10.0, 30.0, 40.0]),  # second term cut
], ids=["start-edge", "end-edge", "contained-then-cut", "later-term"])
def test_edge_inside_a_term_is_refused(spans, starts, ends):
    with pytest.raises(RuntimeError) as info:
        wm.split(seq(*spans), starts, ends)
    assert str(info.value) == EDGE


def test_edge_inside_a_non_sum_env_is_refused():
    with pytest.raises(RuntimeError) as info:
        wm.split(rect(5, 15), [0.0, 10.0], [10.0, 20.0])
    assert str(info.value) == EDGE


@pytest.mark.parametrize("t0, expected", [
    (10.0, ["EnvSum(Rect)", "EnvSum(Triangle)"]),
    (0.0, ["EnvSum(Triangle)", "EnvSum(Rect)"]),
])
def test_touching_edges_are_not_cuts(t0, expected):
    tri = wm.Triangle(t0, 10.0, 1.0, True)  # [t0, t0 + 10] touches the edge at 10
    assert [repr(b) for b in wm.split(tri, [0.0, 10.0], [10.0, 20.0])] == expected
    assert [repr(b) for b in wm.split(tri + tri, [0.0, 10.0], [10.0, 20.0])] == [
        e.replace("Triangle", "Triangle, Triangle") for e in expected]


def test_zero_length_term_on_a_shared_edge_goes_to_both_blocks():
    a, b = wm.split(rect(10, 10) + rect(1, 2), [0.0, 10.0], [10.0, 20.0])
    assert repr(a) == "EnvSum(Rect, Rect)"
    assert repr(b) == "EnvSum(Rect)"
    assert nodes(b)[1] == ("Rect", dict(t0=10.0, tlen=0.0, amp=1.0))  # not the filler


def test_overlapping_blocks_both_receive_the_term():
    a, b = wm.split(rect(2, 8), [0.0, 0.0], [10.0, 20.0])
    assert repr(a) == repr(b) == "EnvSum(Rect)"
    assert wm.serialization(a) == wm.serialization(b)


@pytest.mark.parametrize("env", [
    lambda: seq((0, 5), (25, 30)),                # beyond the last block
    lambda: seq((0, 5), (12, 14)),                # in the gap between the blocks
    lambda: wm.Rect(float("nan"), 1.0, 1.0),      # a NaN start is never contained nor cut
], ids=["beyond", "gap", "nan"])
def test_term_outside_every_block_is_refused(env):
    with pytest.raises(RuntimeError) as info:
        wm.split(env(), [0.0, 15.0], [10.0, 20.0])
    assert str(info.value) == NOT_IN_BLOCK


def test_unsorted_blocks_keep_the_given_order():
    env = seq((1, 2), (11, 12), (21, 22))
    out = wm.split(env, [20.0, 0.0, 10.0], [30.0, 10.0, 20.0])
    assert [(b.start(), b.end()) for b in out] == [(21.0, 22.0), (1.0, 2.0), (11.0, 12.0)]


# --- complex input ----------------------------------------------------------------------

def test_complex_env_makes_every_block_complex():
    drag = wm.GaussianDRAG(5.0, 1.0, 1.0, 0.5, 0.0, 0.0)  # complex, spans [2, 8]
    real = wm.Gaussian(15.0, 1.0, 1.0) * 0.5               # real product, spans [12, 18]
    blocks = wm.split(drag + real, [0.0, 10.0, 20.0], [10.0, 20.0, 30.0])
    assert [type(b) for b in blocks] == [wm.EnvSum] * 3
    assert all(b.is_complex() for b in blocks)
    # a block that is complex already is left as it is
    assert [c for c, _ in nodes(blocks[0])] == ["EnvSum", "GaussianDRAG"]
    # real terms come back as complex products with the factor 1 (folded into 0.5)
    assert [c for c, _ in nodes(blocks[1])] == ["EnvSum", "COMPLEXEnvProd", "Gaussian"]
    assert nodes(blocks[1])[1][1] == dict(amp=0.5 + 0j)
    # the filler Rect too
    assert [c for c, _ in nodes(blocks[2])] == ["EnvSum", "COMPLEXEnvProd", "Rect"]
    assert nodes(blocks[2])[1][1] == dict(amp=1.0 + 0j)
    t, wave = render(blocks[1], 10.0, 20.0)
    assert wave.dtype == np.complex64 and not np.any(wave.imag)
    np.testing.assert_array_equal(wave.real, render(real, 10.0, 20.0)[1])


def test_real_env_blocks_stay_real():
    blocks = wm.split(seq((1, 2), (11, 12)), [0.0, 10.0, 20.0], [10.0, 20.0, 30.0])
    assert not any(b.is_complex() for b in blocks)
    assert all("Prod" not in cls for b in blocks for cls, _ in nodes(b))


# --- array arguments --------------------------------------------------------------------

def test_non_contiguous_views_are_refused():
    grid = np.arange(8.0) * 10.0
    for starts, ends in [(grid[::2], grid[1::2].copy()), (grid[::2].copy(), grid[1::2])]:
        with pytest.raises(RuntimeError) as info:
            wm.split(rect(1, 2), starts, ends)
        assert str(info.value) == NOT_CONTIGUOUS
    fortran = np.asfortranarray(np.array([[0.0, 20.0], [10.0, 30.0]]))
    with pytest.raises(RuntimeError) as info:
        wm.split(rect(1, 2), fortran, fortran + 10.0)
    assert str(info.value) == NOT_CONTIGUOUS


def test_two_dimensional_arrays_are_flattened():
    env = seq((1, 2), (11, 12), (21, 22), (31, 32))
    starts = np.array([[0.0, 10.0], [20.0, 30.0]])
    out = wm.split(env, starts, starts + 10.0)
    assert [b.start() for b in out] == [1.0, 11.0, 21.0, 31.0]


@pytest.mark.parametrize("starts, ends", [
    ([0, 10], [10, 20]),
    (np.array([0, 10], dtype=np.int32), np.array([10, 20], dtype=np.float32)),
    ((0.0, 10.0), (10.0, 20.0)),
])
def test_numeric_sequences_are_accepted(starts, ends):
    out = wm.split(seq((1, 2), (11, 12)), starts, ends)
    assert [repr(b) for b in out] == ["EnvSum(Rect)", "EnvSum(Rect)"]


@pytest.mark.parametrize("args", [
    (None, [0.0], [1.0]),
    ("env", [0.0], [1.0]),
    ("rect", ["a", "b"], [1.0, 2.0]),
])
def test_wrong_argument_types(args):
    env, starts, ends = args
    env = rect(0, 1) if env == "rect" else env
    with pytest.raises(TypeError):
        wm.split(env, starts, ends)


def test_keywords_and_docstring():
    r = rect(1, 2)
    assert wm.split(env=r, starts=[0.0], ends=[5.0])[0] is r
    assert ("Split env according to starts and ends.\nThe provided starts and ends must be "
            "pre-sorted and have the same length.") in wm.split.__doc__
