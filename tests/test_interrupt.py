"""Ctrl-C during a long render: the render notices it between pieces of work
and stops with KeyboardInterrupt, on one thread or several; the module and
its caches stay usable."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# A render of some 10^12 samples added (minutes of work on any machine):
# 2 x 10^6 pulses of 5 x 10^5 samples, all at one place or spread. The child says when it starts to render;
# SIGINT follows, and the render must stop long before it could finish.
CHILD = textwrap.dedent("""
    import numpy as np
    import wavemint as wm

    pulses = wm.align(wm.Rect(0.0, 5e5, 1.0), np.zeros(SPREAD_COUNT) + SPREAD)
    wc = wm.WaveCache(1.0)
    print("rendering", flush=True)
    try:
        wm.decode_envelope(pulses, wc)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    t0, wave = wm.decode_envelope(wm.Rect(0.3, 4.0, 0.5), wc)
    print("then", t0, wave.tolist(), flush=True)
""")

# Long enough to wait for a render that stops at once, far shorter than
# one that runs to its end.
PATIENCE = 30.0


@pytest.mark.parametrize("threads, spread", [
    ("1", "0.0"),
    # Pulses spread over 4 x 10^6 samples: the output is added in ranges on
    # several threads.
    ("2", "np.arange(2 * 10**6) * 2.0"),
])
def test_ctrl_c_stops_a_long_render(threads, spread):
    code = CHILD.replace("SPREAD_COUNT", "2 * 10**6").replace("SPREAD", spread)
    env = dict(os.environ, WAVEMINT_NUM_THREADS=threads)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                             env=env)
    try:
        assert child.stdout.readline() == "rendering\n"
        # Into the render: planning 2 x 10^6 terms takes a fraction of a second.
        time.sleep(2.0)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=PATIENCE)
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    assert out.splitlines() == ["interrupted", "then 0.0 [0.0, 0.5, 0.5, 0.5, 0.5, 0.0]"]
