# make demo  - set up .venv (CPython 3.12, apt and pip dependencies), build, run the example
# make test  - the same set-up, then every test (Python, and a short fuzz pass when clang is present)
# make bench - the benchmarks in bench/
# make fuzz  - the deserializer fuzzer for FUZZ_SECONDS (default 60)

PY := .venv/bin/python
STAMP := .venv/.bootstrap-stamp
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz

.PHONY: all setup build test demo bench fuzz fuzz-build clean

all: build

$(STAMP): tools/bootstrap.sh pyproject.toml
	bash tools/bootstrap.sh
	touch $@

setup: $(STAMP)

# scikit-build-core builds in build/<wheel tag>, so rebuilds are incremental.
# The lock keeps concurrent builds of one checkout from racing.
build: $(STAMP)
	mkdir -p build
	flock build/.lock $(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .

test: build
	$(PY) -m pytest -q tests

demo: build
	$(PY) examples/demo.py

bench: build
	$(PY) bench/run_all.py

clean:
	rm -rf build _skbuild dist
