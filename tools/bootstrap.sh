#!/usr/bin/env bash
# Creates .venv with CPython 3.12 and installs what one kind of run needs:
# Debian packages through apt-get, Python packages from PyPI.
#
#   bash tools/bootstrap.sh demo    build the module and run examples/demo.py
#   bash tools/bootstrap.sh docs    + the documentation build (make docs)
#   bash tools/bootstrap.sh wheel   + the tools that make portable wheels, and the
#                                   build environment of the CPython 3.13 wheel
#   bash tools/bootstrap.sh test    + everything `make test` runs (pytest, mypy, dask, docs, ...)
#   bash tools/bootstrap.sh fuzz    + clang and libFuzzer for `make fuzz`
#
# Mode M installs the Debian packages listed for it below and the extra M of
# pyproject.toml (the one list of Python packages; tools/requirements.py reads
# it), after those of the modes it includes. On success it writes the stamp
# .venv/.bootstrap-X of M and of every mode it includes, which the Makefile's
# targets depend on.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-test}

# The modes each mode includes: this is the only place the nesting is written.
declare -A INCLUDES=(
    [demo]=""
    [docs]="demo"
    [wheel]="demo"
    [test]="wheel docs"
    [fuzz]="test"
)
# Debian packages of each mode.
declare -A APT=(
    # Building the module: a C++17 compiler, libcerf, nettle (SHA-256 of
    # Custom data), pkg-config to find nettle.
    [demo]="g++ libcerf-dev nettle-dev pkg-config"
    # The wheels: m4 for nettle's assembly sources (built from Debian's source
    # with zig), ccache so that the wheel trees and the sdist check share
    # what they compile alike.
    [wheel]="m4 ccache"
    # qemu-user runs the render corpus on an emulated CPU without AVX2, so that
    # the tests compare the baseline and AVX2 accumulation paths
    # (tests/test_cpu_paths.py).
    [test]="qemu-user"
    # Only for `make fuzz`: clang and its libFuzzer/sanitizer runtime. (`make
    # test` replays the fuzzer's seeds with g++'s sanitizers and needs no clang.)
    [fuzz]="clang libclang-rt-14-dev"
)

[[ -v "INCLUDES[$mode]" ]] || { echo "usage: bootstrap.sh ${!INCLUDES[*]}" >&2; exit 2; }

# The mode and every mode it includes, included ones first.
modes=()
add_mode() {
    local m
    for m in ${INCLUDES[$1]}; do add_mode "$m"; done
    [[ " ${modes[*]} " == *" $1 "* ]] || modes+=("$1")
}
add_mode "$mode"

apt_packages=()
for m in "${modes[@]}"; do
    [[ -v "APT[$m]" ]] && apt_packages+=(${APT[$m]})
done

# Another program (unattended-upgrades, a second terminal) may hold apt's
# lock; wait for it rather than fail. dpkg's lock honours the timeout option;
# the package lists' lock of `apt-get update` does not, so retry on that.
LOCK_WAIT=${APT_LOCK_WAIT:-600}
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
apt_get() {
    local deadline=$((SECONDS + LOCK_WAIT)) err rc
    err=$(mktemp)
    while true; do
        rc=0
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@" 2>"$err" || rc=$?
        if ((rc == 0)) || ! grep -qi 'lock' "$err" || ((SECONDS >= deadline)); then
            cat "$err" >&2
            rm -f "$err"
            return $rc
        fi
        echo "bootstrap: apt is busy (another program holds its lock); waiting, at most $((deadline - SECONDS))s more"
        sleep 5
    done
}

missing=()
for pkg in "${apt_packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "bootstrap: installing Debian packages: ${missing[*]}"
    echo "bootstrap: (if another program holds apt's lock, this waits for it, up to ${LOCK_WAIT}s)"
    apt_get update -q
    apt_get install -y "${missing[@]}"
fi

# The interpreter of CPython $1 (3.12, 3.13): pyenv's if present, else pythonX.Y on PATH.
find_python() {
    if command -v pyenv >/dev/null 2>&1; then
        local v
        v=$(pyenv latest "$1" 2>/dev/null || true)
        if [[ -n "$v" && -x "$(pyenv prefix "$v")/bin/python$1" ]]; then
            echo "$(pyenv prefix "$v")/bin/python$1"
            return
        fi
    fi
    command -v "python$1"
}

if [[ ! -x .venv/bin/python ]]; then
    py=$(find_python 3.12) || { echo "bootstrap: CPython 3.12 not found" >&2; exit 1; }
    echo "bootstrap: creating .venv with $py"
    "$py" -m venv .venv
fi

# Installs the Python packages "$2..." into the venv $1, then CMake and Ninja if
# scikit-build-core asks for them (it does unless a recent enough one is
# found), as an isolated build would.
pip_install() {
    local env=$1 reqs
    shift
    echo "bootstrap: installing Python packages into $env: $*"
    "$env/bin/python" -m pip install --disable-pip-version-check --progress-bar off "$@"
    reqs=$("$env/bin/python" -c \
        'from scikit_build_core.build import get_requires_for_build_wheel as r; print("\n".join(r()))')
    if [[ -n "$reqs" ]]; then
        mapfile -t reqs_list <<<"$reqs"
        echo "bootstrap: installing what scikit-build-core asks for into $env: ${reqs_list[*]}"
        "$env/bin/python" -m pip install --disable-pip-version-check --progress-bar off "${reqs_list[@]}"
    fi
}

# .venv: the build system's requirements, the module's dependencies and the
# extras of every mode.
reqs=$(.venv/bin/python tools/requirements.py "${modes[@]}")
mapfile -t pip_packages <<<"$reqs"
pip_install .venv "${pip_packages[@]}"

# `make wheel` builds a wheel for CPython 3.12 in .venv and one for each
# version below in a build environment of its own, .venv-X.Y (the build
# system's requirements and the module's dependencies), kept like .venv so
# that those builds are incremental too.
WHEEL_PYTHONS=(3.13)
if [[ " ${modes[*]} " == *" wheel "* ]]; then
    for v in "${WHEEL_PYTHONS[@]}"; do
        if [[ ! -x ".venv-$v/bin/python" ]]; then
            py=$(find_python "$v") || {
                echo "bootstrap: make wheel builds a wheel for CPython $v as well as 3.12, and no" \
                     "CPython $v was found (pyenv's, or python$v on PATH); install it (for" \
                     "example: pyenv install $v)" >&2
                exit 1
            }
            echo "bootstrap: creating .venv-$v with $py (the build environment of the cp${v/./} wheel)"
            "$py" -m venv ".venv-$v"
        fi
        reqs=$(".venv-$v/bin/python" tools/requirements.py)
        mapfile -t pip_packages <<<"$reqs"
        pip_install ".venv-$v" "${pip_packages[@]}"
    done
fi

# The wheels' C/C++ toolchain: zig from PyPI's ziglang, at a pinned version,
# installed once per machine beside pip's cache rather than into each venv:
# zig caches the C++ runtime it builds for each target (a few minutes) by the
# path of its own files, so one installation lets every checkout reuse it.
# tools/wheel/zig_toolchain.sh finds it through .venv/zig-home.
ZIG_VERSION=0.17.1
if [[ " ${modes[*]} " == *" wheel "* ]]; then
    zig_home="${XDG_CACHE_HOME:-$HOME/.cache}/wavemint/ziglang-$ZIG_VERSION"
    if [[ ! -x "$zig_home/ziglang/zig" ]]; then
        echo "bootstrap: installing zig $ZIG_VERSION (ziglang) into $zig_home"
        .venv/bin/python -m pip install --disable-pip-version-check --progress-bar off \
            --target "$zig_home.tmp" "ziglang==$ZIG_VERSION"
        rm -rf "$zig_home"
        mv "$zig_home.tmp" "$zig_home"
    fi
    echo "$zig_home/ziglang/zig" > .venv/zig-home
fi

for m in "${modes[@]}"; do touch ".venv/.bootstrap-$m"; done
