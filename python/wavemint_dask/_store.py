"""Stores written where they are rendered: Zarr stores of sequences and
batches, each chunk rendered and written by the same worker task."""
from __future__ import annotations

import sys
import threading
import warnings
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt
import wavemint as wm

from ._lazy import LazyBatch, LazyWave, window

if TYPE_CHECKING:
    import zarr
    from distributed import Client

__all__ = ["FORMAT", "compute", "from_zarr", "to_zarr", "verify_zarr"]

FORMAT = "wavemint_dask.zarr/1"
"""The `format` attribute of the stores `to_zarr` writes."""

# Above this many bytes of samples, a store shows Dask's progress bar by
# default (when standard output is a terminal).
_PROGRESS_BYTES = 1 << 30


def _zarr() -> Any:
    try:
        import zarr
    except ImportError as e:
        raise ModuleNotFoundError("to_zarr needs zarr: pip install 'wavemint[zarr]'") from e
    return zarr


def compute(*collections: Any, client: Client | str | None = None, retries: int = 1,
            progress: bool = False, timeout: float | None = None,
            scheduler: str | None = None) -> list[Any]:
    """``dask.compute`` of lazy arrays (or stores) on a cluster, with what
    ``render`` promises: a task that fails is run again up to `retries`
    times (a task of a worker that dies is run again by Dask in any case);
    a cluster without workers raises RuntimeError instead of waiting for
    ever; `timeout` (seconds) ends the call with TimeoutError; `progress`
    shows Dask's progress bar while it waits.

    `client`: a dask.distributed Client or a scheduler address; None uses the
    cluster of an enclosing ``with cluster():`` or a LocalCluster for this
    call (as ``render`` does). `scheduler` ("sync", "threads") computes in
    this process with that Dask scheduler instead, without a cluster.
    Returns the results in order."""
    import wavemint_dask as wd

    import dask
    from dask.base import compute as compute_here

    if scheduler is not None:
        return list(compute_here(*collections, scheduler=scheduler))  # type: ignore[no-untyped-call]
    if isinstance(retries, bool) or not isinstance(retries, int) or retries < 0:
        raise ValueError(f"retries must be a count of 0 or more, not {retries!r}")
    deadline = wd._deadline(timeout)
    with wd._client_for(client) as c:
        wd._worker_count(c, deadline, timeout)
        # The graphs carry the envelopes' bytes, which are the work itself:
        # Dask's warning about large graphs is off for them.
        with dask.config.set({"distributed.admin.large-graph-warning-threshold": "1TiB"}):
            futures = c.compute(list(collections),  # type: ignore[no-untyped-call]
                                retries=retries)
        bar = None
        if progress:
            from distributed import progress as show

            # The bar waits for the futures on a thread of its own, so that
            # this one still notices a cluster left without workers.
            bar = threading.Thread(target=show, args=(futures,), daemon=True)
            bar.start()
        try:
            return wd._gather(c, futures, deadline, timeout)
        finally:
            if bar is not None:
                bar.join(1.0)


def _default_progress(nbytes: int) -> bool:
    return nbytes >= _PROGRESS_BYTES and sys.stdout.isatty()


def to_zarr(x: LazyWave | LazyBatch, store: Any, *, client: Client | str | None = None,
            overwrite: bool = False, retries: int = 1, progress: bool | None = None,
            timeout: float | None = None, scheduler: str | None = None) -> zarr.Group:
    """Renders a sequence or a batch into a Zarr store (needs zarr), every
    chunk rendered and written by the same worker task: the samples never
    pass through this process, which sends only the graphs.

    The store is a group:

    - "wave": the samples, chunked as the lazy array, Zstandard-compressed
      (Zarr's default), with dimension names as `to_xarray` gives them
      (so ``xarray.open_zarr`` reads it);
    - "start", "length" and "first": each row's first sample time, its
      samples and the grid index (time / resolution) of its column 0;
    - "envelope" and "envelope_offsets": the sequences' serialized bytes,
      one after the other (sequence i is bytes offsets[i] .. offsets[i+1]),
      so the store can be rendered again and checked (`verify_zarr`);
    - attributes: "format", "resolution", "unit", "step", "layout" and
      "reason" (batches), "start" (a sequence or a stacked batch), "dtype".

    `store` is whatever ``zarr.open_group`` takes (a path, a store); the
    workers write to it, so on a cluster of other machines it must be a
    place they all reach. `overwrite` replaces an existing store (else
    an existing one raises). `client`, `retries`, `timeout` and
    `scheduler` as for `compute`; `progress` shows Dask's progress bar (by default for more
    than 1 GiB of samples when standard output is a terminal). Returns the
    opened group."""
    import dask.array as da

    zr = _zarr()
    if not isinstance(x, (LazyWave, LazyBatch)):
        raise TypeError(f"to_zarr stores a LazyWave or a LazyBatch, not {type(x).__name__}")
    try:
        group = zr.open_group(store, mode="w" if overwrite else "w-")
    except (zr.errors.ContainsGroupError, zr.errors.ContainsArrayError,
            FileExistsError) as e:
        raise FileExistsError(f"{store} already holds a Zarr store: pass overwrite=True to "
                              f"replace it") from e
    arr = x.array
    if isinstance(x, LazyWave):
        envelopes: Sequence[bytes] = [x.envelope]
        starts = np.array([x.start], dtype=np.float64)
        lengths = np.array([arr.shape[0]], dtype=np.int64)
        firsts = np.array([x.first], dtype=np.int64)
        dims: tuple[str, ...] = ("time",)
        attrs: dict[str, Any] = {"start": x.start}
    else:
        envelopes = x.envelopes
        starts, lengths, firsts = x.starts, x.lengths, x.firsts
        dims = ("sequence", "time" if x.layout == "stack" else "sample")
        attrs = {"layout": x.layout, "reason": x.reason}
        if x.layout == "stack":
            attrs["start"] = x.start
    attrs.update({"format": FORMAT, "resolution": x.resolution, "unit": x.unit,
                  "step": x.step, "dtype": str(arr.dtype)})
    group.attrs.update(attrs)
    chunks = tuple(max(c[0], 1) for c in arr.chunks)
    wave = group.create_array("wave", shape=arr.shape, chunks=chunks, dtype=arr.dtype,
                              dimension_names=dims, fill_value=0)
    wave.attrs.update({k: v for k, v in attrs.items() if k in ("start", "step", "unit")})
    rows = "sequence"
    group.create_array("start", data=starts, dimension_names=(rows,))
    group.create_array("length", data=lengths, dimension_names=(rows,))
    group.create_array("first", data=firsts, dimension_names=(rows,))
    offsets = np.zeros(len(envelopes) + 1, dtype=np.int64)
    np.cumsum([len(e) for e in envelopes], out=offsets[1:])
    blob = np.frombuffer(b"".join(envelopes), dtype=np.uint8)
    group.create_array("envelope", data=blob, dimension_names=("envelope_byte",),
                       chunks=(max(min(len(blob), 1 << 24), 1),))
    group.create_array("envelope_offsets", data=offsets, dimension_names=("envelope_bound",))
    stored = da.store(arr, wave, lock=False, compute=False)
    show = _default_progress(int(arr.nbytes)) if progress is None else progress
    compute(stored, client=client, retries=retries, progress=show, timeout=timeout,
            scheduler=scheduler)
    # One metadata document for the whole group, which xarray.open_zarr reads
    # first (Zarr warns that format 3 does not standardise it yet).
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Consolidated metadata", category=UserWarning)
        consolidated: zarr.Group = zr.consolidate_metadata(group.store, path=group.path)
    return consolidated


def from_zarr(store: Any) -> LazyWave | LazyBatch:
    """A store of `to_zarr` as the lazy sequence or batch it was written
    from: its array reads the store (``dask.array.from_zarr``), and its
    envelopes, start times and lengths are the stored ones."""
    import dask.array as da

    zr = _zarr()
    group = zr.open_group(store, mode="r")
    attrs = dict(group.attrs)
    if attrs.get("format") != FORMAT:
        raise ValueError(f"not a store of wavemint_dask.to_zarr (format {attrs.get('format')!r})")
    arr = da.from_zarr(group["wave"])  # type: ignore[no-untyped-call]
    blob = group["envelope"][:].tobytes()
    offsets = group["envelope_offsets"][:].tolist()
    envelopes = tuple(blob[a:b] for a, b in zip(offsets[:-1], offsets[1:]))
    starts = np.asarray(group["start"][:], dtype=np.float64)
    lengths = np.asarray(group["length"][:], dtype=np.int64)
    firsts = np.asarray(group["first"][:], dtype=np.int64)
    res, unit, step = float(attrs["resolution"]), attrs.get("unit"), float(attrs["step"])
    if "layout" not in attrs:
        return LazyWave(float(attrs["start"]), arr, res, unit, envelopes[0],
                        first=int(firsts[0]), time_step=step)
    return LazyBatch(attrs["layout"], attrs["reason"], arr, starts, lengths, res, unit,
                     envelopes, firsts=firsts, time_step=step)


def _reference(env: wm.AbstractEnvelope, res: float, first: int, n: int,
               dtype: np.dtype[Any]) -> npt.NDArray[Any]:
    """The n samples from grid index `first` of a single-process render with
    one new cache: the windowed decode, zeros where the rendering does not
    reach."""
    return window(env, wm.WaveCache(res), first, n, dtype).copy()


def verify_zarr(store: Any, windows: int = 8, samples: int = 4096,
                seed: int = 0) -> list[tuple[int, int, int]]:
    """Checks a store of `to_zarr` against its own envelopes: `windows`
    windows of up to `samples` samples (the first and the last of the
    array, the others at random rows and positions drawn with `seed`), each
    rendered again in this process by ``decode_envelope`` with one new
    cache and compared with the stored samples bit for bit.

    Returns the windows checked as (row, first column, samples); raises
    ValueError naming the first window that differs."""
    zr = _zarr()
    group = zr.open_group(store, mode="r")
    x = from_zarr(store)
    wave = group["wave"]
    dtype = np.dtype(wave.dtype)
    firsts = np.asarray(group["first"][:], dtype=np.int64)
    lengths = np.asarray(group["length"][:], dtype=np.int64)
    envelopes = [x.envelope] if isinstance(x, LazyWave) else list(x.envelopes)
    width = int(wave.shape[-1])
    n = min(samples, width)
    rng = np.random.default_rng(seed)
    picks = [(0, 0), (len(envelopes) - 1, width - n)]
    picks += [(int(rng.integers(0, len(envelopes))), int(rng.integers(0, width - n + 1)))
              for _ in range(max(windows - 2, 0))]
    checked = []
    for row, at in picks[:max(windows, 0)]:
        got = np.asarray(wave[at:at + n] if wave.ndim == 1 else wave[row, at:at + n])
        env = wm.deserialization(envelopes[row])
        expected = _reference(env, x.resolution, int(firsts[row]) + at, n, dtype)
        expected[max(int(lengths[row]) - at, 0):] = 0  # a row's padding
        if got.view(np.uint8).tobytes() != expected.view(np.uint8).tobytes():
            bad = int(np.flatnonzero(got != expected)[0]) if got.size else 0
            raise ValueError(f"the stored samples differ from a single-process render: row "
                             f"{row}, columns {at} .. {at + n - 1} (first at {at + bad})")
        checked.append((row, at, n))
    return checked
