#!/usr/bin/env bash
# Runs a command (normally .venv/bin/python ...) against the module of the
# ThreadSanitizer tree (make test-tsan): the TSan runtime and libstdc++
# preloaded into the interpreter, the instrumented module first on the
# import path, any report fatal.
#
#   tools/run_tsan.sh BUILD_DIR COMMAND...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift

source "$root/tools/sanitized_module.sh"
sanitized_module run_tsan "$build" libtsan.so "make test-tsan builds it"

export LD_PRELOAD="$runtime $stdcxx${LD_PRELOAD:+ $LD_PRELOAD}"
# Any report ends the process with an error. The interpreter and NumPy are
# not instrumented: TSan sees only the module's memory accesses (and every
# thread's synchronisation), so what it reports is the module's own.
# Reports go to files (BUILD_DIR/tsan-report.PID), which pytest's output
# capture cannot swallow; they are printed when the command fails.
rm -f "$build"/tsan-report.*
# die_after_fork=0: the module keeps one thread for up to a second after
# large buffers are freed (it returns them to the system, core/mapping_pool.h),
# so a test that forks soon after a render forks a process with two threads;
# the pool's fork handlers keep the child consistent, and the child starts
# render threads of its own, which TSan refuses by default.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:log_path=$build/tsan-report${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# NumPy's BLAS threads stay out of the run.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
export PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}"
# Read by tests/conftest.py, which checks that the module imported is this one.
export WAVEMINT_TSAN_MODULE="$module"
status=0
"$@" || status=$?
if compgen -G "$build/tsan-report.*" >/dev/null; then
    cat "$build"/tsan-report.* >&2
    [[ $status -ne 0 ]] || status=66
fi
exit $status
