"""Array arguments at any address: every array a binding takes (align's shifts
and amplitudes, split's block edges, Custom's samples) may come from a buffer
at an odd offset, whose elements sit at misaligned addresses. Each is read as
the same values in an aligned copy would be; under the sanitized suite any
misaligned load or reference aborts the run."""
import numpy as np
import pytest

import wavemint as wm

PULSE = wm.GaussianDRAG(0.0, 4.0, 1.0, 0.2, 0.01, 0.3)
TRAIN = wm.Rect(0.0, 1.0, 1.0) + wm.Rect(2.0, 1.0, 0.5) + wm.Rect(5.0, 1.0, 2.0)
SHIFTS = [0.0, 1.0, 3.0, 7.0]
STARTS, ENDS = [-1.0, 1.5, 4.5], [1.5, 4.5, 9.0]

REAL = [np.float16, np.float32, np.float64, np.longdouble, np.int8, np.int16, np.int32,
        np.int64, np.uint8, np.uint16, np.uint32, np.uint64]
COMPLEX = [np.complex64, np.complex128, np.clongdouble]

# (argument, the call given that argument, its values, the dtypes it takes)
ARGUMENTS = [
    ("align dt", lambda a: wm.align(PULSE, a), SHIFTS, REAL),
    ("align dt with real amp", lambda a: wm.align(PULSE, a, np.ones(4, np.float32)), SHIFTS, REAL),
    ("align dt with complex amp", lambda a: wm.align(PULSE, a, np.ones(4, np.complex64)), SHIFTS,
     REAL),
    ("align real amp", lambda a: wm.align(PULSE, SHIFTS, a), [1.0, 2.0, 0.0, 5.0], REAL),
    ("align complex amp", lambda a: wm.align(PULSE, SHIFTS, a), [1 + 2j, -0.5j, 3.0, 0.0],
     COMPLEX),
    ("split starts", lambda a: wm.split(TRAIN, a, ENDS), STARTS, [np.float16, np.float32,
                                                                np.float64, np.longdouble]),
    ("split ends", lambda a: wm.split(TRAIN, STARTS, a), ENDS, [np.float16, np.float32,
                                                              np.float64, np.longdouble]),
    ("split integer edges", lambda a: wm.split(TRAIN, a, a + 3), [-3, 0, 3, 6],
     [np.int8, np.int16, np.int32, np.int64]),
    ("Custom data", lambda a: wm.Custom(0.5, 0.25, a), [0.0, 1.0, 3.0, 7.0, 2.0], REAL),
    ("Custom complex data", lambda a: wm.Custom(0.5, 0.25, a), [1 + 2j, -0.5j, 3.0, 0.0],
     COMPLEX),
]
ROWS = [(name, call, values, dtype) for name, call, values, dtypes in ARGUMENTS
        for dtype in dtypes]


def misaligned(values, dtype):
    """`values` as an array of `dtype` that starts one byte into its buffer."""
    raw = bytes(1) + np.array(values, dtype).tobytes()
    return np.frombuffer(raw, dtype=dtype, offset=1)


def outcome(result):
    """What Python can see of a result: the bytes of each envelope."""
    envs = result if isinstance(result, list) else [result]
    return [(type(e), wm.serialization(e)) for e in envs]


@pytest.mark.parametrize("name, call, values, dtype", ROWS,
                         ids=[f"{r[0]}-{np.dtype(r[3]).name}" for r in ROWS])
def test_misaligned_array_reads_as_its_aligned_copy(name, call, values, dtype):
    a = misaligned(values, dtype)
    assert a.flags.c_contiguous
    assert a.itemsize == 1 or not a.flags.aligned
    assert outcome(call(a)) == outcome(call(a.copy()))
