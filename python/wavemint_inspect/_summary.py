"""summary(): what a long envelope holds and what rendering it would cost."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import _wavemint_companion as _companion

from ._format import ENV_SUM
from .grid import check_resolution
from ._tree import graph_of


@dataclass
class Summary:
    """The counts and costs `summary` reports; `str()` gives a short text.

    Grid figures (`first_sample` .. `cache_bytes`) are None when no resolution
    was given. `pulse_phases` and `phasor_tables` together are the entries a
    render fills in a new WaveCache of that resolution: one per distinct
    pulse and grid phase, and one per phasor table of the mixes.
    """

    root: str
    start: float
    end: float
    terms: int
    nodes: int
    classes: dict[str, int]
    is_complex: bool
    pulses: int
    resolution: float | None = None
    first_sample: float | None = None
    samples: int | None = None
    nbytes: int | None = None
    pulse_phases: int | None = None
    phasor_tables: int | None = None
    cache_entries: int | None = None
    cache_bytes: int | None = None

    @property
    def duration(self) -> float:
        return self.end - self.start

    @property
    def dtype(self) -> str:
        return "complex64" if self.is_complex else "float32"

    def __str__(self) -> str:
        kinds = ", ".join(f"{n} {k}" for k, n in
                          sorted(self.classes.items(), key=lambda kv: (-kv[1], kv[0])))
        lines = [
            f"{self.root}: {self.terms} term{'s' if self.terms != 1 else ''}, "
            f"{'complex' if self.is_complex else 'real'}, from {self.start:.10g} to "
            f"{self.end:.10g} (duration {self.duration:.10g})",
            f"  nodes: {self.nodes} ({kinds})",
            f"  distinct pulses: {self.pulses}",
        ]
        if self.resolution is not None:
            lines += [
                f"  at resolution {self.resolution:g}: {self.samples} {self.dtype} samples "
                f"from t = {self.first_sample:.10g} ({_size(self.nbytes or 0)})",
                f"  cache entries: {self.cache_entries} ({self.pulse_phases} pulse x grid phase,"
                f" {self.phasor_tables} phasor tables; {_size(self.cache_bytes or 0)})",
            ]
        return "\n".join(lines)


def _size(n: int) -> str:
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n} {unit}" if unit == "bytes" else f"{n:.1f} {unit}"
        n /= 1024  # type: ignore[assignment]
    raise AssertionError


def summary(env: Any, resolution: Any = None) -> Summary:
    """Counts and rendering costs of `env` (an envelope or its serialized bytes),
    without rendering it.

    Reports the time span, the number of terms (of a top-level sum, else 1),
    nodes by class, real or complex and the number of distinct pulses. With a
    `resolution` (a number or a WaveCache) also the first sample time, the
    rendered length and memory, and the cache entries a render fills in a new
    cache of that resolution (distinct pulses times grid phases, plus phasor
    tables) with their memory.

    The figures are the module's own: the render plans the graph without
    computing a sample, and raises what the render would raise."""
    g = graph_of(env)
    res = None if resolution is None else check_resolution(resolution)
    plan = _companion.render_plan(g.data, res)
    leaves = _companion.leaf_keys(g.data)
    pulses = {(name, key) for name, key, shape in zip(leaves["name"], leaves["key"],
                                                      leaves["shape"].tolist()) if shape}
    out = Summary(root=g.class_of(0), start=plan["start"], end=plan["end"],
                  terms=int(g.bounds[1]) if g.codes[0] == ENV_SUM else 1,
                  nodes=len(g), classes=dict(g.class_counts()), is_complex=plan["complex"],
                  pulses=len(pulses))
    if res is not None:
        width = 8 if out.is_complex else 4
        tables, counts = plan["entry_is_table"], plan["entry_samples"]
        out.resolution = res
        out.first_sample = plan["first_sample"]
        out.samples = plan["samples"]
        out.nbytes = out.samples * width
        out.pulse_phases = int((~tables).sum())
        out.phasor_tables = int(tables.sum())
        out.cache_entries = out.pulse_phases + out.phasor_tables
        out.cache_bytes = int(counts[~tables].sum()) * width + int(counts[tables].sum()) * 8
    return out
