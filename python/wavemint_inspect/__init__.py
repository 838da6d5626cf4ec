"""Read the parameters and structure of a wavemint envelope.

- `tree(env)`: the graph as nested plain data (class, parameters by
  constructor name, children; shared nodes marked, not repeated);
- `summary(env, resolution)`: span, terms, classes, distinct pulses and the
  cache entries, length and memory a render would take, without rendering;
- `times(start, wave, resolution)`: the time of every decoded sample;
- `plot(env, resolution, ax=None, window=None)`: the samples drawn with
  matplotlib.

Everything is read from `wavemint.serialization(env)`; `tree` and `summary`
also take those bytes directly.
"""
from ._format import Graph, MalformedEnvelopeError, read_graph
from ._grid import times
from ._plot import plot
from ._summary import Summary, summary
from ._tree import Node, tree

__all__ = ["Graph", "MalformedEnvelopeError", "Node", "Summary", "plot", "read_graph",
           "summary", "times", "tree"]
