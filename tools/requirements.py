"""Prints, one a line, the Python requirements that pyproject.toml names for
a set of its extras: the build system's requirements, the project's own
dependencies and each extra named on the command line, with references of
one extra to others (`wavemint[plot,dask]`) expanded.

    python tools/requirements.py test wheel      # what bootstrap.sh test installs

pip then installs exactly these, so the module itself is not built a second
time for an `install .[test]`. Runs on the interpreter of the venv (tomllib,
Python 3.11 and later).
"""
import pathlib
import re
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[1]
SELF = re.compile(r"^\s*wavemint\s*\[([^\]]*)\]\s*(;.*)?$", re.I)


def requirements(extras, pyproject=ROOT / "pyproject.toml"):
    data = tomllib.loads(pyproject.read_text())
    optional = data["project"].get("optional-dependencies", {})
    out = list(data["build-system"]["requires"]) + list(data["project"]["dependencies"])
    seen = set()
    todo = list(extras)
    while todo:
        extra = todo.pop(0)
        if extra in seen:
            continue
        if extra not in optional:
            raise SystemExit(f"requirements.py: pyproject.toml has no extra {extra!r} "
                             f"(it has {', '.join(sorted(optional))})")
        seen.add(extra)
        for req in optional[extra]:
            m = SELF.match(req)
            if m:
                todo.extend(e.strip() for e in m.group(1).split(",") if e.strip())
            else:
                out.append(req)
    return list(dict.fromkeys(out))


if __name__ == "__main__":
    print("\n".join(requirements(sys.argv[1:])))
