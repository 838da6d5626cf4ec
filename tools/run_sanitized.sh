#!/usr/bin/env bash
# Runs a command (normally .venv/bin/python ...) against the module of the
# sanitized tree (make sanitized-build): the AddressSanitizer runtime and
# libstdc++ preloaded into the interpreter (ASan must come first; libstdc++
# so that C++ exceptions thrown in the module pass ASan's interceptors), the
# sanitized module first on the import path, any report fatal.
#
#   tools/run_sanitized.sh BUILD_DIR COMMAND...
#
# Child interpreters started by the tests inherit all of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift

module_dir="$build/module"
module=$(ls "$module_dir"/wavemint.*.so 2>/dev/null | head -n 1 || true)
[[ -n "$module" ]] || { echo "run_sanitized: no module in $module_dir (make sanitized-build)" >&2; exit 2; }

# The runtime the module was linked against, by its resolved path.
runtime() { ldd "$module" | awk -v lib="$1" 'index($1, lib) == 1 { print $3; exit }'; }
asan=$(runtime libasan.so)
stdcxx=$(runtime libstdc++.so)
[[ -n "$asan" && -n "$stdcxx" ]] || { echo "run_sanitized: $module is not linked against ASan" >&2; exit 2; }

export LD_PRELOAD="$asan $stdcxx${LD_PRELOAD:+ $LD_PRELOAD}"
# Leaks are reported, except CPython's own objects that live until exit
# (listed in the suppression file). Any report ends the process with an error.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Python objects come from malloc, so ASan sees their lifetimes too.
export PYTHONMALLOC=malloc
export PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}"
# Read by tests/conftest.py: skips what cannot run under ASan and checks that
# the module imported is this one.
export WAVEMINT_SANITIZED_MODULE="$module"
exec "$@"
