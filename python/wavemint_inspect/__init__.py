"""Read the parameters and structure of a wavemint envelope.

- `tree(env)`: the graph as nested plain data (class, parameters by
  constructor name, children; shared nodes marked, not repeated);
- `summary(env, resolution)`: span, terms, classes, distinct pulses and the
  cache entries, length and memory a render would take, without rendering;
- `times(start, wave, resolution)`: the time of every decoded sample;
- `plot(env, resolution, ax=None, window=None)`: the samples drawn with
  matplotlib, against grid steps, or against time in your unit with
  `grid=` (a `wavemint_awg.Grid`) or `unit=`.

Everything is read from `wavemint.serialization(env)`; `tree` and `summary`
also take those bytes directly.

The byte format itself: `read_records` and `read_tree` read serialized bytes
into `Record`s (class, parameters by constructor name, children),
`write_records` and `write_tree` write Records back to bytes, `LAYOUTS` is the
layout of every kind of node and `read_graph` reads a large graph into arrays.
The grid rules (quantization, grid phases, sample counts, decode windows)
are in `wavemint_inspect.grid`.
"""
from . import grid
from ._format import (LAYOUTS, Graph, Layout, MalformedEnvelopeError, Record, payload, read_graph,
                      read_records, read_tree, write_records, write_tree)
from ._plot import plot
from ._summary import Summary, summary
from ._tree import Node, tree
from .grid import times

__all__ = ["LAYOUTS", "Graph", "Layout", "MalformedEnvelopeError", "Node", "Record", "Summary",
           "grid", "payload", "plot", "read_graph", "read_records", "read_tree", "summary", "times", "tree",
           "write_records", "write_tree"]
