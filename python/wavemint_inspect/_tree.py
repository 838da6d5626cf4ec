"""tree(): an envelope graph as nested plain Python data."""
from __future__ import annotations

from collections import Counter
from typing import Any

import numpy as np

from ._format import CUSTOM, ENV_MIX, Graph, read_graph

# A sum prints its first and last terms in full when it has more than this.
SHOWN_HEAD = 3
SHOWN_TAIL = 2


def graph_of(env: Any) -> Graph:
    """The graph of an envelope, or of the bytes `serialization` returned."""
    if isinstance(env, (bytes, bytearray, memoryview)):
        return read_graph(env)
    import wavemint

    if not isinstance(env, wavemint.AbstractEnvelope):
        raise TypeError(f"expected a wavemint envelope or its serialized bytes, not "
                        f"{type(env).__name__}")
    return read_graph(wavemint.serialization(env))


class Node(dict):  # type: ignore[type-arg]
    """One node of an envelope graph: a dict with the keys

    - "class": the Python class name ("Gaussian", "RealEnvProd", "EnvSum", ...);
    - "node": its index in the serialized graph (the root is 0);
    - "shared": True when several parents hold this one object;
    - "repeat": True for the second and later places a shared node is reached;
      such a place carries no "params" or "children" (see the first place);
    - "params": its parameters by constructor name (a Custom: start, dt, count,
      dtype; a product: amp; a shift: dt; a mix: df, phase, dynamical of its
      MixExp);
    - "children": its child Nodes in order (a mix: the mixed envelope, then
      its MixExp).

    `str()` gives a short indented text; long sums show only their first and
    last terms and a count of the rest.
    """

    def __str__(self) -> str:
        lines: list[str] = []
        _describe(self, "", lines)
        return "\n".join(lines)


def tree(env: Any) -> Node:
    """The envelope `env` (or its serialized bytes) as a tree of Nodes.

    Raises MalformedEnvelopeError (a RuntimeError) for bytes that are not a
    serialized envelope."""
    return build_tree(graph_of(env))


def node_params(g: Graph, i: int) -> dict[str, Any]:
    """The parameters of node i by constructor name, as tree() reports them."""
    code = g.codes[i]
    if code == CUSTOM:
        p = g.params(i)
        return {k: p[k] for k in ("start", "dt", "count", "dtype")}
    if code == ENV_MIX:
        factor = g.params(g.children(i)[1])
        return {k: factor[k] for k in ("df", "phase", "dynamical")}
    return g.params(i)


def build_tree(g: Graph) -> Node:
    seen: set[int] = set()
    classes = g.classes()
    parents = g.parents.tolist()
    root = Node({"class": classes[0], "node": 0})
    # Pre-order, children in order: the first place a shared node is reached
    # in that order shows it, later places refer back to it.
    stack = [root]
    while stack:
        node = stack.pop()
        i = node["node"]
        if i in seen:
            node.update(shared=True, repeat=True)
            continue
        seen.add(i)
        kids = [Node({"class": classes[c], "node": c}) for c in g.children(i)]
        node.update(shared=parents[i] > 1, repeat=False, params=node_params(g, i),
                    children=kids)
        stack.extend(reversed(kids))
    return root


def _fmt(name: str, v: Any) -> str:
    if isinstance(v, bool):
        return str(v)
    if name == "amp":  # stored as float32: its shortest float32 text
        if isinstance(v, complex):
            re, im = str(np.float32(v.real)), str(np.float32(v.imag))
            return f"({re}{'' if im.startswith('-') else '+'}{im}j)"
        return str(np.float32(v))
    if isinstance(v, float):
        return f"{v:.10g}"
    return str(v)


def _label(node: Node) -> str:
    text = f"{node['class']} #{node['node']}"
    if node.get("repeat"):
        return text + " (shared, shown above)"
    params = " ".join(f"{k}={_fmt(k, v)}" for k, v in node["params"].items())
    if node["class"] == "EnvSum":
        kinds = Counter(c["class"] for c in node["children"])
        params = f"{len(node['children'])} terms" + (
            ": " + ", ".join(f"{n} {k}" for k, n in kinds.most_common()) if kinds else "")
    if params:
        text += " " + params
    if node["shared"]:
        text += " (shared)"
    return text


def _describe(node: Node, indent: str, lines: list[str]) -> None:
    # Iterative, so that deep chains print without recursion.
    stack: list[tuple[Node | str, str]] = [(node, indent)]
    while stack:
        item, pad = stack.pop()
        if isinstance(item, str):
            lines.append(pad + item)
            continue
        lines.append(pad + _label(item))
        kids = item.get("children", [])
        sub = pad + "  "
        if item["class"] == "EnvSum" and len(kids) > SHOWN_HEAD + SHOWN_TAIL + 1:
            hidden = kids[SHOWN_HEAD:len(kids) - SHOWN_TAIL]
            kinds = Counter(k["class"] for k in hidden)
            note = (f"... {len(hidden)} more terms ("
                    + ", ".join(f"{n} {k}" for k, n in kinds.most_common()) + ") ...")
            order: list[Node | str] = [*kids[:SHOWN_HEAD], note, *kids[-SHOWN_TAIL:]]
        else:
            order = list(kids)
        stack.extend((k, sub) for k in reversed(order))
