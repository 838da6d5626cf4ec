"""A lab's day through wavemint_awg, against the straightforward NumPy port
of each task, timed in the same run (interleaved rounds; best of each).

Rabi sweep   50 amplitudes of a 20 ns DRAG pulse (cut to 20 ns, sigma 5 ns,
             wavemint_awg.drag), then a 1 us rectangular readout at a 100 MHz
             IF, on a 1,140 ns window at 2.4 GS/s: four int16 channels (drive
             I/Q, readout I/Q) of shape (50, 2736).
               sweep  wavemint_awg.sweep(..., iq=True, codes=True, waves=False)
               loop   a Python loop over the points: render_channels(iq=True)
                      and to_int of each output into the rows
               numpy  the pulse and the readout computed once, the drive
                      scaled per point into a (50, 2736) array, each of the
                      four float arrays converted with np.rint(x * 32767)
                      .astype(np.int16)
RB-like      500 gates back to back (20 ns DRAG, 48 samples each), per gate
             an amplitude and phase from a 6-entry Clifford-like table,
             exported as int16 I/Q:
               wavemint  align with complex amplitudes, render_channels(iq)
                         and to_int
               numpy     the pulse computed once, scaled gate by gate by its
                         table entry into its slot, then np.rint(...).astype
Export       render_channels(iq=True) plus to_int of the four outputs, against
             decode_envelope of the same two complex channels (a mixed DRAG
             train and a mixed readout), at 10^4, 10^5 and 10^6 samples; and
             to_int of one float32 channel against np.rint(x * 32767)
             .astype(np.int16).

Run standalone: .venv/bin/python bench/bench_lab.py (the machine's load
matters: read the ratios).
"""
import math

import numpy as np

import wavemint as wm
import wavemint_awg as wa
from timing import paired

GRID = wa.Grid(2.4e9, "ns", grid_unit="sample")
RATE = 2.4  # samples per ns
LENGTH, SIGMA, BETA = 20.0, 5.0, 0.4         # ns: the DRAG pulse (beta: wavemint's coef)
POINTS, WINDOW = 50, 1140.0                  # the sweep: points and window (ns)
RO_START, RO_LENGTH, RO_AMP, RO_IF = 40.0, 1000.0, 0.5, 0.1  # readout (ns, GHz)
FULL = 32767


def drag_samples(amp=1.0):
    """The DRAG pulse at its own samples, with NumPy (complex128)."""
    t = np.arange(round(LENGTH * RATE)) / RATE
    u = t - LENGTH / 2
    g = np.exp(-(u**2) / (2 * SIGMA**2))
    return amp * (g - 1j * BETA * u / SIGMA**2 * g)


# ------------------------------------------------------------ Rabi sweep

def rabi_setup():
    pulse = wa.drag(GRID, LENGTH, sigma=SIGMA, beta=BETA, convention="wavemint")
    readout = wm.mix(wm.Rect(GRID.to_grid(RO_START), GRID.duration(RO_LENGTH), RO_AMP),
                     GRID.frequency(RO_IF), 0.0, True)

    def point(amp):
        return {"drive": pulse * amp, "readout": readout}
    return point, np.linspace(-1.0, 1.0, POINTS)


def rabi_sweep(point, amps):
    result = wa.sweep(point, {"amp": amps}, GRID, 0.0, WINDOW, iq=True, codes=True, waves=False)
    return result.codes


def rabi_loop(point, amps):
    n = round(WINDOW * RATE)
    out = {k: np.empty((len(amps), n), np.int16)
           for k in ("drive_I", "drive_Q", "readout_I", "readout_Q")}
    for i, amp in enumerate(amps):
        _, waves = wa.render_channels(point(amp), GRID, 0.0, WINDOW, iq=True)
        for k, w in waves.items():
            out[k][i] = wa.to_int(w)
    return out


def rabi_numpy(amps):
    n = round(WINDOW * RATE)
    t = np.arange(n) / RATE
    pulse = drag_samples()
    drive = np.zeros((len(amps), n), np.complex128)
    drive[:, :len(pulse)] = amps[:, None] * pulse
    inside = (t >= RO_START) & (t < RO_START + RO_LENGTH)
    ro = np.where(inside, RO_AMP, 0.0) * np.exp(-2j * np.pi * RO_IF * t)
    readout = np.broadcast_to(ro, (len(amps), n))
    return {k: np.rint(x * FULL).astype(np.int16)
            for k, x in (("drive_I", drive.real), ("drive_Q", drive.imag),
                         ("readout_I", readout.real), ("readout_Q", readout.imag))}


# ------------------------------------------------------------ RB-like sequence

GATES = 500
# (amplitude, phase) of X, Y, X/2, Y/2, -X/2, -Y/2
CLIFFORD = [(1.0, 0.0), (1.0, np.pi / 2), (0.5, 0.0), (0.5, np.pi / 2), (0.5, np.pi),
            (0.5, -np.pi / 2)]


def rb_gates():
    rng = np.random.default_rng(26)
    return rng.integers(0, len(CLIFFORD), GATES)


def rb_wavemint(pulse, gates):
    table = np.array([a * np.exp(1j * p) for a, p in CLIFFORD], np.complex64)
    times = GRID.to_grid(np.arange(GATES) * LENGTH)
    seq = wm.align(pulse, times, table[gates])
    _, waves = wa.render_channels({"drive": seq}, GRID, 0.0, GATES * LENGTH, iq=True)
    return {k: wa.to_int(w) for k, w in waves.items()}


def rb_numpy(gates):
    m = round(LENGTH * RATE)
    pulse = drag_samples()
    buf = np.zeros(GATES * m, np.complex128)
    for k, g in enumerate(gates):
        amp, phase = CLIFFORD[g]
        buf[k * m:(k + 1) * m] = amp * np.exp(1j * phase) * pulse
    return {"drive_I": np.rint(buf.real * FULL).astype(np.int16),
            "drive_Q": np.rint(buf.imag * FULL).astype(np.int16)}


# ------------------------------------------------------------ export step

def export_channels(n):
    rng = np.random.default_rng(7)
    pulses = n // 60
    drag = wm.GaussianDRAG(0.0, 10.0, 0.5, 2.0, 0.0, 0.0)
    amps = (0.8 * np.exp(1j * rng.uniform(0, 2 * np.pi, pulses))).astype(np.complex64)
    drive = wm.mix(wm.align(drag, 40.0 + 60.0 * np.arange(pulses), amps), 0.04, 0.0, True)
    readout = wm.mix(wm.Flattop(20.0, n - 60.0, 8.0, 8.0, 0.5), 0.0417, 0.3, True)
    return {"drive": drive, "readout": readout}


def main():
    point, amps = rabi_setup()
    gates = rb_gates()
    pulse = wa.drag(GRID, LENGTH, sigma=SIGMA, beta=BETA, convention="wavemint")

    # The same codes, checked before timing (to one code: the pulses are
    # rounded to float32 before their codes are taken).
    got, loop, ref = rabi_sweep(point, amps), rabi_loop(point, amps), rabi_numpy(amps)
    for k in ref:
        assert np.array_equal(got[k], loop[k]), k
        assert np.abs(got[k].astype(int) - ref[k]).max() <= 1, k
    rb, rb_ref = rb_wavemint(pulse, gates), rb_numpy(gates)
    for k in rb_ref:
        assert np.abs(rb[k].astype(int) - rb_ref[k]).max() <= 1, k

    sweep_t, loop_t, numpy_t = paired([lambda: rabi_sweep(point, amps),
                                       lambda: rabi_loop(point, amps),
                                       lambda: rabi_numpy(amps)], 15, 3)
    print(f"Rabi sweep, {POINTS} x {round(WINDOW * RATE)} samples, 4 int16 channels:")
    print(f"  sweep API   {sweep_t * 1e3:7.3f} ms   {numpy_t / sweep_t:5.2f}x faster than NumPy")
    print(f"  plain loop  {loop_t * 1e3:7.3f} ms   {numpy_t / loop_t:5.2f}x faster than NumPy")
    print(f"  NumPy port  {numpy_t * 1e3:7.3f} ms")

    wm_t, np_t = paired([lambda: rb_wavemint(pulse, gates), lambda: rb_numpy(gates)], 15, 3)
    print(f"RB-like sequence, {GATES} gates back to back, int16 I/Q:")
    print(f"  wavemint    {wm_t * 1e3:7.3f} ms   {np_t / wm_t:5.1f}x faster than NumPy")
    print(f"  NumPy port  {np_t * 1e3:7.3f} ms")

    print("Export: render_channels(iq=True) + to_int of 4 outputs, against decode_envelope "
          "of the 2 channels")
    for n in (10**4, 10**5, 10**6):
        chans = export_channels(n)
        cache, stop = GRID.cache, float(n) / RATE
        for env in chans.values():
            wm.decode_envelope(env, cache)

        def export():
            _, waves = wa.render_channels(chans, GRID, 0.0, stop, iq=True)
            return [wa.to_int(w) for w in waves.values()]

        def decode():
            return [wm.decode_envelope(env, cache) for env in chans.values()]

        rounds, number = (15, 20) if n < 10**6 else (9, 2)
        export_t, decode_t = paired([export, decode], rounds, number)
        print(f"  {n:>8} samples: export {export_t * 1e3:8.3f} ms, decode {decode_t * 1e3:8.3f} ms,"
              f" ratio {export_t / decode_t:4.2f}")
    print("to_int of one float32 channel against np.rint(x * 32767).astype(np.int16):")
    for n in (10**4, 10**5, 10**6):
        x = np.random.default_rng(1).uniform(-1, 1, n).astype(np.float32)
        rounds, number = (15, 50) if n < 10**6 else (9, 3)
        ours, theirs = paired([lambda: wa.to_int(x), lambda: np.rint(x * FULL).astype(np.int16)],
                              rounds, number)
        print(f"  {n:>8} samples: to_int {ours * 1e6:9.1f} us, NumPy {theirs * 1e6:9.1f} us,"
              f" ratio {ours / theirs:4.2f}")


if __name__ == "__main__":
    main()
