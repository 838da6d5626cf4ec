#!/usr/bin/env bash
# Unpacks Debian SUITE's packages PACKAGE... of architecture ARCH, with
# everything they depend on, into the directory tree DIR/root (through an apt
# configuration of its own: debian_apt.sh). For the aarch64 wheel: the
# headers of the target's CPython to build against, and an interpreter that
# qemu-user runs (qemu-aarch64 -L DIR/root DIR/root/usr/bin/python3.13).
#
#   tools/wheel/debian_sysroot.sh SUITE ARCH DIR PACKAGE...
set -euo pipefail
suite=$1
arch=$2
dir=$(mkdir -p "$3" && cd "$3" && pwd)
shift 3
source "$(dirname "$0")/debian_apt.sh"
private_apt "$dir" deb "$suite" "$arch"
apt-get -q -y install --download-only --no-install-recommends "$@" >/dev/null
rm -rf "$dir/root"
mkdir -p "$dir/root"
for deb in "$dir"/apt/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done
# The suite's packages assume merged /usr (/lib is usr/lib).
for d in lib lib64 bin sbin; do
    [[ -e "$dir/root/$d" || ! -d "$dir/root/usr/$d" ]] || ln -s "usr/$d" "$dir/root/$d"
done
echo "debian_sysroot.sh: $(ls "$dir"/apt/cache/archives/*.deb | wc -l) packages of $suite/$arch in $dir/root"
