"""API reference entries read from the wavemint type stubs.

The stubs (python/wavemint-stubs/__init__.pyi) hold the one copy of the
reference text: signatures and NumPy-style docstrings. This module parses
them with `ast` (nothing is imported or executed) and, as a Sphinx
extension, turns them into Python-domain entries:

    ```{eval-rst}
    .. wavemint-api::
       :names: WaveCache decode_envelope
    ```

emits the named classes and functions in the given order (without
`:names:`, every entry not yet emitted); `:subclasses-of: Envelope` then
adds, in stub order, every class of that base not yet emitted, so that a
new shape class appears without an edit of the page. The entries are reStructuredText,
so in a MyST page the directive sits in an `eval-rst` block. When the build ends, a stub entry
that no page emitted, or a public name of the module that the stubs lack,
is a warning, so `sphinx-build -W` fails on a gap in the reference.

`read_stub(path)` is usable without Sphinx (the tests check coverage with it).
"""
from __future__ import annotations

import ast
import pathlib
from dataclasses import dataclass, field

# Methods shown in the reference besides public names: the operators and
# protocol methods that the envelopes define.
SHOWN_DUNDERS = {
    "__version__",
    "__add__", "__radd__", "__iadd__", "__mul__", "__rmul__", "__rshift__",
    "__copy__", "__repr__", "__getstate__", "__setstate__",
}


@dataclass
class Entry:
    """One documented object of the stub: class, function, method, attribute."""

    name: str
    kind: str  # "class", "function", "method", "property", "attribute", "data"
    signatures: list[str] = field(default_factory=list)
    doc: str = ""
    bases: list[str] = field(default_factory=list)
    members: list["Entry"] = field(default_factory=list)
    annotation: str = ""
    decorators: list[str] = field(default_factory=list)
    docs: list[str] = field(default_factory=list)  # per signature, for overloads

    def overloads(self) -> list[tuple[list[str], str]]:
        """Groups of signatures that share one text: all of them when the
        overloads carry a single text, else one group per overload."""
        texts = [d for d in self.docs if d]
        if len(set(texts)) <= 1:
            return [(self.signatures, texts[0] if texts else self.doc)]
        return [([sig], doc) for sig, doc in zip(self.signatures, self.docs)]

    def member(self, name: str) -> "Entry | None":
        return next((m for m in self.members if m.name == name), None)


def _decorator_names(node: ast.FunctionDef) -> list[str]:
    names = []
    for d in node.decorator_list:
        target = d.func if isinstance(d, ast.Call) else d
        names.append(ast.unparse(target).rsplit(".", 1)[-1])
    return names


def _signature(node: ast.FunctionDef, drop_self: bool) -> str:
    args = node.args
    params: list[str] = []
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for i, (a, d) in enumerate(zip(positional, defaults)):
        if drop_self and i == 0:
            continue
        text = a.arg
        if a.annotation is not None:
            text += ": " + ast.unparse(a.annotation)
        if d is not None:
            text += (" = " if a.annotation is not None else "=") + ast.unparse(d)
        params.append(text)
        if args.posonlyargs and a is args.posonlyargs[-1]:
            params.append("/")
    if args.vararg is not None:
        params.append("*" + args.vararg.arg + (
            ": " + ast.unparse(args.vararg.annotation) if args.vararg.annotation else ""))
    elif args.kwonlyargs:
        params.append("*")
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        text = a.arg + (": " + ast.unparse(a.annotation) if a.annotation else "")
        if d is not None:
            text += " = " + ast.unparse(d)
        params.append(text)
    if args.kwarg is not None:
        params.append("**" + args.kwarg.arg + (
            ": " + ast.unparse(args.kwarg.annotation) if args.kwarg.annotation else ""))
    sig = "(" + ", ".join(params) + ")"
    if node.returns is not None:
        sig += " -> " + ast.unparse(node.returns)
    return sig


def _merge_function(entries: dict[str, Entry], order: list[str], node: ast.FunctionDef,
                    kind: str, drop_self: bool) -> None:
    """Adds a function or method; overloads of one name share one entry."""
    decorators = _decorator_names(node)
    if "property" in decorators:
        kind = "property"
    elif "staticmethod" in decorators:
        kind, drop_self = "staticmethod", False
    elif "classmethod" in decorators:
        kind = "classmethod"
    doc = ast.get_docstring(node) or ""
    sig = _signature(node, drop_self)
    if node.name not in entries:
        entries[node.name] = Entry(node.name, kind, decorators=decorators)
        order.append(node.name)
    e = entries[node.name]
    if kind == "property":
        e.kind = kind
        if node.returns is not None and not e.annotation:
            e.annotation = ast.unparse(node.returns)
        if "setter" not in decorators and "deleter" not in decorators and doc and not e.doc:
            e.doc = doc
        return
    e.signatures.append(sig)
    e.docs.append(doc)
    # The entry's text: the first overload's, or the only one given.
    if doc and not e.doc:
        e.doc = doc


def _shown(name: str) -> bool:
    return not name.startswith("_") or name in SHOWN_DUNDERS or name == "__init__"


def _read_body(body: list[ast.stmt], in_class: bool) -> list[Entry]:
    entries: dict[str, Entry] = {}
    order: list[str] = []
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and _shown(node.name):
            _merge_function(entries, order, node, "method" if in_class else "function",
                            drop_self=in_class)
        elif isinstance(node, ast.ClassDef) and (in_class is False) and _shown(node.name):
            cls = Entry(node.name, "class", doc=ast.get_docstring(node) or "",
                        bases=[ast.unparse(b) for b in node.bases])
            cls.members = _read_body(node.body, in_class=True)
            entries[node.name] = cls
            order.append(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) \
                and _shown(node.target.id):
            name = node.target.id
            entries[name] = Entry(name, "attribute" if in_class else "data",
                                  annotation=ast.unparse(node.annotation))
            order.append(name)
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) \
                and isinstance(node.value.value, str) and order:
            # A string right after an attribute documents it (the usual stub convention).
            last = entries[order[-1]]
            if last.kind in ("attribute", "data") and not last.doc:
                last.doc = node.value.value
    return [entries[n] for n in order]


def read_stub(path: str | pathlib.Path) -> tuple[str, list[Entry]]:
    """(module docstring, top-level entries in stub order)."""
    tree = ast.parse(pathlib.Path(path).read_text(encoding="utf-8"), filename=str(path))
    return ast.get_docstring(tree) or "", _read_body(tree.body, in_class=False)


def entry_map(entries: list[Entry]) -> dict[str, Entry]:
    return {e.name: e for e in entries}


def missing_entries(module: object, entries: list[Entry]) -> list[str]:
    """Public names of `module` (and public methods its classes define) that
    have no stub entry with a docstring, as dotted names."""
    by_name = entry_map(entries)
    missing = []
    for name in sorted(n for n in dir(module) if not n.startswith("_")):
        e = by_name.get(name)
        init = e.member("__init__") if e is not None else None
        if e is None or not (e.doc.strip() or (init is not None and init.doc.strip())):
            missing.append(name)
            continue
        obj = getattr(module, name)
        if not isinstance(obj, type):
            continue
        for attr in sorted(vars(obj)):
            if attr.startswith("_"):
                continue
            if _find_member(by_name, e, attr) is None:
                missing.append(f"{name}.{attr}")
    return missing


def _find_member(by_name: dict[str, Entry], cls: Entry, attr: str) -> Entry | None:
    """The documented member `attr` of `cls` or of a base class in the stub."""
    seen = set()
    todo = [cls]
    while todo:
        c = todo.pop(0)
        if c.name in seen:
            continue
        seen.add(c.name)
        m = c.member(attr)
        if m is not None and m.doc.strip():
            return m
        todo += [by_name[b] for b in c.bases if b in by_name]
    return None


# ---------------------------------------------------------------------------
# Sphinx side

def _doc_lines(doc: str, app: object, what: str, name: str, indent: str) -> list[str]:
    """A NumPy-style docstring as reStructuredText (napoleon), indented."""
    from sphinx.ext.napoleon.docstring import NumpyDocstring

    if not doc.strip():
        return []
    text = str(NumpyDocstring(doc, app.config, app, what, name))  # type: ignore[attr-defined]
    return [indent + line if line.strip() else "" for line in text.splitlines()] + [""]


def _signature_block(directive: str, name: str, groups: list[tuple[list[str], str]],
                     options: list[str], app: object, what: str, full: str,
                     indent: str) -> list[str]:
    """One directive per group of signatures; later groups (overloads with
    texts of their own) are not indexed again, so references go to the first."""
    lines: list[str] = []
    head = f"{indent}.. {directive}:: "
    for k, (sigs, doc) in enumerate(groups):
        lines.append(head + name + sigs[0])
        lines += [" " * len(head) + name + sig for sig in sigs[1:]]
        lines += [f"{indent}   {opt}" for opt in options]
        if k:
            lines.append(f"{indent}   :no-index:")
        lines.append("")
        lines += _doc_lines(doc, app, what, full, indent + "   ")
    return lines


def _rst_lines(entry: Entry, module: str, app: object) -> list[str]:
    full = f"{module}.{entry.name}"
    if entry.kind == "data":
        lines = [f".. py:data:: {entry.name}", f"   :module: {module}"]
        if entry.annotation:
            lines.append(f"   :type: {entry.annotation}")
        return lines + [""] + _doc_lines(entry.doc, app, "data", full, "   ")
    if entry.kind != "class":
        return _signature_block("py:function", entry.name, entry.overloads(),
                                [f":module: {module}"], app, "function", full, "")
    init = entry.member("__init__")
    sigs = [sig.split(" -> ")[0] for sig in (init.signatures if init else [])] or [""]
    head = ".. py:class:: "
    lines = [head + entry.name + sigs[0]]
    lines += [" " * len(head) + entry.name + sig for sig in sigs[1:]]
    lines += [f"   :module: {module}", ""]
    if entry.bases:
        lines += ["   Bases: " + ", ".join(f":py:class:`{b}`" for b in entry.bases), ""]
    lines += _doc_lines(entry.doc, app, "class", full, "   ")
    if init is not None:
        for _, doc in init.overloads():
            lines += _doc_lines(doc, app, "method", full + ".__init__", "   ")
    for m in entry.members:
        if m.name != "__init__":
            lines += _member_lines(m, full, app)
    return lines


def _member_lines(m: Entry, owner: str, app: object) -> list[str]:
    full = f"{owner}.{m.name}"
    if m.kind in ("property", "attribute"):
        lines = [f"   .. py:{m.kind}:: {m.name}"]
        if m.annotation:
            lines.append(f"      :type: {m.annotation}")
        return lines + [""] + _doc_lines(m.doc, app, "attribute", full, "      ")
    options = {"staticmethod": [":staticmethod:"], "classmethod": [":classmethod:"]}.get(m.kind, [])
    return _signature_block("py:method", m.name, m.overloads(), options, app, "method", full,
                            "   ")


def setup(app):  # pragma: no cover - exercised by the docs build
    from docutils import nodes
    from docutils.parsers.rst import directives
    from docutils.statemachine import StringList
    from sphinx.util import logging
    from sphinx.util.docutils import SphinxDirective
    from sphinx.util.nodes import nested_parse_with_titles

    logger = logging.getLogger(__name__)
    app.add_config_value("wavemint_stub_path", "", "env")
    app.add_config_value("wavemint_stub_module", "wavemint", "env")
    app.setup_extension("sphinx.ext.napoleon")

    cache: dict[tuple[str, int], list[Entry]] = {}

    def load(env):
        """The stub's entries, read again whenever the file changes."""
        path = env.config.wavemint_stub_path
        key = (path, pathlib.Path(path).stat().st_mtime_ns)
        if key not in cache:
            cache.clear()
            cache[key] = read_stub(path)[1]
        if not hasattr(env, "wavemint_stub_emitted"):
            env.wavemint_stub_emitted = {}
        return cache[key]

    class StubApi(SphinxDirective):
        has_content = False
        option_spec = {"names": directives.unchanged, "subclasses-of": directives.unchanged}

        def run(self):
            env = self.env
            entries = load(env)
            # A page that shows stub entries is rebuilt when the stub changes.
            env.note_dependency(env.config.wavemint_stub_path)
            by_name = entry_map(entries)
            wanted = self.options.get("names")
            done = set(env.wavemint_stub_emitted)
            if wanted:
                names = wanted.split()
            else:
                names = [e.name for e in entries if e.name not in done]
            base = self.options.get("subclasses-of")
            if base:
                names += [e.name for e in entries if e.kind == "class" and base in e.bases
                          and e.name not in done and e.name not in names]
            lines: list[str] = []
            for n in names:
                e = by_name.get(n)
                if e is None:
                    logger.warning("wavemint-api: no stub entry for %r", n,
                                   location=self.get_location())
                    continue
                env.wavemint_stub_emitted[n] = env.docname
                lines += _rst_lines(e, env.config.wavemint_stub_module, self.env.app)
            container = nodes.container()
            nested_parse_with_titles(self.state, StringList(lines, source=str(
                env.config.wavemint_stub_path)), container)
            return container.children

    def purge(app, env, docname):
        emitted = getattr(env, "wavemint_stub_emitted", {})
        for k in [k for k, v in emitted.items() if v == docname]:
            del emitted[k]

    def merge(app, env, docnames, other):
        env.wavemint_stub_emitted = {**getattr(env, "wavemint_stub_emitted", {}),
                                     **getattr(other, "wavemint_stub_emitted", {})}

    def check(app, env):
        import importlib

        entries = load(env)
        emitted = env.wavemint_stub_emitted
        for e in entries:
            if e.name not in emitted:
                logger.warning("wavemint-api: stub entry %r appears on no page", e.name)
        module = importlib.import_module(app.config.wavemint_stub_module)
        for name in missing_entries(module, entries):
            logger.warning("wavemint-api: public name %s.%s has no documented stub entry",
                           app.config.wavemint_stub_module, name)
        return []

    app.add_directive("wavemint-api", StubApi)
    app.connect("env-purge-doc", purge)
    app.connect("env-merge-info", merge)
    app.connect("env-check-consistency", check)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
