"""What the wavemint core owns, for the packages around the module: the kinds
of nodes and their layouts, and what a render of a serialized graph would do.
Not part of the module's interface; used by wavemint_inspect, wavemint_dask
and the fuzzers."""
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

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
