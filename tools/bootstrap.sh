#!/usr/bin/env bash
# Creates .venv with CPython 3.12 and installs what the build and the tests
# need: Debian packages through apt-get, Python packages from PyPI.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its runtime build the deserializer fuzzer that `make test` runs briefly.
APT_PACKAGES=(libcerf-dev libssl-dev pkg-config clang libclang-rt-14-dev)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "bootstrap: installing Debian packages: ${missing[*]}"
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python312() {
    if command -v pyenv >/dev/null 2>&1; then
        local v
        v=$(pyenv latest 3.12 2>/dev/null || true)
        if [[ -n "$v" && -x "$(pyenv prefix "$v")/bin/python3.12" ]]; then
            echo "$(pyenv prefix "$v")/bin/python3.12"
            return
        fi
    fi
    command -v python3.12 || { echo "bootstrap: CPython 3.12 not found" >&2; exit 1; }
}

if [[ ! -x .venv/bin/python ]]; then
    py=$(find_python312)
    echo "bootstrap: creating .venv with $py"
    "$py" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check \
    "pybind11>=3" "scikit-build-core>=0.10" cmake ninja numpy pytest matplotlib mypy \
    sphinx myst-parser furo sybil
