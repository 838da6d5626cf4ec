# make demo  - set up .venv (CPython 3.12, apt and pip dependencies), build, run the example
# make test  - the same set-up, then every test (Python, and a short fuzz pass when clang is present)
# make bench - the benchmarks in bench/
# make fuzz  - the deserializer fuzzer for FUZZ_SECONDS (default 60)
# make test-sanitized - every test against the module built with ASan + UBSan
# make fuzz-python    - the binding-layer fuzzer (atheris) for FUZZ_SECONDS
# make fuzz-replay    - the deserializer fuzzer's seeds and crash inputs, without clang

PY := .venv/bin/python
STAMP := .venv/.bootstrap-stamp
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz

.PHONY: all setup build test demo bench fuzz fuzz-build fuzz-run clean \
        sanitized-build test-sanitized fuzz-replay fuzz-python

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
	$(MAKE) test-sanitized fuzz-replay fuzz-python FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

demo: build
	$(PY) examples/demo.py

bench: build
	$(PY) bench/run_all.py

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

# The sanitized tree: the module and the fuzz replayer built with ASan and
# UBSan by the ordinary compiler, in build/asan (no clang needed). The module
# lands in build/asan/module; tools/run_sanitized.sh runs a command against it.
ASAN_DIR := build/asan
SANITIZED := tools/run_sanitized.sh $(ASAN_DIR)
TEST_FUZZ_SECONDS ?= 20

sanitized-build: $(STAMP)
	mkdir -p $(ASAN_DIR)
	PATH="$(CURDIR)/.venv/bin:$$PATH" flock $(ASAN_DIR)/.lock sh -c '\
	  test -f $(ASAN_DIR)/build.ninja || cmake -S . -B $(ASAN_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVEMINT_SANITIZE=ON \
	    -DPython_EXECUTABLE="$(CURDIR)/$(PY)" \
	    -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	    -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$(CURDIR)/$(ASAN_DIR)/module" >/dev/null; \
	  cmake --build $(ASAN_DIR) -j2 --target wavemint fuzz_replay'

# The whole suite against the sanitized module; any ASan, UBSan or leak
# report fails the run. Tests that cannot work under ASan are skipped with
# their reason (marker skip_under_sanitizer).
test-sanitized: sanitized-build
	$(SANITIZED) $(PY) -m pytest -q -p no:cacheprovider tests

# Replays the fuzzer seeds (and any saved crash input) with the sanitized
# replayer: the deserializer fuzz target without libFuzzer or clang.
fuzz-replay: sanitized-build build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	$(ASAN_DIR)/fuzz_replay $(FUZZ_DIR)/seeds $(wildcard fuzz/regressions $(FUZZ_DIR)/crash-*)

# Python-level fuzzing of the binding layer (atheris) against the sanitized
# module for FUZZ_SECONDS; findings land in build/fuzz-python/. libFuzzer's
# own leak check after every input is off (with Python objects on malloc it
# would scan the heap after nearly every input); LSan still checks at exit.
PYFUZZ_DIR := build/fuzz-python
fuzz-python: sanitized-build
	mkdir -p $(PYFUZZ_DIR)/corpus
	$(SANITIZED) $(PY) fuzz/fuzz_bindings.py -max_total_time=$(FUZZ_SECONDS) -timeout=60 \
	  -rss_limit_mb=0 -detect_leaks=0 -max_len=4096 -print_final_stats=1 \
	  -artifact_prefix=$(PYFUZZ_DIR)/ $(PYFUZZ_DIR)/corpus

clean:
	rm -rf build _skbuild dist
