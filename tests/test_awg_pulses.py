"""Lab-standard pulses (wavemint_awg.gaussian, wavemint_awg.drag): each
framework's convention against its formula written out here in NumPy at its
own sample points, to float32 rounding; the Custom they make renders those
samples, at any time a whole number of samples away; back-to-back gates
against a NumPy reference to one int16 code."""
import math

import numpy as np
import pytest

import wavemint as wm
import wavemint_awg as wa

SAMPLE = wa.Grid(2.4e9, "ns", grid_unit="sample")   # 20 ns = 48 samples
NS = wa.Grid(2e9, "ns")                             # 20 ns = 40 samples of 0.5 ns


def samples(custom):
    """The data of a Custom, read back from its bytes."""
    from wavemint_inspect import read_records

    return np.array(read_records(wm.serialization(custom))[0].params["samples"])


def close(got, want):
    """Equal to float32 rounding of values of order one."""
    np.testing.assert_allclose(got, want, rtol=0, atol=3e-7 * max(1.0, np.abs(want).max()))


# The frameworks' formulas, from their documented definitions. t: the
# pulse's own sample times (ns) from its start; n samples of dt ns.

def quantify_drag(t, duration, G_amp, D_amp, nr_sigma=None, sigma=None,
                  subtract_offset="average"):
    """quantify-scheduler's waveforms.drag: mu = t[0] + duration / 2,
    sigma = duration / (2 nr_sigma) unless given; the Gaussian G_amp g and
    its derivative term -D_amp (t - mu) / sigma g (g of unit amplitude);
    subtract_offset "average" removes the mean of the first and last
    samples from each, "first" the first sample."""
    mu = t[0] + duration / 2
    if sigma is None:
        sigma = duration / (2 * nr_sigma)
    g = np.exp(-0.5 * (t - mu) ** 2 / sigma**2)
    gauss, deriv = G_amp * g, -D_amp * (t - mu) / sigma * g
    if subtract_offset == "average":
        gauss = gauss - (gauss[0] + gauss[-1]) / 2
        deriv = deriv - (deriv[0] + deriv[-1]) / 2
    elif subtract_offset == "first":
        gauss, deriv = gauss - gauss[0], deriv - deriv[0]
    return gauss + 1j * deriv


def qibolab_drag(n, amplitude, rel_sigma, beta, sampling_rate_ghz):
    """qibolab's Drag(rel_sigma, beta) (0.1): on sample indices x, the
    Gaussian centred on (n - 1) / 2 with sigma = n / rel_sigma, and the
    quadrature beta * (-(x - mu) / sigma**2) * I * sampling_rate (a
    derivative per ns, beta in ns)."""
    x = np.arange(n)
    mu, sigma = (n - 1) / 2, n / rel_sigma
    i = amplitude * np.exp(-0.5 * (x - mu) ** 2 / sigma**2)
    return i + 1j * beta * (-(x - mu) / sigma**2) * i * sampling_rate_ghz


def laboneq_drag(n, amplitude, sigma=1 / 3, beta=0.2):
    """LabOne Q's pulse_library.drag: x from -1 to 1 (endpoint excluded)
    over the length, g = exp(-x^2 / 2 sigma^2), g + i beta dg/dx."""
    x = np.linspace(-1, 1, n, endpoint=False)
    g = np.exp(-(x**2) / (2 * sigma**2))
    return amplitude * (g + 1j * beta * (-x / sigma**2) * g)


def laboneq_gaussian(n, amplitude, sigma=1 / 3, zero_boundaries=False):
    """LabOne Q's pulse_library.gaussian (order 2); zero_boundaries lifts it
    by its value one step before the first sample and rescales."""
    x = np.linspace(-1, 1, n, endpoint=False)
    g = np.exp(-(x**2) / (2 * sigma**2))
    if zero_boundaries:
        before = x[0] - (x[1] - x[0])
        edge = np.exp(-(before**2) / (2 * sigma**2))
        g = (g - edge) / (1 - edge)
    return amplitude * g


def qiskit_drag(duration, amp, sigma, beta, angle=0.0):
    """Qiskit's pulse.library.Drag (lifted): on x = 0 .. duration - 1,
    f'(x) = exp(-(x - duration/2)^2 / 2 sigma^2), the lifted
    g(x) = A (f'(x) - f'(-1)) / (1 - f'(-1)), and
    g(x) (1 + i beta (-(x - duration/2) / sigma^2)); A = amp exp(i angle)."""
    x = np.arange(duration)
    f = lambda u: np.exp(-0.5 * (u - duration / 2) ** 2 / sigma**2)  # noqa: E731
    g = amp * np.exp(1j * angle) * (f(x) - f(-1)) / (1 - f(-1))
    return g * (1 + 1j * beta * (-(x - duration / 2) / sigma**2))


def qiskit_gaussian(duration, amp, sigma):
    """Qiskit's pulse.library.Gaussian (lifted by its value at x = -1)."""
    x = np.arange(duration)
    f = lambda u: np.exp(-0.5 * (u - duration / 2) ** 2 / sigma**2)  # noqa: E731
    return amp * (f(x) - f(-1)) / (1 - f(-1))


T48 = np.arange(48) / 2.4   # the 20 ns pulse's own sample times at 2.4 GS/s


@pytest.mark.parametrize("name, built, reference", [
    # quantify at its documented defaults (nr_sigma = 4: sigma = duration / 8,
    # subtract_offset "average"), and a sigma of length / 4.
    ("quantify defaults", lambda: wa.drag(SAMPLE, 20.0, sigma_fraction=1 / 8, beta=0.3,
                                          convention="quantify", amp=0.8),
     lambda: quantify_drag(T48, 20.0, 0.8, 0.3, nr_sigma=4)),
    ("quantify sigma 5", lambda: wa.drag(SAMPLE, 20.0, sigma=5.0, beta=-0.4,
                                         convention="quantify", amp=0.5),
     lambda: quantify_drag(T48, 20.0, 0.5, -0.4, sigma=5.0)),
    ("quantify first", lambda: wa.drag(SAMPLE, 20.0, sigma=5.0, beta=0.2, convention="quantify",
                                       amp=0.5, offset="edge"),
     lambda: quantify_drag(T48, 20.0, 0.5, 0.2, sigma=5.0, subtract_offset="first")),
    ("quantify none", lambda: wa.drag(SAMPLE, 20.0, sigma=5.0, beta=0.2, convention="quantify",
                                      amp=0.5, offset="none"),
     lambda: quantify_drag(T48, 20.0, 0.5, 0.2, sigma=5.0, subtract_offset="none")),
    # qibolab: rel_sigma 4 (sigma = length / 4), beta in ns.
    ("qibolab", lambda: wa.drag(SAMPLE, 20.0, sigma_fraction=1 / 4, beta=0.7,
                                convention="qibolab", amp=0.6),
     lambda: qibolab_drag(48, 0.6, 4, 0.7, 2.4)),
    # LabOne Q at its defaults: sigma 1/3 and beta 0.2, relative to half the length.
    ("laboneq defaults", lambda: wa.drag(SAMPLE, 20.0, sigma_fraction=1 / 6, beta=0.2,
                                         convention="laboneq", amp=0.9),
     lambda: laboneq_drag(48, 0.9)),
    ("laboneq sigma 1/4", lambda: wa.drag(NS, 20.0, sigma_fraction=1 / 8, beta=-0.1,
                                          convention="laboneq", amp=0.9),
     lambda: laboneq_drag(40, 0.9, sigma=1 / 4, beta=-0.1)),
    # Qiskit: duration, sigma and beta in samples (dt), lifted.
    ("qiskit", lambda: wa.drag(SAMPLE, 20.0, sigma=12 / 2.4, beta=1.5, convention="qiskit",
                               amp=0.7),
     lambda: qiskit_drag(48, 0.7, 12.0, 1.5)),
    ("qiskit on a 0.5 ns grid", lambda: wa.drag(NS, 20.0, sigma=4.0, beta=-2.0,
                                                convention="qiskit", amp=0.7),
     lambda: qiskit_drag(40, 0.7, 8.0, -2.0)),
    # Gaussians: quantify-style offsets, Qiskit's and LabOne Q's lifting.
    ("gaussian lift (qiskit)", lambda: wa.gaussian(SAMPLE, 20.0, sigma=5.0, amp=0.4,
                                                   offset="lift"),
     lambda: qiskit_gaussian(48, 0.4, 12.0)),
    ("gaussian zero_boundaries (laboneq)",
     lambda: wa.gaussian(NS, 20.0, sigma_fraction=1 / 6, amp=1.0, offset="lift"),
     lambda: laboneq_gaussian(40, 1.0, zero_boundaries=True)),
    ("gaussian laboneq", lambda: wa.gaussian(NS, 20.0, sigma_fraction=1 / 6),
     lambda: laboneq_gaussian(40, 1.0)),
    ("gaussian average", lambda: wa.gaussian(SAMPLE, 20.0, sigma=5.0, amp=0.5, offset="average"),
     lambda: quantify_drag(T48, 20.0, 0.5, 0.0, sigma=5.0).real),
    ("gaussian qibolab", lambda: wa.gaussian(SAMPLE, 20.0, sigma_fraction=1 / 4, amp=0.6,
                                             center="samples"),
     lambda: qibolab_drag(48, 0.6, 4, 0.0, 2.4).real),
])
def test_each_convention_is_its_frameworks_formula(name, built, reference):
    custom = built()
    want = reference()
    got = samples(custom)
    assert got.dtype == (np.complex64 if np.iscomplexobj(want) else np.float32)
    assert custom.start() == 0.0 and len(got) == len(want)
    close(got, want)


def test_the_wavemint_convention_is_the_cut_gaussiandrag():
    """beta in the wavemint convention is GaussianDRAG's coef: the cut pulse
    equals the module's GaussianDRAG on the pulse's own window (to float32
    rounding: one is sampled in float64 by NumPy-side arithmetic, the other
    by the module), and quantify's D_amp converts as coef = D_amp sigma / G_amp."""
    sigma, coef = 5.0, 0.9
    w = sigma * math.sqrt(8 * math.log(2))
    cut = samples(wa.drag(SAMPLE, 20.0, sigma=sigma, beta=coef, convention="wavemint", amp=0.7))
    whole = wm.GaussianDRAG(SAMPLE.to_grid(10.0), SAMPLE.duration(w), 0.7, SAMPLE.to_grid(coef),
                            0.0, 0.0)
    _, z = wm.decode_envelope(whole, SAMPLE.cache, 0.0, 48.0)
    close(cut, z)
    d_amp, g_amp = 0.4, 0.7
    quantify = samples(wa.drag(SAMPLE, 20.0, sigma=sigma, beta=d_amp, convention="quantify",
                               amp=g_amp, offset="none"))
    same = samples(wa.drag(SAMPLE, 20.0, sigma=sigma, beta=d_amp * sigma / g_amp,
                           convention="wavemint", amp=g_amp))
    close(quantify, same)


def test_a_recurring_gate_is_one_cache_entry_and_renders_its_samples():
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    gate = wa.drag(grid, 20.0, sigma_fraction=0.25, beta=0.3, convention="quantify")
    train = wm.align(gate, np.array([0.0, 48.0, 96.0, 500.0]),
                     np.array([1.0, -1.0j, 0.5, 0.5j], np.complex64))
    start, wave = wm.decode_envelope(train, grid.cache)
    assert start == 0.0 and repr(grid.cache).count("[") == 1
    data = samples(gate)
    assert wave[:48].tobytes() == data.tobytes()
    assert np.array_equal(wave[500:548], data * np.complex64(0.5j))


def test_a_pulse_between_grid_points_is_sampled_at_its_own_phase():
    """Started 0.3 samples after a grid point, the pulse is evaluated at the
    grid points in its span, at their own times: no interpolation, its
    offsets still those of its own samples."""
    grid = SAMPLE
    start = 0.3 / 2.4           # ns
    gate = wa.drag(grid, 20.0, sigma=5.0, beta=0.3, convention="quantify", start=start)
    assert gate.start() == 1.0  # the first grid point after the start
    t = np.arange(1, 49) / 2.4 - start
    g = np.exp(-0.5 * (t - 10.0) ** 2 / 25.0)
    own = quantify_drag(T48, 20.0, 1.0, 0.3, sigma=5.0)
    first = quantify_drag(np.array([0.0, 47 / 2.4]), 20.0, 1.0, 0.3, sigma=5.0, subtract_offset="none")
    offset = (first[0] + first[1]) / 2
    want = g - offset.real + 1j * (-0.3 * (t - 10.0) / 5.0 * g - offset.imag)
    close(samples(gate), want)
    assert not np.allclose(samples(gate), own, atol=1e-3)
    # Placed off the grid instead, the Custom would be interpolated: refused.
    with pytest.raises(ValueError, match="between grid points: its samples would be interpolated"):
        wa.render_channels({"q": wm.align(gate, [0.5])}, grid, 0.0, 30.0)


def test_back_to_back_gates_reproduce_a_truncated_numpy_reference_to_one_code():
    """500 gates of 20 ns back to back (the RB-like sequence): int16 I and Q
    within one code of NumPy's cut pulses placed gate by gate."""
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    gate = wa.drag(grid, 20.0, sigma_fraction=0.25, beta=0.3, convention="quantify")
    rng = np.random.default_rng(5)
    table = np.array([0.9, 0.9j, 0.45, 0.45j, -0.45, -0.45j], np.complex64)
    picks = rng.integers(0, 6, 500)
    seq = wm.align(gate, np.arange(500) * 48.0, table[picks])
    _, waves = wa.render_channels({"q": seq}, grid, 0.0, 500 * 20.0, iq=True)
    pulse = quantify_drag(T48, 20.0, 1.0, 0.3, nr_sigma=2)
    ref = np.concatenate([table[k] * pulse for k in picks])
    for part, codes in (("real", waves["q_I"]), ("imag", waves["q_Q"])):
        want = np.rint(getattr(ref, part) * 32767).astype(int)
        assert np.abs(wa.to_int(codes).astype(int) - want).max() <= 1
    # Without the cut (GaussianDRAG over +-3 FWHM), neighbours add their tails.
    w = 5.0 * math.sqrt(8 * math.log(2))
    whole = wm.GaussianDRAG(grid.to_grid(10.0), grid.duration(w), 1.0, grid.to_grid(0.3 * 5.0),
                            0.0, 0.0)
    _, uncut = wa.render_channels({"q": wm.align(whole, np.arange(500) * 48.0, table[picks])},
                                  grid, 0.0, 500 * 20.0, iq=True)
    assert np.abs(wa.to_int(uncut["q_I"]).astype(int)
                  - np.rint(ref.real * 32767).astype(int)).max() > 1000


@pytest.mark.parametrize("call, message", [
    (lambda: wa.drag(SAMPLE, 20.1, sigma=5.0, beta=0.1, convention="quantify"),
     "length 20.1 ns must be a positive whole number of samples (of 0.416666666667 ns); it is "
     "48.24 samples"),
    (lambda: wa.gaussian(SAMPLE, 0.0, sigma=5.0),
     "length 0 ns must be a positive whole number of samples (of 0.416666666667 ns); it is 0 "
     "samples"),
    (lambda: wa.gaussian(SAMPLE, 20.0),
     "give the width as sigma (a time) or as sigma_fraction (of the length), one of them"),
    (lambda: wa.gaussian(SAMPLE, 20.0, sigma=5.0, sigma_fraction=0.25),
     "give the width as sigma (a time) or as sigma_fraction (of the length), one of them"),
    (lambda: wa.gaussian(SAMPLE, 20.0, sigma=-1.0), "sigma must be a positive, finite number, "
     "not -1.0"),
    (lambda: wa.gaussian(SAMPLE, 20.0, sigma_fraction=math.nan),
     "sigma_fraction must be a positive, finite number, not nan"),
    (lambda: wa.gaussian(SAMPLE, 20.0, sigma=5.0, offset="mean"),
     "offset must be one of 'none', 'average', 'edge', 'lift', not 'mean'"),
    (lambda: wa.drag(SAMPLE, 20.0, sigma=5.0, beta=0.1, convention="quantify", offset="mean"),
     "offset must be one of 'none', 'average', 'edge', 'lift', not 'mean'"),
    (lambda: wa.drag(SAMPLE, 20.0, sigma=5.0, beta=0.1, convention="zurich"),
     "convention must be one of 'wavemint', 'quantify', 'qibolab', 'laboneq', 'qiskit', not "
     "'zurich'"),
    (lambda: wa.gaussian(SAMPLE, 20.0, sigma=5.0, start=math.inf),
     "start must be a finite time, not inf"),
])
def test_pulse_builders_refuse(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message
