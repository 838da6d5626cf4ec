"""Small files whose sums are shared level after level, so that the graph has
2**levels paths through a few dozen nodes.

- 18 levels of a sum holding its sub-sum twice, once shifted by 0 and once by
  a tiny 2**-(30 + level), over one Rect of 10,000 steps: every path places
  the Rect alike, so the whole file is one Rect times 2**18;
- 15 levels of a sum holding M twice, M being four nested mixes of the
  sub-sum that all share one MixExp, with either `dynamical` value and
  pulses of 1e4 and 1e5 steps.

Decoding them whole and in a 5-sample window, splitting them into blocks and
summarising them with wavemint_inspect must each take work in proportion to
the nodes, not the paths. Each runs in a child process: the timeout is a
hang guard only, the address space of the child is capped so that a runaway
allocation ends it, and the growth of its peak resident memory while doing
all of this (the peak resident size less the resident size before) is held
under 256 MB. The samples are checked against the Rect
(the first file) and against wavemint_reference's time functions (the
second; for pulses of 1e5 steps at a step of 10, where the reference, which
walks every path, stays quick)."""
import json
import os
import pathlib
import pickle

import numpy as np
import pytest

import helpers
import wavemint as wm
import wavemint_reference as ref
from helpers import env_mix, env_sum, mixexp, rect, shift
from wavemint_inspect import write_tree

GROWTH_LIMIT = 256 << 20  # bytes of peak resident memory the child may add
SANITIZED = bool(os.environ.get("WAVEMINT_SANITIZED_MODULE"))


def tiny_shift_doubling(levels=18, length=1e4):
    s = rect(0.0, length, 1.0)
    for j in range(1, levels + 1):
        s = env_sum(shift(0.0, s), shift(2.0 ** -(30 + j), s))
    return write_tree(s)


def mix_doubling(levels=15, length=1e4, dynamical=True):
    m = mixexp(0.0, length, 0.01, 0.0, dynamical)
    s = rect(0.0, length, 1.0)
    for _ in range(levels):
        x = s
        for _ in range(4):
            x = env_mix(x, m)
        s = env_sum(x, x)
    return write_tree(s)


CHILD = """
import json, resource, sys
import numpy as np
import wavemint as wm
import wavemint_inspect as wi

res, length, out = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
data = sys.stdin.buffer.read()
{probe}
if not {sanitized}:
    # A runaway allocation fails here instead of taking the machine's memory.
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + (2 << 30), resource.RLIM_INFINITY))
mark = memory_mark()

env = wm.deserialization(data)
wc = wm.WaveCache(res)
t0, whole = wm.decode_envelope(env, wc)
w0, window = wm.decode_envelope(env, wm.WaveCache(res), 100.0, 100.0 + 5 * res)
blocks = wm.split(env, [-10.0, length + 10.0], [length + 10.0, length + 20.0])
b0, block = wm.decode_envelope(blocks[0], wm.WaveCache(res))
s = wi.summary(env, res)
grown = peak_growth(mark)

np.savez(out, whole=whole, window=window, block=block)
print(json.dumps(dict(
    t0=t0, w0=w0, b0=b0, grown=grown, blocks=[type(b).__name__ for b in blocks],
    block_terms=[wi.summary(b).terms for b in blocks],
    summary=dict(samples=s.samples, terms=s.terms, nodes=s.nodes, pulses=s.pulses,
                 cache_entries=s.cache_entries),
    cache_entries=repr(wc).count("      ["))))
"""


def run_in_child(data, res, length, tmp_path):
    out = tmp_path / "renders.npz"
    env = None
    if SANITIZED:
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
                   + ":hard_rss_limit_mb=4096")
    text = helpers.run_child(CHILD.format(sanitized=SANITIZED, probe=helpers.MEMORY_PROBE), stdin=data, timeout=300,
                             args=(str(res), str(length), str(out)), env=env)
    facts = json.loads(text.strip().splitlines()[-1])
    print(f"peak resident memory grew by {facts['grown'] / 2**20:.1f} MB")
    if not SANITIZED:
        # (ASan keeps freed memory in quarantine, so its peak says little.)
        assert facts["grown"] < GROWTH_LIMIT, facts
    with np.load(out) as z:
        return facts, z["whole"], z["window"], z["block"]


def check_consistent(facts, whole, window, block, res):
    """The window is the cut of the whole render, the first block is the
    whole graph (the second is empty), and the summary counts what a render
    does."""
    assert facts["w0"] == 100.0 and len(window) == 5
    assert np.array_equal(window, whole[int(round((100.0 - facts["t0"]) / res)):][:5])
    assert facts["blocks"][0] == "EnvSum" and facts["block_terms"][0] == 2, facts
    assert facts["b0"] == facts["t0"] and np.array_equal(block, whole)
    assert facts["summary"]["samples"] == len(whole)
    assert facts["summary"]["terms"] == 2 and facts["summary"]["pulses"] == 1
    assert facts["summary"]["cache_entries"] == facts["cache_entries"]


def test_tiny_shift_doubling(tmp_path):
    data = tiny_shift_doubling()
    assert len(data) == 803
    facts, whole, window, block = run_in_child(data, 1.0, 1e4, tmp_path)
    assert facts["t0"] == 0.0 and len(whole) == 10_002
    # every path places the Rect on the same quantum: 2**18 Rects added exactly
    _, one = wm.decode_envelope(wm.Rect(0.0, 1e4, 1.0), wm.WaveCache(1.0))
    assert np.array_equal(whole, one * np.float32(2.0 ** 18))
    inside = one != 0
    assert inside.sum() >= 10_000 and np.all(whole[inside] == 2.0 ** 18)
    check_consistent(facts, whole, window, block, 1.0)
    assert facts["summary"]["nodes"] == 55


@pytest.fixture(scope="module")
def mix_reference():
    """Reference renders of the mix files by (length, step): 1e4 steps at a
    step of 1, and 1e5 steps at a step of 10 (at a step of 1 the time
    functions, which walk every path, take half a minute). No shift lies
    above any mix, so `dynamical` cannot change a sample (checked on files of
    8 levels): one reference serves both flags. The sanitized pass, where
    the path-by-path walk takes minutes, checks the renders against each
    other only (the normal pass compares them with the reference)."""
    if SANITIZED:
        return None
    out = {}
    for length, res in ((1e4, 1.0), (1e5, 10.0)):
        true = ref.decode(mix_doubling(8, length, True), res)
        false = ref.decode(mix_doubling(8, length, False), res)
        assert true[0] == false[0] and true[1].tobytes() == false[1].tobytes()
        out[length, res] = ref.decode(mix_doubling(length=length), res)
    return out


@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_doubling(dynamical, tmp_path, mix_reference):
    data = mix_doubling(dynamical=dynamical)
    assert len(data) == 858
    facts, whole, window, block = run_in_child(data, 1.0, 1e4, tmp_path)
    assert facts["t0"] == 0.0 and len(whole) == 10_002 and whole.dtype == np.complex64
    if mix_reference is not None:
        t_ref, expected = mix_reference[1e4, 1.0]
        assert facts["t0"] == t_ref and whole.tobytes() == expected.tobytes()
    assert np.abs(whole[:10_000]).min() > 2.0 ** 15 * 0.99
    check_consistent(facts, whole, window, block, 1.0)
    assert facts["summary"]["nodes"] == 77


@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_doubling_of_long_pulses(dynamical, tmp_path, mix_reference):
    data = mix_doubling(length=1e5, dynamical=dynamical)
    assert len(data) == 858
    facts, whole, window, block = run_in_child(data, 1.0, 1e5, tmp_path)
    assert facts["t0"] == 0.0 and len(whole) == 100_002
    check_consistent(facts, whole, window, block, 1.0)
    assert np.abs(whole[:100_000]).min() > 2.0 ** 15 * 0.99
    # the samples against the reference, at a step of 10
    facts10, whole10, _, _ = run_in_child(data, 10.0, 1e5, tmp_path)
    if mix_reference is not None:
        t_ref, expected = mix_reference[1e5, 10.0]
        assert facts10["t0"] == t_ref and whole10.tobytes() == expected.tobytes()


def plain_doubling(levels):
    s = rect(0.0, 40.0, 1.0)
    for _ in range(levels):
        s = env_sum(s, s)
    return write_tree(s)


OPERATORS = {
    "real product": lambda e: e * 0.5,
    "complex product": lambda e: e * (0.5 + 0.25j),
    "shift": lambda e: e >> 3.0,
    "mix": lambda e: wm.mix(e, 0.01, 0.3, True),
    "static mix": lambda e: wm.mix(e, 0.01, 0.3, False),
}


@pytest.mark.parametrize("op", OPERATORS.values(), ids=OPERATORS.keys())
def test_operators_keep_shared_sums_shared(op):
    """A product, shift or mix of a file whose sums are shared level after
    level shares them too: 14 levels of 2**14 paths stay a few hundred bytes
    (distributed per path, the result had 2**19 sums), read back, and render
    as the operator applied to the operand's samples."""
    env = wm.deserialization(plain_doubling(14))
    out = op(env)
    data = wm.serialization(out)
    assert len(data) < 4 * len(wm.serialization(env)) + 400
    again = wm.deserialization(data)
    _, samples = wm.decode_envelope(out, wm.WaveCache(1.0))
    _, reread = wm.decode_envelope(again, wm.WaveCache(1.0))
    assert samples.tobytes() == reread.tobytes()
    # the same operator on 6 levels, checked against the reference's walk
    small = op(wm.deserialization(plain_doubling(6)))
    t_ref, expected = ref.decode(wm.serialization(small), 1.0)
    t0, got = wm.decode_envelope(small, wm.WaveCache(1.0))
    assert t0 == t_ref and got.tobytes() == expected.tobytes()


def test_mix_of_a_sum_shared_below_a_run_reads_back():
    """mix() of a sum of two shifted copies of a sum of two shifted copies of
    a Rect: the bytes once named the EnvMix as its own factor."""
    r = wm.Rect(0.0, 4.0, 1.0)
    inner = (r >> 1.0) + (r >> 2.0)
    outer = (inner >> 1.0) + (inner >> 5.0)
    m = wm.mix(outer, 0.05, 0.1, True)
    again = pickle.loads(pickle.dumps(m))
    wc = wm.WaveCache(1.0)
    a, b = wm.decode_envelope(m, wc), wm.decode_envelope(again, wc)
    assert a[0] == b[0] and a[1].tobytes() == b[1].tobytes()
