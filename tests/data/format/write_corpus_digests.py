"""Writes tests/data/format/<version>/bytes_corpus.json: digests of the
operator-built graphs of tests/bytes_corpus.py (bytes, pickles, reprs, bounds,
copies and renders) as one released version gives them.

Run once per released version, with that version's module first on the path
(a directory holding its wavemint*.so):

    PYTHONPATH=DIR .venv/bin/python tests/data/format/write_corpus_digests.py VERSION

It never overwrites. tests/test_format.py builds the same graphs with the
module under test and compares them with every stored version's digests.
"""
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1]))

import bytes_corpus  # noqa: E402
import wavemint as wm  # noqa: E402

NAME = "bytes_corpus.json"


def main():
    version = sys.argv[1]
    out = HERE / version / NAME
    if out.exists():
        sys.exit(f"{out} exists: a released version's files are never rewritten")
    graphs = {bytes_corpus.key_text(key): bytes_corpus.digests(d)
              for key, d in bytes_corpus.collect().items()}
    lines = [json.dumps(k) + ": " + json.dumps(v, separators=(",", ":"))
             for k, v in graphs.items()]
    text = ('{"version": ' + json.dumps(version) + ', "module": '
            + json.dumps(pathlib.Path(wm.__file__).name) + ', "graphs": {\n'
            + ",\n".join(lines) + "\n}}\n")
    json.loads(text)
    out.write_text(text)
    print(f"wrote {len(graphs)} graphs from {wm.__file__} to {out}")


if __name__ == "__main__":
    main()
