# make demo  - set up .venv (CPython 3.12, apt and pip dependencies), build, run the example
# make test  - the same set-up, then every test (Python, and a short fuzz pass when clang is present)
# make bench - the benchmarks in bench/
# make docs  - the documentation into build/docs/html (warnings are errors)
# make typecheck - the type stubs against the built module (mypy.stubtest) and
#              mypy --strict on examples/ and the README example (also part of make test)
# make fuzz  - the deserializer fuzzer for FUZZ_SECONDS (default 60)

PY := .venv/bin/python
STAMP := .venv/.bootstrap-stamp
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz

.PHONY: all setup build test typecheck demo bench docs fuzz fuzz-build fuzz-run clean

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

# tests/test_typing.py runs stubtest (allowlist: tools/stubtest-allowlist.txt) and
# mypy --strict on examples/, the README's python blocks and tests/typecheck/.
typecheck: build
	$(PY) -m pytest -q tests/test_typing.py

demo: build
	$(PY) examples/demo.py

bench: build
	$(PY) bench/run_all.py

# Figures are drawn from the code on the pages and the API reference is read
# from the type stubs, so a build reflects the installed module.
docs: build
	$(PY) -m sphinx -W --keep-going -n -b html -d build/docs/doctrees docs build/docs/html
	@echo "docs written to build/docs/html/index.html"

# The fuzzer lives in its own clang tree (no Python module, sanitizers on).
# Seeds are serialized graphs of every class, written by the built module;
# the corpus grows in build/fuzz/corpus and crash inputs land in build/fuzz/.
FUZZ_ENV := PATH="$(CURDIR)/.venv/bin:$$PATH" CC=clang CXX=clang++

fuzz-build: $(STAMP)
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (bash tools/bootstrap.sh installs it)"; exit 1; }
	mkdir -p $(FUZZ_DIR)
	$(FUZZ_ENV) flock $(FUZZ_DIR)/.lock sh -c '\
	  test -f $(FUZZ_DIR)/build.ninja || cmake -S . -B $(FUZZ_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=Release -DWAVEMINT_PYTHON=OFF -DWAVEMINT_FUZZ=ON >/dev/null; \
	  cmake --build $(FUZZ_DIR) --target fuzz_deserialize'

# Runs the already built fuzzer; `make fuzz` builds everything first.
fuzz-run: fuzz-build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/fuzz_deserialize -max_total_time=$(FUZZ_SECONDS) -timeout=30 \
	  -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds

fuzz: build
	$(MAKE) fuzz-run

clean:
	rm -rf build _skbuild dist
