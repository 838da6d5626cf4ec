"""What the installed distribution says about itself."""
import importlib.metadata
import pathlib

import wavemint as wm

ROOT = pathlib.Path(__file__).resolve().parents[1]


def test_version_is_the_distribution_version():
    assert wm.__version__ == importlib.metadata.version("wavemint")
    assert isinstance(wm.__version__, str) and wm.__version__[0].isdigit()


def test_metadata_names_licence_authors_and_numpy_floor():
    meta = importlib.metadata.metadata("wavemint")
    assert meta["License-Expression"] == "MIT"
    assert meta["Author"] == "wavemint developers"
    assert "numpy>=1.26.0" in meta.get_all("Requires-Dist")
    classifiers = meta.get_all("Classifier")
    for c in ("Programming Language :: Python :: 3.12", "Programming Language :: C++",
              "Topic :: Scientific/Engineering :: Physics", "Typing :: Typed"):
        assert c in classifiers
    files = {f.name for f in importlib.metadata.files("wavemint")}
    assert "LICENSE" in files
    assert (ROOT / "LICENSE").read_text().startswith("MIT License")
