"""Builds graphs whose serialized bytes version 0.1.0 wrote into
tests/data/format/0.1.0/ (HERE below), with the other files of that version.

test_serialization.py imports the builders below and checks that the stored
bytes still read back into the same graphs and that the current module
writes them byte for byte; tests/test_format.py checks every stored file of
every version. The files are never rewritten: format/write_golden.py writes
the files of a newly released version into a directory of its own.
"""
import pathlib
import pickle

import numpy as np
import wavemint as wm
from wavemint_inspect import Record, write_records

HERE = pathlib.Path(__file__).parent / "format" / "0.1.0"


def mix_exp():
    return wm.deserialization(write_records([Record("MixExp", dict(
        start=-3.0, end=9.0, df=0.0625, phase=0.75, dynamical=False))]))


def worked_example():
    g = wm.Gaussian(0.0, 1.0, 1.0)
    return g + g


def every_class():
    t = np.linspace(0.0, 1.0, 64)
    window = np.sin(np.pi * t) ** 2
    chirp = (window * np.exp(1j * 2 * np.pi * (3 * t + 4 * t**2))).astype(np.complex64)
    shared = wm.Gaussian(40.0, 3.0, 0.75)
    env = (wm.Gaussian(0.0, 2.0, 1.0)
           + wm.GaussianDRAG(10.0, 2.5, 0.5, 0.3, 0.02, 0.1)
           + wm.CosineDRAG(20.0, 6.0, 0.6, -0.2, 0.01, 1.2)
           + wm.Triangle(30.0, 4.0, 0.9, True)
           + wm.Triangle(35.0, 4.0, 0.9, False)
           + wm.Rect(50.0, 5.0, -0.25)
           + wm.Flattop(60.0, 10.0, 1.0, 2.0, 0.8)
           + wm.RippleRect(80.0, 12.0, 0.7, 1.5, 0.05, -0.03, 0.02, 0.01)
           + wm.PowerSineCosine(100.0, 10.0, 1.0, 2, 3, 1.0, 0.05)
           + wm.GaussianXPower(120.0, 4.0, 0.4, 3)
           + wm.Custom(140.0, 0.25, chirp)
           + wm.Custom(160.0, 0.5, window.astype(np.float32))
           + (shared >> 2.5)
           + shared * 0.5
           + shared * (0.25 - 0.5j)
           + wm.mix(wm.Rect(170.0, 8.0, 1.0), 0.05, 0.4, True)
           + wm.mix(wm.Flattop(185.0, 6.0, 1.0, 1.0, 1.0) >> 1.0, 0.03, -0.2, False))
    return env


def aligned_sequence():
    pulse = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.25, 0.0, 0.0)
    shifts = np.arange(12) * 30.0
    amps = (np.linspace(0.2, 1.0, 12) * np.exp(1j * np.linspace(0.0, np.pi, 12))).astype(np.complex64)
    seq = wm.mix(wm.align(pulse, shifts, amps), 0.015, 0.3, False)
    seq += wm.align(wm.Flattop(0.0, 8.0, 1.0, 1.0, 1.0), shifts + 10.0, np.full(12, 0.5))
    return seq


# name -> builder of the graph stored as name.bin
GOLDEN = {
    "worked_example": worked_example,
    "every_class": every_class,
    "aligned_sequence": aligned_sequence,
}


def pickled_objects():
    """One object of each of the sixteen picklable classes, as stored in
    every_class.pickle."""
    g = wm.Gaussian(1.0, 2.0, 0.5)
    return [
        g,
        wm.GaussianDRAG(1.0, 2.0, 0.5, 0.1, 0.02, 0.3),
        wm.CosineDRAG(1.0, 6.0, 0.5, 0.1, 0.02, 0.3),
        wm.Triangle(0.0, 3.0, 1.0, False),
        wm.Rect(2.0, 3.0, 0.75),
        wm.Flattop(0.0, 5.0, 1.0, 2.0, 0.5),
        wm.RippleRect(0.0, 8.0, 0.5, 1.0, 0.1, 0.2, 0.3, 0.4),
        wm.PowerSineCosine(0.0, 4.0, 1.0, 1, 2, 0.5, 0.25),
        wm.GaussianXPower(0.0, 3.0, 1.0, 1),
        wm.Custom(0.0, 0.5, np.array([0.0, 1.0, 0.5], np.float32)),
        mix_exp(),
        wm.mix(g, 0.1, 0.2, True),
        g >> 1.5,
        g * 2.0,
        g * (1.0 - 1.0j),
        g + g * 3.0,
    ]
