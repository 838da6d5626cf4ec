"""Native helpers of wavemint's Python companions, built from the module's
own core: instrument export and audits, the kinds of nodes and their
layouts, and what a render of a serialized graph would do. Private: use
wavemint_awg, wavemint_inspect and wavemint_dask."""
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

import wavemint

# (problem, term, type code, complex product, field, sample, value, imag, own df)
_Fault = tuple[int, int, int, bool, int, int, float, float, float]
# (fault or None, start, end, is_complex, renders, fingerprint)
_Report = tuple[_Fault | None, float, float, bool, bool, tuple[int, int]]
# (samples, offset, rows)
_Piece = tuple[npt.NDArray[np.float32] | npt.NDArray[np.complex64], int, list[int]]

def audit(envs: list[wavemint.AbstractEnvelope], resolution: float, resolution_units: int,
          allow_aliasing: bool, fingerprint: bool) -> list[_Report]: ...
def same_graph(a: wavemint.AbstractEnvelope, b: wavemint.AbstractEnvelope) -> bool: ...
def codes(wave: npt.NDArray[Any], scale: float, bits: int,
          out: npt.NDArray[Any] | None = None) -> tuple[npt.NDArray[Any], int, int]: ...
def code_faults(wave: npt.NDArray[Any], scale: float, bits: int) -> tuple[int, int]: ...
def words(wave: npt.NDArray[Any], scale: float, bits: int, shift: int, offset_binary: bool,
          markers: npt.NDArray[np.uint8] | None, out: npt.NDArray[np.uint16]) -> tuple[int, int]: ...
def new_array(dtype: np.dtype[Any], shape: list[int] | tuple[int, ...]) -> npt.NDArray[Any]: ...
def new_arrays(specs: list[tuple[np.dtype[Any], list[int]]]) -> list[npt.NDArray[Any]]: ...
def place(wave: npt.NDArray[Any], offset: int, n: int, split: bool) -> Any: ...
def fill_rows(out: npt.NDArray[Any], pieces: list[_Piece], part: int) -> None: ...
def fill_code_rows(out: npt.NDArray[Any], pieces: list[_Piece], part: int, scale: float,
                   bits: int) -> tuple[int, int, tuple[int, int], tuple[int, int]]: ...

SHIFT_SEARCH_STEPS: int

def kinds() -> list[dict[str, Any]]:
    """Every kind of node in type-code order: code, name, family, what,
    fixed_bytes, children and fields ((name, struct code) in byte order)."""

def render_plan(data: bytes, resolution: float | None = None) -> dict[str, Any]:
    """What rendering the serialized graph with a new WaveCache of
    `resolution` would do, planned by the render itself; raises what that
    render raises."""

def same_entries_when_shifted(data: bytes, resolution: float, terms: Sequence[int],
                              extra: Sequence[float]) -> npt.NDArray[np.bool_]:
    """Whether each term, shifted by its extra shift, takes its samples from
    the cache entries it takes unshifted."""

def leaf_keys(data: bytes) -> dict[str, Any]:
    """The graph's shapes and MixExps as the module makes them: node, name,
    key, start, end, shape."""

def mix_phase_bits(df: float, phase: float, dynamical: bool, shift: float,
                   first_sample: float) -> int:
    """The bits of the float32 phase factor of a mix at its first sample."""
