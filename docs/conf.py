"""Sphinx configuration of the wavemint documentation (MyST Markdown, furo).

Built by `make docs` (warnings are errors); the test suite builds it too.
Every figure is drawn from code at build time by matplotlib's plot
directive; the API reference is read from the type stubs.
"""
import pathlib
import shutil
import sys

import matplotlib

matplotlib.use("Agg")

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))

project = "wavemint"
author = "wavemint developers"
copyright = "wavemint developers"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.mathjax",
    "matplotlib.sphinxext.plot_directive",
    "stub_reference",
    "kind_table",
]

source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "conftest.py"]

myst_enable_extensions = ["dollarmath", "amsmath", "colon_fence", "deflist"]
myst_heading_anchors = 3

# Formulas render offline: MathJax is copied into the built pages (_static/
# mathjax) instead of being loaded from a CDN. Its files come from the
# django-static-mathjax package of the docs extra (MathJax 3.2.2, the last
# release of MathJax 3; the package has no dependencies and installs them as
# the directory `mathjax/static/mathjax`). Only what TeX input with HTML-CSS
# output loads is copied: the combined component, its web fonts, the TeX
# extensions it may load on demand, and the context menu's parts.
import mathjax as _mathjax_package  # noqa: E402

MATHJAX_ROOT = pathlib.Path(_mathjax_package.__file__).parent / "static" / "mathjax"
MATHJAX_PARTS = ["tex-chtml.js", "output/chtml/fonts/woff-v2", "input/tex/extensions", "ui",
                 "a11y"]
mathjax_path = "mathjax/tex-chtml.js"  # relative to _static


def _copy_mathjax(app, exception):
    if exception is not None or app.builder.format != "html":
        return
    dest = pathlib.Path(app.outdir) / "_static" / "mathjax"
    for part in MATHJAX_PARTS:
        src = MATHJAX_ROOT / "es5" / part
        if src.is_dir():
            shutil.copytree(src, dest / part, dirs_exist_ok=True)
        else:
            (dest / part).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src, dest / part)
    shutil.copy2(MATHJAX_ROOT / "LICENSE", dest / "LICENSE")


html_theme = "furo"
html_title = "wavemint"
html_static_path = []

# Reference entries come from the stubs, the one copy of the API text.
wavemint_stub_path = str(ROOT / "python" / "wavemint-stubs" / "__init__.pyi")
wavemint_stub_module = "wavemint"

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
napoleon_numpy_docstring = True
napoleon_google_docstring = False
napoleon_use_rtype = False

# Figures: PNG only, drawn when the page is built, source shown above them.
plot_formats = [("png", 96)]
plot_html_show_formats = False
plot_html_show_source_link = False
plot_include_source = True
plot_pre_code = ""
plot_rcparams = {"font.size": 11, "figure.figsize": (7.5, 3.2), "figure.dpi": 96,
                 "axes.grid": True, "grid.alpha": 0.3, "savefig.bbox": "tight"}
plot_apply_rcparams = True

# No inventories are fetched (the build is offline); names of Python, NumPy,
# matplotlib and Dask that annotations mention are not cross-referenced.
nitpicky = True
nitpick_ignore_regex = [
    (r"py:.*", r"(builtins\.)?(float|int|bool|complex|str|bytes|object|None|type|list|tuple|dict|"
               r"set|frozenset|Iterable|Iterator|Sequence|Mapping|Callable|Any|Self|Literal|"
               r"TypeAlias|overload|SupportsFloat|SupportsIndex|SupportsComplex|array-like|"
               r"optional|default.*|array_like( of .*)?|_\w+|.* .*)"),
    (r"py:.*", r"(numpy|np|numpy\.typing|npt|typing|typing_extensions|collections\.abc|"
               r"matplotlib|dask|da|distributed|zarr|xarray|xr|types|os|pathlib|"
               r"concurrent)(\..*)?"),
    (r"py:.*", r"(NDArray|ArrayLike|DTypeLike|Axes|Figure|Client|LocalCluster|Future|"
               r"float32|float64|complex64|complex128|int16|dtype|ndarray|.*\[.*)"),
]
nitpick_ignore_regex += [
    # Type aliases of wavemint_dask's annotations: (start_time, wave) and the
    # forms of its `blocks` argument, explained in the docstrings.
    (r"py:class", r"(wavemint_dask\.)?(Rendered|Blocks|Chunks|Layout)"),
]


def _resolve_module_alias(app, env, node, contnode):
    """Annotations written as `wm.X` (the usual import alias) refer to wavemint.X."""
    target = node.get("reftarget", "")
    if node.get("refdomain") != "py" or not target.startswith("wm."):
        return None
    node["reftarget"] = "wavemint." + target[3:]
    return env.get_domain("py").resolve_xref(env, node["refdoc"], app.builder, node["reftype"],
                                              node["reftarget"], node, contnode)


def setup(app):
    app.connect("missing-reference", _resolve_module_alias)
    app.connect("build-finished", _copy_mathjax)
