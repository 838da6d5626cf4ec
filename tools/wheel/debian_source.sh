#!/usr/bin/env bash
# Downloads the source package PACKAGE of Debian SUITE into DIR with apt-get,
# through an apt configuration of its own (in DIR/apt), so that the
# machine's apt sources and state stay as they are. apt checks the files
# against the suite's signed index.
#
#   tools/wheel/debian_source.sh SUITE PACKAGE DIR
set -euo pipefail
suite=$1
package=$2
dir=$(mkdir -p "$3" && cd "$3" && pwd)
apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/etc/preferences.d" "$apt/etc/apt.conf.d"
cat > "$apt/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
SOURCES
: > "$apt/status"
cat > "$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "/nonexistent";
Dir::Etc::Parts "$apt/etc/apt.conf.d";
Dir::Etc::PreferencesParts "$apt/etc/preferences.d";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
export APT_CONFIG="$apt/apt.conf"
if [[ ! -f "$apt/.updated-$suite" ]]; then
    apt-get -q update
    touch "$apt/.updated-$suite"
fi
cd "$dir"
apt-get -q source --download-only "$package"
