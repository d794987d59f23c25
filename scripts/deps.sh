# Installs the Debian packages the build needs, only those that are missing.
# Sourced by the other scripts.
keldar_install_deps() {
    # qt6-translations-l10n: Qt's own texts in other languages (a test shows
    # them in German); dbus: the private session bus of the notification tests.
    local pkgs=(cmake make g++ googletest libgtest-dev qt6-base-dev libgl-dev fonts-dejavu-core
        qt6-translations-l10n dbus "$@")
    local missing=()
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and checking the Debian package needs beyond the build itself.
KELDAR_PACKAGE_TOOLS=(dpkg-dev file lintian desktop-file-utils appstream groff-base man-db)

keldar_jobs() {
    local n
    n=$(nproc 2>/dev/null || echo 2)
    [ "$n" -gt 4 ] && n=4
    echo "$n"
}
