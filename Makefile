# make demo  - set up .venv (CPython 3.12, the apt and pip packages the module
#              needs), build, run the example
# make test  - the test set-up (the test and wheel extras: pytest, mypy, dask,
#              sphinx, atheris, auditwheel; the cp313 build environment), build,
#              the portable wheels, every test, the same tests under ASan +
#              UBSan, and short fuzz passes
# make wheel - dist/wavemint-*-manylinux_*.whl for CPython 3.12 and 3.13, with
#              libcerf and libnettle inside
# make bench - the benchmarks in bench/
# make docs  - the documentation into build/docs/html (warnings are errors); its
#              set-up is the module's and the docs extra, not the test toolchain
# make typecheck - the type stubs against the built module (mypy.stubtest) and
#              mypy --strict on examples/ and the README example (also part of make test)
# make fuzz  - the deserializer fuzzer (clang + libFuzzer) for FUZZ_SECONDS (default 60)
# make test-sanitized - every test against the module built with ASan + UBSan
# make fuzz-python    - the binding-layer fuzzer (atheris) for FUZZ_SECONDS
# make fuzz-replay    - the deserializer fuzzer's seeds and crash inputs, without clang
# make test-tsan      - the thread and differential tests against the module built with
#              ThreadSanitizer, several threads per render (not in make test: a
#              third instrumented build would take CI past its time budget)
# make fuzz-python-cov - the binding-layer fuzzer, coverage-guided: the module built by
#              clang for libFuzzer's coverage and ASan, for FUZZ_SECONDS (not in make test)
#   The fuzzers hold every render to a cost predicted from its graph (an overrun is
#   a finding). FUZZ_FLAGS adds libFuzzer flags to the runs, for instance for make fuzz
#   FUZZ_FLAGS="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1" to go on
#   after a finding (one worker process); WAVEMINT_FUZZ_COST=1 in the environment makes
#   the deserializer fuzzer print every render's counted and predicted work.
#
# Set-up is tools/bootstrap.sh MODE (demo, docs, wheel, test, fuzz: which mode
# includes which is written there), installing the extra MODE of
# pyproject.toml; its stamp .venv/.bootstrap-MODE is redone when the script or
# pyproject.toml changes. The sanitized and fuzz trees are CMake presets
# (CMakePresets.json).

PY := .venv/bin/python
FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=
FUZZ_DIR := build/fuzz
WHEEL_DIR := build/wheel
DIST_DIR := dist
# Parallel compile jobs of the module and fuzzer builds (CMake/Ninja).
CMAKE_BUILD_PARALLEL_LEVEL ?= 2
export CMAKE_BUILD_PARALLEL_LEVEL

.PHONY: all setup build wheel test typecheck demo bench docs fuzz fuzz-build fuzz-run clean \
        sanitized-build test-sanitized fuzz-replay fuzz-python fuzz-python-cov tsan-build test-tsan phasor-check

all: build

# bootstrap.sh writes the stamp of the mode and of every mode it includes.
.venv/.bootstrap-%: tools/bootstrap.sh tools/requirements.py pyproject.toml
	bash tools/bootstrap.sh $*
.PRECIOUS: .venv/.bootstrap-%

setup: .venv/.bootstrap-test

# scikit-build-core builds in build/<wheel tag>, so rebuilds are incremental;
# -v shows CMake's and the compiler's progress lines. The lock keeps
# concurrent builds of one checkout from racing.
PIP_BUILD := $(PY) -m pip --disable-pip-version-check -v
build: .venv/.bootstrap-demo
	@echo "== building and installing wavemint into .venv"
	mkdir -p build
	flock build/.lock $(PIP_BUILD) install --no-build-isolation --no-deps .

# The same build tree makes the cp312 wheel; the cp313 wheel is built by the
# build environment .venv-3.13 (bootstrap.sh wheel makes it, and stops with a
# message if CPython 3.13 is missing) in its own incremental tree,
# build/cp313-cp313-linux_x86_64. auditwheel copies the libraries the module
# links (libcerf, libnettle) into each wheel and gives it the manylinux tag
# they allow.
wheel: .venv/.bootstrap-wheel
	mkdir -p build $(WHEEL_DIR)
	rm -f $(WHEEL_DIR)/*.whl $(DIST_DIR)/wavemint-*.whl
	for env in .venv .venv-3.*; do \
	  echo "== building the wheel with $$env ($$($$env/bin/python -V))"; \
	  flock build/.lock $$env/bin/python -m pip --disable-pip-version-check -v wheel \
	    --no-build-isolation --no-deps -w $(WHEEL_DIR) . || exit 1; \
	done
	@echo "== repairing the wheels with auditwheel"
	for whl in $(WHEEL_DIR)/wavemint-*.whl; do \
	  PATH="$(CURDIR)/.venv/bin:$$PATH" .venv/bin/auditwheel repair -w $(DIST_DIR) $$whl || exit 1; \
	done
	@ls -l $(DIST_DIR)/wavemint-*.whl

# The wheel is built first, with its progress shown; the tests install it
# into a fresh venv. Then the sanitized tree: the whole suite again, the C++
# fuzzer's seeds replayed, and a short pass of the binding-layer fuzzer.
test: .venv/.bootstrap-test build wheel
	@echo "== running the tests"
	WAVEMINT_WHEEL_REQUIRED=1 $(PY) -m pytest tests
	@echo "== the tests again under ASan + UBSan, the phasor check, then short fuzz passes"
	$(MAKE) test-sanitized phasor-check fuzz-replay fuzz-python FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# tests/test_typing.py runs stubtest (allowlist: tools/stubtest-allowlist.txt) and
# mypy --strict on examples/, the README's python blocks and tests/typecheck/.
typecheck: .venv/.bootstrap-test build
	$(PY) -m pytest -q tests/test_typing.py

demo: build
	@echo "== running examples/demo.py"
	$(PY) examples/demo.py

bench: build
	$(PY) bench/run_all.py

# Figures are drawn from the code on the pages and the API reference is read
# from the type stubs, so a build reflects the installed module. The set-up
# is the docs mode: the module's build and the docs extra (Sphinx, MyST,
# furo, and matplotlib and Dask, which the pages' code imports).
docs: .venv/.bootstrap-docs build
	$(PY) -m sphinx -W --keep-going -n -b html -d build/docs/doctrees docs build/docs/html
	@echo "docs written to build/docs/html/index.html"

# The fuzzer lives in its own clang tree (no Python module, sanitizers on).
# Seeds are serialized graphs of every class, written by the built module;
# the corpus grows in build/fuzz/corpus and crash inputs land in build/fuzz/.
CMAKE_ENV := PATH="$(CURDIR)/.venv/bin:$$PATH"

fuzz-build: .venv/.bootstrap-fuzz
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (bash tools/bootstrap.sh fuzz installs it)"; exit 1; }
	@echo "== building the deserializer fuzzer (clang, sanitizers)"
	mkdir -p $(FUZZ_DIR)
	$(CMAKE_ENV) flock $(FUZZ_DIR)/.lock sh -c '\
	  test -f $(FUZZ_DIR)/build.ninja || cmake --preset fuzz; cmake --build --preset fuzz'

# Runs the already built fuzzer; `make fuzz` builds everything first.
fuzz-run: fuzz-build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/fuzz_deserialize -max_total_time=$(FUZZ_SECONDS) -timeout=30 \
	  -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 $(FUZZ_FLAGS) \
	  -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds

fuzz: .venv/.bootstrap-fuzz build
	$(MAKE) fuzz-run

# The sanitized tree: the module and the fuzz replayer built with ASan and
# UBSan by the ordinary compiler, in build/asan (no clang needed). The module
# lands in build/asan/module; tools/run_sanitized.sh runs a command against it.
ASAN_DIR := build/asan
SANITIZED := tools/run_sanitized.sh $(ASAN_DIR)
TEST_FUZZ_SECONDS ?= 20

sanitized-build: .venv/.bootstrap-test
	mkdir -p $(ASAN_DIR)
	$(CMAKE_ENV) flock $(ASAN_DIR)/.lock sh -c '\
	  test -f $(ASAN_DIR)/build.ninja || cmake --preset asan >/dev/null; cmake --build --preset asan'

# The whole suite against the sanitized module; any ASan, UBSan or leak
# report fails the run. Tests that cannot work under ASan are skipped with
# their reason (marker skip_under_sanitizer).
test-sanitized: sanitized-build
	$(SANITIZED) $(PY) -m pytest -q -p no:cacheprovider --durations=15 tests

# The render's threads under ThreadSanitizer (build/tsan): the thread tests
# (every render path forced parallel on the random corpus, large graphs at
# 1, 2, 3 and 8 threads, a fork after a parallel render), the
# differential tests, with several threads per render, and the pool of freed
# memory with its returning thread. Any report fails.
TSAN_DIR := build/tsan
tsan-build: .venv/.bootstrap-test
	mkdir -p $(TSAN_DIR)
	$(CMAKE_ENV) flock $(TSAN_DIR)/.lock sh -c '\
	  test -f $(TSAN_DIR)/build.ninja || cmake --preset tsan >/dev/null; cmake --build --preset tsan'

test-tsan: tsan-build
	WAVEMINT_NUM_THREADS=4 tools/run_tsan.sh $(TSAN_DIR) $(PY) -m pytest -q -p no:cacheprovider \
	  tests/test_threads.py tests/test_render_differential.py tests/test_memory_reuse.py

# The fast phasors (core/phasor.cpp) against the C library's cos and sin on
# millions of angles, bit for bit (tests/native/phasor_check.cpp).
phasor-check: sanitized-build
	$(ASAN_DIR)/phasor_check 1000000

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
	  -rss_limit_mb=0 -detect_leaks=0 -max_len=4096 -print_final_stats=1 $(FUZZ_FLAGS) \
	  -artifact_prefix=$(PYFUZZ_DIR)/ $(PYFUZZ_DIR)/corpus


# The binding-layer fuzzer with coverage feedback: the module built by clang
# with -fsanitize=fuzzer-no-link,address (the preset fuzz-python-cov, in
# build/fuzz-python-cov), loaded into an interpreter with atheris' ASan and
# libFuzzer runtime preloaded (and libstdc++, so that C++ exceptions pass
# ASan's interceptors), so libFuzzer keeps the inputs that reach new code of
# the module. Findings and the corpus land in build/fuzz-python-cov/.
PYFUZZ_COV_DIR := build/fuzz-python-cov
fuzz-python-cov: .venv/.bootstrap-fuzz
	@command -v clang++ >/dev/null || { echo "make fuzz-python-cov needs clang (bash tools/bootstrap.sh fuzz installs it)"; exit 1; }
	@echo "== building the module for coverage-guided fuzzing (clang, fuzzer-no-link, ASan)"
	mkdir -p $(PYFUZZ_COV_DIR)/corpus
	$(CMAKE_ENV) flock $(PYFUZZ_COV_DIR)/.lock sh -c '\
	  test -f $(PYFUZZ_COV_DIR)/build.ninja || cmake --preset fuzz-python-cov >/dev/null; \
	  cmake --build --preset fuzz-python-cov'
	LD_PRELOAD="$$($(PY) -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))') \
	  $$(g++ -print-file-name=libstdc++.so.6)" \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 PYTHONMALLOC=malloc \
	  PYTHONPATH="$(CURDIR)/$(PYFUZZ_COV_DIR)/module" \
	  $(PY) fuzz/fuzz_bindings.py -max_total_time=$(FUZZ_SECONDS) -timeout=60 \
	  -rss_limit_mb=0 -detect_leaks=0 -max_len=4096 -print_final_stats=1 $(FUZZ_FLAGS) \
	  -artifact_prefix=$(PYFUZZ_COV_DIR)/ $(PYFUZZ_COV_DIR)/corpus

clean:
	rm -rf build _skbuild dist
