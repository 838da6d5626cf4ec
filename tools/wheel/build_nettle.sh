#!/usr/bin/env bash
# Builds libnettle (SHA-256 of Custom data) for a wheel from Debian's source
# of it, with the wheel's toolchain, into PREFIX (lib/libnettle.so.*,
# include/nettle, lib/pkgconfig/nettle.pc). Only the symmetric part: no
# hogweed, no GMP, no OpenSSL.
#
#   tools/wheel/build_nettle.sh ARCH TOOLCHAIN_DIR PREFIX SOURCE_DIR
set -euo pipefail
arch=$1
tc=$(cd "$2" && pwd)
prefix=$(mkdir -p "$3" && cd "$3" && pwd)
src=$(mkdir -p "$4" && cd "$4" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

[[ -f "$src"/nettle_*.orig.tar.gz ]] || "$root/tools/wheel/debian_source.sh" bookworm nettle "$src"
orig=$(ls "$src"/nettle_*.orig.tar.gz | head -n 1)
work="$prefix/build"
rm -rf "$work"
mkdir -p "$work"
tar -xzf "$orig" -C "$work"
cd "$work"/nettle-*
echo "build_nettle.sh: $(basename "$orig") for $arch-linux-gnu with zig"
# --enable-fat: the SHA-256 code for the CPU is chosen at run time, as in
# Debian's own build.
./configure -q --host="$arch-linux-gnu" --prefix="$prefix" --libdir="$prefix/lib" \
    --disable-public-key --disable-openssl --disable-documentation --disable-static \
    --enable-fat CC="$tc/cc" AR="$tc/ar" RANLIB="$tc/ranlib" CFLAGS="-O2" >/dev/null
make -s -j2 libnettle.so >/dev/null
make -s install-shared-nettle install-headers install-pkgconfig >/dev/null
rm -rf "$work"
ls "$prefix/lib"
