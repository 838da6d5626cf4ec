#!/usr/bin/env bash
# Downloads the source package PACKAGE of Debian SUITE into DIR with apt-get
# (through an apt configuration of its own: debian_apt.sh).
#
#   tools/wheel/debian_source.sh SUITE PACKAGE DIR
set -euo pipefail
suite=$1
package=$2
dir=$(mkdir -p "$3" && cd "$3" && pwd)
source "$(dirname "$0")/debian_apt.sh"
private_apt "$dir" deb-src "$suite"
cd "$dir"
apt-get -q source --download-only "$package"
