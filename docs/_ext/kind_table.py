"""The table of type codes, read from the installed module's kind table
(`_wavemint_companion.kinds()`), so that the page lists every kind the
module reads and writes:

    ```{eval-rst}
    .. wavemint-kinds::
    ```
"""
from __future__ import annotations

# How the page names the classes of a code where the table's name is not
# the Python class.
CLASSES = {"EnvProd": "`RealEnvProd`, `COMPLEXEnvProd` (a variant byte: 0 real, 1 complex)"}


def rows() -> list[tuple[int, str]]:
    import _wavemint_companion

    return [(k["code"], CLASSES.get(k["name"], f"`{k['name']}`"))
            for k in _wavemint_companion.kinds()]


def setup(app):
    from docutils.statemachine import StringList
    from sphinx.util.docutils import SphinxDirective
    from sphinx.util.nodes import nested_parse_with_titles
    from docutils import nodes

    class KindTable(SphinxDirective):
        has_content = False

        def run(self):
            lines = [".. list-table::", "   :header-rows: 1", "", "   * - Code", "     - Class"]
            for code, name in rows():
                lines += [f"   * - {code}", f"     - {name.replace('`', '``')}"]
            container = nodes.container()
            nested_parse_with_titles(self.state, StringList(lines, source="wavemint-kinds"),
                                     container)
            return container.children

    app.add_directive("wavemint-kinds", KindTable)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
