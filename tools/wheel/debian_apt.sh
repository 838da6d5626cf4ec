# Sourced by debian_source.sh and debian_sysroot.sh: an apt configuration of
# its own under DIR/apt (sources, lists, cache and an empty dpkg status), so
# that the machine's apt sources and state stay as they are; apt still checks
# every file against the suite's signed index.
#
#   private_apt DIR deb-src SUITE        source packages of SUITE
#   private_apt DIR deb SUITE ARCH       binary packages of SUITE for ARCH
#
# sets APT_CONFIG and runs apt-get update once.
private_apt() {
    local dir=$1 type=$2 suite=$3 arch=${4:-} apt options
    apt="$dir/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
    options="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
    [[ -n "$arch" ]] && options="arch=$arch $options"
    echo "$type [$options] http://deb.debian.org/debian $suite main" > "$apt/sources.list"
    : > "$apt/status"
    cat > "$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/parts";
Dir::Etc::Parts "$apt/parts";
Dir::Etc::PreferencesParts "$apt/parts";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
    if [[ -n "$arch" ]]; then
        printf 'APT::Architecture "%s";\nAPT::Architectures { "%s"; };\n' "$arch" "$arch" >> "$apt/apt.conf"
    fi
    export APT_CONFIG="$apt/apt.conf"
    if [[ ! -f "$apt/.updated" ]]; then
        apt-get -q update
        touch "$apt/.updated"
    fi
}
