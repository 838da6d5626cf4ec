"""wavemint_awg refuses bad channels before anything renders: every refusal
with its message, the audit's term numbering over sums, runs and shared
graphs, and the values it lets through."""
import math

import numpy as np
import pytest

import _wavemint_companion as native
import wavemint as wm
import wavemint_awg as wa
from wavemint_inspect import LAYOUTS, Record, read_tree, write_tree

GRID = wa.Grid(2.4e9, "ns", grid_unit="sample")
NS = wa.Grid(2e9, "ns")
NAN, INF = float("nan"), float("inf")
P = wm.Gaussian(20.0, 4.0, 0.5)


def refusal(env, grid=GRID, **kwargs):
    """The exception render_channels raises for one channel 'drive'."""
    with pytest.raises((TypeError, ValueError)) as e:
        wa.render_channels({"idle": wm.align(P, []), "drive": env}, grid, 0.0, 100.0, **kwargs)
    return type(e.value), str(e.value)


HEAD = "channel 'drive', term 0: "
ALIAS = ("is at or beyond the Nyquist frequency 0.5 cycles per sample (1.2 GHz at 2.4 GS/s), so "
         "it would alias.")
RETRY = " Pass allow_aliasing=True to render it anyway."


@pytest.mark.parametrize("env, error, message", [
    # A channel that is not an envelope.
    (np.zeros(3), TypeError, "channel 'drive' is not a wavemint envelope but a numpy.ndarray "
     "(samples become an envelope with wavemint.Custom(start, dt, samples))"),
    ([0.0, 1.0], TypeError, "channel 'drive' is not a wavemint envelope but a list (samples "
     "become an envelope with wavemint.Custom(start, dt, samples))"),
    (None, TypeError, "channel 'drive' is not a wavemint envelope but a NoneType"),
    (wm.Gaussian.__new__(wm.Gaussian), TypeError,
     "channel 'drive' is an uninitialised Gaussian, not a wavemint envelope"),
    # NaN or infinite amplitudes, phases, frequencies and times.
    (wm.align(P, [0.0, 20.0], [1.0, NAN]), ValueError,
     "channel 'drive', term 1: the factor of RealEnvProd is nan; amplitudes must be finite "
     "numbers"),
    (wm.align(P, np.array([0.0, 20.0]), np.array([1, complex(INF, 1)], np.complex64)),
     ValueError, "channel 'drive', term 1: the factor of COMPLEXEnvProd is (inf+1j); "
     "amplitudes must be finite numbers"),
    (P * NAN, ValueError, HEAD + "the factor of RealEnvProd is nan; amplitudes must be finite "
     "numbers"),
    (wm.Gaussian(20.0, 4.0, INF), ValueError, HEAD + "amp of Gaussian is inf; amplitudes must "
     "be finite numbers"),
    (wm.mix(P, NAN, 0.0, True), ValueError, HEAD + "df of the mix (MixExp) is nan; "
     "frequencies must be finite numbers"),
    (wm.mix(P, 0.01, INF, False), ValueError, HEAD + "phase of the mix (MixExp) is inf; "
     "phases must be finite numbers"),
    (wm.GaussianDRAG(20.0, 4.0, 1.0, 0.1, 0.0, NAN), ValueError, HEAD + "phase of "
     "GaussianDRAG is nan; phases must be finite numbers"),
    (wm.GaussianDRAG(20.0, 4.0, 1.0, NAN, 0.0, 0.0), ValueError, HEAD + "coef of "
     "GaussianDRAG is nan; DRAG coefficients must be finite numbers"),
    (wm.Gaussian(NAN, 4.0, 1.0), ValueError, HEAD + "t0 of Gaussian is nan; times must be "
     "finite numbers"),
    (P >> NAN, ValueError, HEAD + "the shift of EnvShift is nan; times must be finite numbers"),
    (wm.align(P, [0.0, NAN]), ValueError, "channel 'drive', term 1: the shift of EnvShift is "
     "nan; times must be finite numbers"),
    (wm.Custom(0.0, 1.0, np.array([0.0, NAN, 1.0])), ValueError, HEAD + "sample 1 of its "
     "Custom is nan; samples must be finite numbers"),
    # Widths and lengths that are not positive, or below one quantum.
    (wm.Gaussian(0.0, 0.0, 1.0), ValueError, HEAD + "w of Gaussian is 0 samples; widths must "
     "be positive (a width of 0 renders NaN samples)"),
    (wm.GaussianDRAG(0.0, -2.0, 1.0, 0.1, 0.0, 0.0), ValueError, HEAD + "w of GaussianDRAG is "
     "-2 samples; widths must be positive (a negative width gives the pulse a negative "
     "duration)"),
    (wm.Rect(0.0, -5.0, 1.0), ValueError, HEAD + "tlen of Rect is -5 samples; lengths must be "
     "positive (a negative length renders nothing)"),
    (wm.Triangle(0.0, 0.0, 1.0, False), ValueError, HEAD + "tlen of Triangle is 0 samples; "
     "lengths must be positive (a length of 0 renders no pulse)"),
    (wm.Flattop(0.0, 10.0, 0.0, 2.0, 1.0), ValueError, HEAD + "w_left of Flattop is 0 samples; "
     "widths must be positive (a sharp edge renders a NaN sample where a sample falls on it; "
     "wavemint.Rect has sharp edges)"),
    (wm.RippleRect(0.0, 10.0, 1.0, -1.0, 0.0, 0.0, 0.0, 0.0), ValueError, HEAD + "w of "
     "RippleRect is -1 samples; widths must be positive (a negative width gives the pulse a "
     "negative duration)"),
    (wm.PowerSineCosine(0.0, 0.0, 1.0, 1, 0, 1.0, 0.0), ValueError, HEAD + "tlen of "
     "PowerSineCosine is 0 samples; lengths must be positive (a length of 0 renders no "
     "pulse)"),
    (wm.Gaussian(0.0, 2e-8, 1.0), ValueError, HEAD + "w of Gaussian is 2e-08 samples, less than "
     "one quantum (1e-05 samples): wavemint would count it as 0. Is it given in another unit? "
     "Convert widths and lengths with grid.duration()."),
    # Frequencies at or beyond Nyquist, and plainly in the wrong unit.
    (wm.mix(P, 0.6, 0.0, True), ValueError, HEAD + "the carrier frequency 0.6 cycles per sample "
     "(df 0.6 of its mix) " + ALIAS + RETRY),
    (wm.mix(P, -0.5, 0.0, True), ValueError, HEAD + "the carrier frequency -0.5 cycles per "
     "sample (df -0.5 of its mix) " + ALIAS + RETRY),
    (wm.GaussianDRAG(20.0, 4.0, 1.0, 0.1, 0.55, 0.0), ValueError, HEAD + "the carrier "
     "frequency 0.55 cycles per sample (df 0.55 of GaussianDRAG) " + ALIAS + RETRY),
    (wm.mix(wm.GaussianDRAG(20.0, 4.0, 1.0, 0.1, 0.3, 0.0), 0.3, 0.0, True), ValueError,
     HEAD + "the carrier frequency 0.6 cycles per sample (the mixes above it and df 0.3 of "
     "GaussianDRAG add up) " + ALIAS + RETRY),
    (wm.mix(P, GRID.frequency(2.5), 0.0, True), ValueError, HEAD + "the carrier frequency "
     "1.04167 cycles per sample (df 1.04167 of its mix) " + ALIAS + RETRY),
    (wm.mix(P, 4.2e7, 0.0, True), ValueError, HEAD + "the carrier frequency 4.2e+07 cycles per "
     "sample (df 4.2e+07 of its mix) " + ALIAS + " It looks like a frequency in Hz: 4.2e7 Hz "
     "is 0.042 cycles per ns; give it as grid.frequency(0.042)." + RETRY),
    (wm.mix(P, 100.0, 0.0, True), ValueError, HEAD + "the carrier frequency 100 cycles per "
     "sample (df 100 of its mix) " + ALIAS + " It looks like a frequency in MHz: 100 MHz is "
     "0.1 cycles per ns; give it as grid.frequency(0.1)." + RETRY),
    # Times beyond the grid's reach.
    (wm.align(P, [0.0, 1e300]), ValueError, "channel 'drive', term 1: it reaches 1e+300 "
     "samples, beyond the times wavemint can place on a grid (|t| below 9.22e+13 samples). "
     "Is the time given in the right unit?"),
    (wm.Rect(-2e14, 10.0, 1.0), ValueError, HEAD + "it reaches -2e+14 samples, beyond the "
     "times wavemint can place on a grid (|t| below 9.22e+13 samples). Is the time given in "
     "the right unit?"),
    # A Custom of one sample per grid step between grid points.
    (wm.align(wm.Custom(0.0, 1.0, np.ones(4)), [0.0, 0.5]), ValueError,
     "channel 'drive', term 1: a Custom with one sample per grid step (dt = 1) starts at 0.5 "
     "samples, between grid points: its samples would be interpolated. Place it on a grid "
     "point, or build the pulse for that time (the pulse builders of wavemint_awg sample it "
     "at its own phase)"),
], ids=lambda v: None)
def test_every_refusal_names_the_channel_term_and_value(env, error, message):
    assert refusal(env) == (error, message)


def test_a_value_in_hz_on_a_nanosecond_grid_is_named_as_such():
    # 2 GS/s in ns: the grid's unit is the ns, its band 1 GHz (0.5 cycles per 0.5 ns).
    assert refusal(wm.mix(P, 5e7, 0.0, True), NS) == (ValueError, (
        HEAD + "the carrier frequency 5e+07 cycles per ns (df 5e+07 of its mix) is at or beyond "
        "the Nyquist frequency 1 cycles per ns (1 GHz at 2 GS/s), so it would alias. It looks "
        "like a frequency in Hz: 5e7 Hz is 0.05 cycles per ns; give it as "
        "grid.frequency(0.05)." + RETRY))


@pytest.mark.parametrize("env", [
    wm.mix(P, 0.6, 0.0, True),
    wm.mix(P, 4.2e7, 0.0, True),
    wm.GaussianDRAG(20.0, 4.0, 1.0, 0.1, 0.55, 0.0),
])
def test_aliasing_renders_when_asked_for_as_the_module_renders_it(env):
    _, waves = wa.render_channels({"drive": env}, GRID, 0.0, 100.0, allow_aliasing=True)
    _, whole = wm.decode_envelope(env, GRID.cache, 0.0, 240.0)
    assert waves["drive"].tobytes() == whole.tobytes()


@pytest.mark.parametrize("env", [
    wm.RippleRect(0.0, 10.0, 1.0, 0.0, 0.1, 0.0, 0.0, 0.0),     # sharp edges, finite samples
    wm.mix(P, 0.4999, 0.3, True),                                 # just inside the band
    wm.mix(wm.mix(P, 0.4, 0.0, True), -0.4, 0.0, True),           # carriers that cancel
    wm.GaussianDRAG(20.0, 4.0, -1.0, -0.5, -0.3, -3.0),          # negative values are values
    wm.align(wm.Custom(0.0, 0.5, np.ones(4)), [0.25]),           # not one sample per step
    wm.align(wm.Custom(0.0, 1.0, np.ones(4)), [0.0, 3.0, -2.0]),  # on the grid, either side of 0
    wm.align(P, []),
])
def test_sound_values_pass(env):
    wa.render_channels({"drive": env}, GRID, 0.0, 100.0)


def test_render_window_audits_its_envelope_by_its_cache():
    with pytest.raises(ValueError, match=r"^channel 'env', term 0: w of Gaussian is 0 "):
        wa.render_window(wm.Gaussian(0.0, 0.0, 1.0), GRID.cache, 0.0, 8)
    # Without a Grid the band is that of the cache's step, and no unit is guessed.
    with pytest.raises(ValueError) as e:
        wa.render_window(wm.mix(P, 4.2e7, 0.0, True), wm.WaveCache(0.5), 0.0, 8)
    assert str(e.value) == (
        "channel 'env', term 0: the carrier frequency 4.2e+07 cycles per time unit (df 4.2e+07 "
        "of its mix) is at or beyond the Nyquist frequency 1 cycles per time unit, so it would "
        "alias. Pass allow_aliasing=True to render it anyway.")
    wa.render_window(wm.mix(P, 0.6, 0.0, True), GRID.cache, 0.0, 8, allow_aliasing=True)


def test_nothing_renders_before_the_refusal():
    """A bad second channel leaves the cache as it was: the first channel was
    not rendered either."""
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    with pytest.raises(ValueError):
        wa.render_channels({"good": wm.Gaussian(10.0, 4.0, 1.0), "bad": P * NAN}, grid)
    assert repr(grid.cache).count("[") == 0


# ------------------------------------------------------------ term numbering


def test_faults_are_reported_at_their_first_term_in_order():
    good = wm.mix(wm.align(P, np.arange(5) * 30.0, np.ones(5, np.float32)), 0.01, 0.0, True)
    bad_amps = np.ones(4, np.float32)
    bad_amps[2] = np.nan
    seq = good + wm.align(P, np.arange(4) * 30.0, bad_amps) + wm.Rect(0.0, -1.0, 1.0)
    _, message = refusal(seq)
    assert message.startswith("channel 'drive', term 7: the factor of RealEnvProd is nan")
    # A shared node with a bad value is reported at the first term that reaches it.
    bad = wm.Gaussian(5.0, -1.0, 1.0)
    seq = wm.align(P, [0.0, 10.0]) + wm.align(bad, [0.0, 3.0, 9.0])
    assert refusal(seq)[1].startswith("channel 'drive', term 2: w of Gaussian is -1")
    # A fault inside a nested sum (written as bytes: the operators keep sums
    # flat) is reported at the top term that holds it.
    inner = wm.align(wm.Rect(0.0, 1.0, 1.0), [0.0, 2.0]) + wm.Rect(0.0, 0.0, 1.0)
    outer = Record("EnvSum", children=[read_tree(wm.serialization(P)),
                                       read_tree(wm.serialization(inner)),
                                       read_tree(wm.serialization(P))])
    assert refusal(wm.deserialization(write_tree(outer)))[1].startswith(
        "channel 'drive', term 1: tlen of Rect is 0")


def test_a_graph_of_deeply_shared_sums_is_audited_in_time_linear_in_its_nodes():
    """19 nested sums each holding the next twice: 2^19 paths through 20
    nodes. The audit finds the fault at the bottom without walking every
    path (a walk of the paths would take minutes)."""
    s = wm.Rect(0.0, -1.0, 1.0)
    for _ in range(19):
        s = wm.deserialization(wm.serialization(wm.align(s, [0.0, 1.0])))
    assert refusal(s)[1].startswith("channel 'drive', term 0: tlen of Rect is -1")


def test_the_audit_names_fields_by_their_constructor_names():
    """Every field the audit can name exists, under that index, in the
    module's own layout of the kind (the names in the messages are the
    constructor's parameter names)."""
    nan_fields = {
        0: wm.Gaussian(NAN, 1.0, 1.0), 1: wm.GaussianDRAG(0.0, 1.0, 1.0, 0.0, NAN, 0.0),
        2: wm.CosineDRAG(0.0, 1.0, 1.0, 0.0, 0.0, NAN), 3: wm.Triangle(0.0, 1.0, NAN, True),
        4: wm.Rect(0.0, NAN, 1.0), 5: wm.Flattop(0.0, 1.0, 1.0, NAN, 1.0),
        6: wm.RippleRect(0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, NAN),
        7: wm.PowerSineCosine(0.0, 1.0, 1.0, 1, 1, NAN, 0.0),
        8: wm.GaussianXPower(0.0, 1.0, NAN, 2),
    }
    for code, env in nan_fields.items():
        (fault, *_), = native.audit([env], 1.0, 100000, False, False)
        _, _, got_code, _, field, *_ = fault
        name = LAYOUTS[code].fields[field][0]
        assert got_code == code and math.isnan(getattr(_values(env), name)), (code, name)


def _values(env):
    """The constructor arguments of a shape, read back from its bytes."""
    from wavemint_inspect import read_records

    class Fields:
        pass

    out = Fields()
    for name, value in read_records(wm.serialization(env))[0].params.items():
        setattr(out, name, value)
    return out
