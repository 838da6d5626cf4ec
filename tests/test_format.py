"""Files written by every released version stay readable and render the same
samples: each directory tests/data/format/<version>/ holds what that version
wrote (tests/data/format/write_golden.py), and these tests check all of it,
forever.

- The bytes read back, and writing the graph read gives the file again, byte
  for byte; its repr, start, end and kind are those the version recorded.
- Its renderings, at the stored resolutions and windows, equal the version's
  bit for bit (dtype, start time and every sample).
- A version's pickle loads into objects of the same classes and bytes.
- Type codes are never reused: every class keeps the code it had.
- Graphs built from Python by the operators, align, mix, split and copy
  (tests/bytes_corpus.py) give the bytes, pickles, reprs, bounds, copies and
  renders the version gave (bytes_corpus.json holds their digests, written
  by write_corpus_digests.py): node identity shows in the bytes, so sharing
  across sums, runs and copies must be what it was.
"""
import json
import pathlib
import pickle
import re
import sys

import numpy as np
import pytest

import bytes_corpus
import wavemint as wm

FORMAT = pathlib.Path(__file__).resolve().parent / "data" / "format"
VERSIONS = sorted((p.name for p in FORMAT.iterdir() if p.is_dir() and p.name[0].isdigit()),
                  key=lambda v: tuple(int(n) for n in re.findall(r"\d+", v)))
MANIFESTS = {v: json.loads((FORMAT / v / "manifest.json").read_text()) for v in VERSIONS}
GRAPHS = [(v, name) for v in VERSIONS for name in MANIFESTS[v]["graphs"]]
PICKLES = [(v, name) for v in VERSIONS for name in MANIFESTS[v]["pickles"]]
CORPUS_DIGESTS = "bytes_corpus.json"
CORPUS_VERSIONS = [v for v in VERSIONS if (FORMAT / v / CORPUS_DIGESTS).exists()]


def test_released_versions_are_stored():
    assert "0.1.0" in VERSIONS
    # A release (a version without a pre-release, dev or local part) comes with
    # its files: write_golden.py writes them.
    if re.fullmatch(r"\d+\.\d+\.\d+", wm.__version__):
        assert wm.__version__ in VERSIONS, f"run tests/data/format/write_golden.py for {wm.__version__}"


@pytest.mark.parametrize("version", VERSIONS)
def test_every_stored_file_is_checked(version):
    manifest = MANIFESTS[version]
    assert manifest["version"] == version
    listed = {"manifest.json"} | set(manifest["pickles"])
    if version in CORPUS_VERSIONS:
        listed.add(CORPUS_DIGESTS)
    for name in manifest["graphs"]:
        listed |= {f"{name}.bin", f"{name}.npz"}
    assert {p.name for p in (FORMAT / version).iterdir()} == listed


@pytest.mark.parametrize("version, name", GRAPHS)
def test_stored_graph_round_trips_and_renders_the_same(version, name):
    entry = MANIFESTS[version]["graphs"][name]
    data = (FORMAT / version / f"{name}.bin").read_bytes()
    env = wm.deserialization(data)
    assert wm.serialization(env) == data
    assert repr(env) == entry["repr"]
    assert (env.start(), env.end(), env.is_complex()) == (
        entry["start"], entry["end"], entry["complex"])
    # A copy renders like the original, and pickling goes through the same bytes.
    assert wm.serialization(pickle.loads(pickle.dumps(env))) == data
    with np.load(FORMAT / version / f"{name}.npz") as arrays:
        assert set(arrays.files) == {r["array"] for r in entry["renders"]}
        for r in entry["renders"]:
            wc = wm.WaveCache(r["resolution"])
            if r["window"] is None:
                start, wave = wm.decode_envelope(env, wc)
            else:
                start, wave = wm.decode_envelope(env, wc, *r["window"])
            expected = arrays[r["array"]]
            where = f"{version}/{name} at resolution {r['resolution']}, window {r['window']}"
            assert start == r["start"], where
            assert wave.dtype == expected.dtype and wave.shape == expected.shape, where
            assert wave.tobytes() == expected.tobytes(), where


@pytest.mark.parametrize("version, name", PICKLES)
def test_stored_pickle_loads_into_the_same_objects(version, name):
    objs = pickle.loads((FORMAT / version / name).read_bytes())
    expected = MANIFESTS[version]["pickles"][name]
    assert [type(o).__name__ for o in objs] == [e["class"] for e in expected]
    assert [wm.serialization(o).hex() for o in objs] == [e["serialization"] for e in expected]


@pytest.mark.parametrize("version", VERSIONS)
def test_type_codes_are_never_reused(version):
    """Every class keeps the code the version wrote it with (the pickle holds an
    object of every class; the graphs' reprs show that the codes read back
    into the same classes)."""
    codes = MANIFESTS[version]["type_codes"]
    objs = [o for name in MANIFESTS[version]["pickles"]
            for o in pickle.loads((FORMAT / version / name).read_bytes())]
    assert {type(o).__name__ for o in objs} == set(codes)
    for o in objs:
        assert wm.serialization(o)[8] == codes[type(o).__name__], type(o).__name__
    # One code per class, except the two products, which share one and tell
    # themselves apart by a flag.
    by_code = {}
    for name, code in codes.items():
        by_code.setdefault(code, set()).add(name)
    assert all(len(names) == 1 or names == {"RealEnvProd", "COMPLEXEnvProd"}
               for names in by_code.values()), by_code


def test_documented_codes_are_the_stored_ones():
    """The table of type codes on the serialization page, which lists the
    module's kinds (docs/_ext/kind_table.py), gives every class of the latest
    version the code that version wrote it with."""
    docs = FORMAT.parents[2] / "docs"
    assert "wavemint-kinds" in (docs / "guide" / "serialization.md").read_text()
    sys.path.insert(0, str(docs / "_ext"))
    try:
        import kind_table
    finally:
        sys.path.remove(str(docs / "_ext"))
    documented = {name: code for code, names in kind_table.rows()
                  for name in re.findall(r"`(\w+)`", names)}
    stored = MANIFESTS[VERSIONS[-1]]["type_codes"]
    assert {name: documented.get(name) for name in stored} == stored


@pytest.fixture(scope="module")
def corpus_now():
    """The digests of bytes_corpus's graphs as the module under test gives them."""
    return {bytes_corpus.key_text(key): bytes_corpus.digests(d)
            for key, d in bytes_corpus.collect().items()}


@pytest.mark.parametrize("version", CORPUS_VERSIONS)
def test_operator_built_graphs_are_written_and_render_as_the_version_did(version, corpus_now):
    stored = json.loads((FORMAT / version / CORPUS_DIGESTS).read_text())
    assert stored["version"] == version
    graphs = stored["graphs"]
    assert len(graphs) > 600 and set(graphs) == set(corpus_now)
    differ = {key: sorted(k for k in graphs[key] if graphs[key][k] != corpus_now[key].get(k))
              for key in graphs if graphs[key] != corpus_now[key]}
    assert not differ, f"{len(differ)} graphs differ, as (graph: fields): {dict(list(differ.items())[:20])}"
