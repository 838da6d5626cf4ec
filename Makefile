# make demo  - set up .venv (CPython 3.12, the apt and pip packages the module
#              needs), build, run the example
# make test  - the test set-up (the test and wheel extras: pytest, xdist, mypy,
#              dask, sphinx, atheris, zig, auditwheel; the cp313 build
#              environment), then two streams side by side: build, the portable
#              wheels and every test; the sanitized build, the same tests under
#              ASan + UBSan, and short fuzz passes
# make wheel - dist/wavemint-*-manylinux_2_28_x86_64.whl for CPython 3.12 and
#              3.13 and ...-cp313-manylinux_2_28_aarch64.whl, built with zig
#              against glibc 2.28, libnettle inside
# make test-aarch64 - the aarch64 wheel under qemu-user with Debian's arm64
#              CPython 3.13: its renders against x86-64's, part of the suite
# make bench - the benchmarks in bench/
# make docs  - the documentation into build/docs/html (warnings are errors); its
#              set-up is the module's and the docs extra, not the test toolchain
# make typecheck - the type stubs against the built module (mypy.stubtest) and
#              mypy --strict on examples/ and the README example (also part of make test)
# make fuzz  - the deserializer fuzzer (clang + libFuzzer) for FUZZ_SECONDS (default 60)
# make test-sanitized - every test against the module built with ASan + UBSan
# make fuzz-python    - the binding-layer fuzzer (atheris) for FUZZ_SECONDS
# make fuzz-replay    - the deserializer fuzzer's seeds and crash inputs, without clang
# make export-check   - the companion's DAC code kernels against their definition (sanitized)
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
# Every CMake tree compiles through ccache (when installed: bootstrap.sh wheel
# installs it), into build/ccache with paths taken relative to this
# checkout, so that what two trees compile alike is compiled once: the core
# of the cp312 and cp313 wheels, and that of the release tree and the sdist
# check (which unpacks the sdist under build/, see tests/test_sdist.py).
ifneq ($(shell command -v ccache),)
export CMAKE_C_COMPILER_LAUNCHER := ccache
export CMAKE_CXX_COMPILER_LAUNCHER := ccache
export CCACHE_DIR := $(CURDIR)/build/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
endif

SHELL := /bin/bash

PHONY_WHEELS := wheel-x86_64 wheel-aarch64
.PHONY: all setup build wheel $(PHONY_WHEELS) test test-main test-aarch64 test-stream-tests test-stream-asan typecheck demo bench docs fuzz fuzz-build fuzz-run clean \
        sanitized-build test-sanitized fuzz-replay fuzz-python fuzz-python-cov tsan-build test-tsan phasor-check \
        export-check fuzz-pass fuzz-python-pass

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

# The wheels are built against glibc 2.28, not this machine's C library, so
# that they install on RHEL/Rocky/Alma 8, Debian 11, Ubuntu 20.04 and later:
# zig (the ziglang package) compiles and links for x86_64-linux-gnu.2.28
# (tools/wheel/zig_toolchain.sh writes its wrappers and CMake toolchain into
# build/zig/ARCH), libnettle is built from Debian's source with it into
# build/wheel-deps/ARCH, and the complex error function is the Faddeeva
# package compiled into the module (libcerf's source cannot be had here).
# .venv builds the cp312 wheel and the build environment .venv-3.13
# (bootstrap.sh wheel makes it) the cp313 one, each in its own incremental
# tree build/wheel-<tag>. auditwheel copies libnettle into each wheel and
# checks that nothing needs a newer glibc than the manylinux_2_28 tag allows.
ZIG_DIR := build/zig
DEPS_DIR := build/wheel-deps
DEBIAN_SRC := build/debian-src
WHEEL_PLAT := manylinux_2_28
WHEEL_PYTHONS := .venv .venv-3.13

$(ZIG_DIR)/%/toolchain.cmake: tools/wheel/zig_toolchain.sh | .venv/.bootstrap-wheel
	bash tools/wheel/zig_toolchain.sh $* $(ZIG_DIR)/$* $(PY)

$(DEPS_DIR)/%/lib/pkgconfig/nettle.pc: tools/wheel/build_nettle.sh tools/wheel/debian_source.sh \
                                      $(ZIG_DIR)/%/toolchain.cmake
	bash tools/wheel/build_nettle.sh $* $(ZIG_DIR)/$* $(DEPS_DIR)/$* $(DEBIAN_SRC)
.PRECIOUS: $(ZIG_DIR)/%/toolchain.cmake $(DEPS_DIR)/%/lib/pkgconfig/nettle.pc

# The scikit-build-core settings of a wheel build for ARCH: its toolchain,
# the compiled-in complex error function; the test-only module ($(2): ON or
# OFF), which no wheel holds, lands in build/test-modules-ARCH.
wheel_config = -C build-dir=build/wheel-{wheel_tag} \
  -C cmake.define.CMAKE_TOOLCHAIN_FILE=$(CURDIR)/$(ZIG_DIR)/$(1)/toolchain.cmake \
  -C cmake.define.WAVEMINT_CERF=faddeeva -C cmake.define.WAVEMINT_TEST_MODULE=$(2) \
  -C cmake.define.CMAKE_LIBRARY_OUTPUT_DIRECTORY=$(CURDIR)/build/test-modules-$(1)

wheel: wheel-x86_64 wheel-aarch64

wheel-x86_64: .venv/.bootstrap-wheel $(DEPS_DIR)/x86_64/lib/pkgconfig/nettle.pc
	mkdir -p build $(WHEEL_DIR)
	rm -f $(WHEEL_DIR)/*.whl $(DIST_DIR)/wavemint-*_x86_64.whl
	for env in $(WHEEL_PYTHONS); do \
	  echo "== building the x86_64 wheel with $$env ($$($$env/bin/python -V)) and zig"; \
	  PKG_CONFIG_LIBDIR=$(CURDIR)/$(DEPS_DIR)/x86_64/lib/pkgconfig \
	    flock build/.lock-wheel $$env/bin/python -m pip --disable-pip-version-check -v wheel \
	    --no-build-isolation --no-deps -w $(WHEEL_DIR) $(call wheel_config,x86_64,OFF) . || exit 1; \
	done
	@echo "== repairing the wheels with auditwheel ($(WHEEL_PLAT))"
	for whl in $(WHEEL_DIR)/wavemint-*.whl; do \
	  PATH="$(CURDIR)/.venv/bin:$$PATH" LD_LIBRARY_PATH=$(CURDIR)/$(DEPS_DIR)/x86_64/lib \
	    .venv/bin/auditwheel repair --only-plat --plat $(WHEEL_PLAT)_x86_64 -w $(DIST_DIR) $$whl || exit 1; \
	done
	@ls -l $(DIST_DIR)/wavemint-*_x86_64.whl

# The aarch64 wheel (CPython 3.13), cross-built the same way: zig for
# aarch64-linux-gnu.2.28, libnettle from Debian's source, and the headers of
# the target's CPython from Debian's arm64 packages, unpacked with an
# interpreter that qemu-user runs into build/sysroot/aarch64
# (tools/wheel/debian_sysroot.sh). The test-only module is built too, for
# the part of the suite run under qemu (tests/test_aarch64.py).
SYSROOT_AARCH64 := build/sysroot/aarch64
AARCH64_SUITE := trixie
$(SYSROOT_AARCH64)/root/usr/bin/python3.13: tools/wheel/debian_sysroot.sh tools/wheel/debian_apt.sh
	bash tools/wheel/debian_sysroot.sh $(AARCH64_SUITE) arm64 $(SYSROOT_AARCH64) python3.13 libpython3.13-dev
	mkdir -p $(SYSROOT_AARCH64)/pyinclude
	ln -sfn ../root/usr/include/aarch64-linux-gnu $(SYSROOT_AARCH64)/pyinclude/aarch64-linux-gnu

wheel-aarch64: .venv/.bootstrap-wheel $(DEPS_DIR)/aarch64/lib/pkgconfig/nettle.pc \
               $(SYSROOT_AARCH64)/root/usr/bin/python3.13
	mkdir -p build $(WHEEL_DIR)-aarch64
	rm -f $(WHEEL_DIR)-aarch64/*.whl $(DIST_DIR)/wavemint-*_aarch64.whl
	@echo "== cross-building the aarch64 wheel with .venv-3.13 and zig"
	PKG_CONFIG_LIBDIR=$(CURDIR)/$(DEPS_DIR)/aarch64/lib/pkgconfig \
	  SETUPTOOLS_EXT_SUFFIX=.cpython-313-aarch64-linux-gnu.so _PYTHON_HOST_PLATFORM=linux-aarch64 \
	  CFLAGS="-isystem $(CURDIR)/$(SYSROOT_AARCH64)/pyinclude" \
	  CXXFLAGS="-isystem $(CURDIR)/$(SYSROOT_AARCH64)/pyinclude" \
	  flock build/.lock-wheel-aarch64 .venv-3.13/bin/python -m pip --disable-pip-version-check -v wheel \
	  --no-build-isolation --no-deps -w $(WHEEL_DIR)-aarch64 $(call wheel_config,aarch64,ON) \
	  -C cmake.python-hints=false -C cmake.define.Python_EXECUTABLE=$(CURDIR)/.venv-3.13/bin/python \
	  -C cmake.define.Python_INCLUDE_DIR=$(CURDIR)/$(SYSROOT_AARCH64)/root/usr/include/python3.13 \
	  -C cmake.define.PYTHON_MODULE_EXTENSION=.cpython-313-aarch64-linux-gnu.so .
	@echo "== repairing the aarch64 wheel with auditwheel ($(WHEEL_PLAT))"
	PATH="$(CURDIR)/.venv/bin:$$PATH" LD_LIBRARY_PATH=$(CURDIR)/$(DEPS_DIR)/aarch64/lib \
	  $(PY) tools/wheel/auditwheel_for.py aarch64 repair --only-plat --plat $(WHEEL_PLAT)_aarch64 \
	  -w $(DIST_DIR) $(WHEEL_DIR)-aarch64/wavemint-*.whl
	@ls -l $(DIST_DIR)/wavemint-*_aarch64.whl

# Two streams run side by side, so that both cores stay busy: the module,
# the wheels and every test in two pytest-xdist workers (the wheel tests in
# one of them, as one group: they share one fresh venv per wheel); and the
# sanitized build, the whole suite under ASan + UBSan, the phasor check, the
# fuzzer seeds and a short fuzz pass. Each stream's lines carry its name.
XDIST := -n 2 --dist loadgroup
test: .venv/.bootstrap-test
	@echo "== two streams: [tests] build, wheels, the suite; [asan] the sanitized build and suite"
	$(MAKE) --no-print-directory -j2 test-stream-tests test-stream-asan

test-stream-tests:
	set -o pipefail; $(MAKE) --no-print-directory test-main 2>&1 | sed -u 's/^/[tests] /'

test-stream-asan:
	set -o pipefail; $(MAKE) --no-print-directory test-sanitized phasor-check export-check fuzz-replay \
	  fuzz-python-pass 2>&1 | sed -u 's/^/[asan] /'

# The wheel is built first; the tests install it into fresh venvs.
test-main: .venv/.bootstrap-test build wheel-x86_64
	@echo "== running the tests"
	WAVEMINT_WHEEL_REQUIRED=1 $(PY) -m pytest $(XDIST) tests

# The aarch64 wheel under qemu-user (tests/test_aarch64.py): its build and
# the emulated runs take about as long as the rest of make test's wheel work,
# so they have a target of their own (make wheel builds the wheel).
test-aarch64: .venv/.bootstrap-test wheel-x86_64 wheel-aarch64
	WAVEMINT_WHEEL_REQUIRED=1 WAVEMINT_AARCH64_REQUIRED=1 $(PY) -m pytest tests/test_aarch64.py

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
DESERIALIZE_FLAGS := -timeout=30 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1
fuzz-run: fuzz-build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/fuzz_deserialize -max_total_time=$(FUZZ_SECONDS) $(DESERIALIZE_FLAGS) $(FUZZ_FLAGS) \
	  -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds fuzz/regressions

# The passes of make test are fixed: the seeds and the inputs of fixed
# findings, then a fixed number of mutations from a fixed seed, into a corpus
# emptied first, without reloading it (-reload=0), with renders on one thread
# and, where the system allows, without address-space randomisation (which
# moves hash tables keyed by addresses onto other code paths, and so changes
# which mutants the coverage keeps): every run tries the same inputs, so a
# failure is what a change broke. Exploring with new seeds is make fuzz,
# fuzz-python and fuzz-python-cov.
TEST_FUZZ_SEED ?= 20240611
FIXED_PASS := WAVEMINT_NUM_THREADS=1 $(shell setarch -R true >/dev/null 2>&1 && echo setarch -R)
FIXED_FLAGS = -seed=$(TEST_FUZZ_SEED) -reload=0

# The deserializer's pass (tests/test_fuzz_smoke.py runs it).
TEST_DESERIALIZE_RUNS ?= 3000
fuzz-pass: fuzz-build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	rm -rf $(FUZZ_DIR)/pass && mkdir -p $(FUZZ_DIR)/pass
	$(FIXED_PASS) $(FUZZ_DIR)/fuzz_deserialize $(FIXED_FLAGS) -runs=$(TEST_DESERIALIZE_RUNS) \
	  $(DESERIALIZE_FLAGS) -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/pass $(FUZZ_DIR)/seeds \
	  fuzz/regressions

fuzz: .venv/.bootstrap-fuzz build
	$(MAKE) fuzz-run

# The sanitized tree: the module and the fuzz replayer built with ASan and
# UBSan by the ordinary compiler, in build/asan (no clang needed). The module
# lands in build/asan/module; tools/run_sanitized.sh runs a command against it.
ASAN_DIR := build/asan
SANITIZED := tools/run_sanitized.sh $(ASAN_DIR)

sanitized-build: .venv/.bootstrap-test
	mkdir -p $(ASAN_DIR)
	$(CMAKE_ENV) flock $(ASAN_DIR)/.lock sh -c '\
	  test -f $(ASAN_DIR)/build.ninja || cmake --preset asan >/dev/null; cmake --build --preset asan'

# The whole suite against the sanitized module; any ASan, UBSan or leak
# report fails the run. Tests that cannot work under ASan are skipped with
# their reason (marker skip_under_sanitizer).
test-sanitized: sanitized-build
	$(SANITIZED) $(PY) -m pytest -q -p no:cacheprovider --durations=15 $(XDIST) tests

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

# The DAC code kernels of the companion extension (src/export) against their
# definition, code for code, on every stride, width and tie
# (tests/native/export_check.cpp).
export-check: sanitized-build
	$(ASAN_DIR)/export_check 2000

# Replays the fuzzer seeds (and any saved crash input) with the sanitized
# replayer: the deserializer fuzz target without libFuzzer or clang.
fuzz-replay: sanitized-build build
	$(PY) fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	$(ASAN_DIR)/fuzz_replay $(FUZZ_DIR)/seeds $(wildcard fuzz/regressions $(FUZZ_DIR)/crash-*)

# Python-level fuzzing of the binding layer (atheris) against the sanitized
# module for FUZZ_SECONDS; findings land in build/fuzz-python/. It starts from
# the seed inputs (fuzz_bindings.py --seeds: every binding reached), the
# committed corpus and the inputs of fixed findings. Inputs may grow to
# -max_len at once (-len_control=0): the hostile graphs among the seeds are
# kilobytes long. libFuzzer's own leak check after every input is off (with
# Python objects on malloc it would scan the heap after nearly every input);
# LSan still checks at exit.
PYFUZZ_DIR := build/fuzz-python
PYFUZZ_CORPUS := fuzz/binding_corpus
PYFUZZ_REGRESSIONS := fuzz/binding_regressions
PYFUZZ_FLAGS := -timeout=60 -rss_limit_mb=0 -detect_leaks=0 -max_len=65536 -len_control=0 -keep_seed=1 \
  -print_final_stats=1
# Each run writes its own copy of the seeds (runs may go on side by side).
PYFUZZ_SEEDS = rm -rf $(1) && $(PY) fuzz/fuzz_bindings.py --seeds $(1)

fuzz-python: sanitized-build build
	$(call PYFUZZ_SEEDS,$(PYFUZZ_DIR)/seeds)
	mkdir -p $(PYFUZZ_DIR)/corpus
	$(SANITIZED) $(PY) fuzz/fuzz_bindings.py -max_total_time=$(FUZZ_SECONDS) $(PYFUZZ_FLAGS) \
	  $(FUZZ_FLAGS) -artifact_prefix=$(PYFUZZ_DIR)/ $(PYFUZZ_DIR)/corpus $(PYFUZZ_DIR)/seeds \
	  $(wildcard $(PYFUZZ_CORPUS) $(PYFUZZ_REGRESSIONS))

# The fixed pass of make test (see fuzz-pass): the same inputs, then
# TEST_FUZZ_RUNS mutations.
TEST_FUZZ_RUNS ?= 1000
fuzz-python-pass: sanitized-build build
	$(call PYFUZZ_SEEDS,$(PYFUZZ_DIR)/pass-seeds)
	rm -rf $(PYFUZZ_DIR)/pass && mkdir -p $(PYFUZZ_DIR)/pass
	$(FIXED_PASS) $(SANITIZED) $(PY) fuzz/fuzz_bindings.py $(FIXED_FLAGS) -runs=$(TEST_FUZZ_RUNS) \
	  $(PYFUZZ_FLAGS) -artifact_prefix=$(PYFUZZ_DIR)/ $(PYFUZZ_DIR)/pass $(PYFUZZ_DIR)/pass-seeds \
	  $(wildcard $(PYFUZZ_CORPUS) $(PYFUZZ_REGRESSIONS))

# The binding-layer fuzzer with coverage feedback: the module built by clang
# with -fsanitize=fuzzer-no-link,address (the preset fuzz-python-cov, in
# build/fuzz-python-cov), loaded into an interpreter with atheris' ASan and
# libFuzzer runtime preloaded (and libstdc++, so that C++ exceptions pass
# ASan's interceptors), so libFuzzer keeps the inputs that reach new code of
# the module. It starts from the inputs of fuzz-python. Findings and the
# corpus land in build/fuzz-python-cov/.
PYFUZZ_COV_DIR := build/fuzz-python-cov
fuzz-python-cov: .venv/.bootstrap-fuzz build
	@command -v clang++ >/dev/null || { echo "make fuzz-python-cov needs clang (bash tools/bootstrap.sh fuzz installs it)"; exit 1; }
	$(call PYFUZZ_SEEDS,$(PYFUZZ_COV_DIR)/seeds)
	@echo "== building the module for coverage-guided fuzzing (clang, fuzzer-no-link, ASan)"
	mkdir -p $(PYFUZZ_COV_DIR)/corpus
	$(CMAKE_ENV) flock $(PYFUZZ_COV_DIR)/.lock sh -c '\
	  test -f $(PYFUZZ_COV_DIR)/build.ninja || cmake --preset fuzz-python-cov >/dev/null; \
	  cmake --build --preset fuzz-python-cov'
	LD_PRELOAD="$$($(PY) -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))') \
	  $$(g++ -print-file-name=libstdc++.so.6)" \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 PYTHONMALLOC=malloc \
	  PYTHONPATH="$(CURDIR)/$(PYFUZZ_COV_DIR)/module" \
	  $(PY) fuzz/fuzz_bindings.py -max_total_time=$(FUZZ_SECONDS) $(PYFUZZ_FLAGS) $(FUZZ_FLAGS) \
	  -artifact_prefix=$(PYFUZZ_COV_DIR)/ $(PYFUZZ_COV_DIR)/corpus $(PYFUZZ_COV_DIR)/seeds \
	  $(wildcard $(PYFUZZ_CORPUS) $(PYFUZZ_REGRESSIONS))

clean:
	rm -rf build _skbuild dist
