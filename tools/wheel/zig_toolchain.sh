#!/usr/bin/env bash
# Writes the cross toolchain of the wheels for ARCH (x86_64, aarch64) into
# DIR: compiler wrappers around zig (installed by bootstrap.sh wheel) for
# ARCH-linux-gnu.2.28, i.e. glibc 2.28's symbols and baseline instructions,
# and a CMake toolchain file using them.
#
#   tools/wheel/zig_toolchain.sh ARCH DIR [PYTHON]
#
# Every C and C++ file is compiled with glibc_math.h included first (see
# there why), -ffp-contract=off (clang's default would fuse products on
# aarch64) and -mcpu=baseline; C++ links zig's libc++ statically, so the
# module needs no libstdc++ from the system.
set -euo pipefail
arch=$1
dir=$2
python=${3:-.venv/bin/python}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$arch" in
    x86_64|aarch64) ;;
    *) echo "zig_toolchain.sh: ARCH is x86_64 or aarch64, not $arch" >&2; exit 2 ;;
esac
zig=$(cat "$(dirname "$python")/../zig-home" 2>/dev/null || true)
[[ -x "$zig" ]] || { echo "zig_toolchain.sh: no zig (bash tools/bootstrap.sh wheel installs it)" >&2; exit 1; }
target="$arch-linux-gnu.2.28"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
flags="-target $target -mcpu=baseline -ffp-contract=off -include $root/tools/wheel/glibc_math.h"
for tool in cc c++; do
    printf '#!/bin/sh\nexec "%s" %s %s "$@"\n' "$zig" "$tool" "$flags" > "$dir/$tool"
done
for tool in ar ranlib; do
    printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$zig" "$tool" > "$dir/$tool"
done
chmod +x "$dir"/cc "$dir"/c++ "$dir"/ar "$dir"/ranlib
cat > "$dir/toolchain.cmake" <<CMAKE
# The wheels' toolchain for $target (written by tools/wheel/zig_toolchain.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER "$dir/cc")
set(CMAKE_CXX_COMPILER "$dir/c++")
set(CMAKE_AR "$dir/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "$dir/ranlib" CACHE FILEPATH "")
# Link-time optimisation stays off: the .symver directives of glibc_math.h
# must reach the assembler of every object.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
CMAKE
echo "zig_toolchain.sh: $dir for $target ($("$zig" version))"
