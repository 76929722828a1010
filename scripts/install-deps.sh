#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the tool need.
# Idempotent and unattended; run as root. Nothing comes from anywhere but Debian's mirror.
#
#   scripts/install-deps.sh [PACKAGE...]
#
# With PACKAGE names, installs only those of its list (scripts/test.sh installs debootstrap
# first, so that the Debian 13 root is made while the rest installs).
set -euo pipefail

# The release decides a few names: Debian 13's client is Firebird 4, whose engine opens the
# files Firebird 4 writes, and its compiler run time is clang 19's (Debian 12: 14's).
. /etc/os-release
case "${VERSION_ID:-}" in
    # debootstrap makes the Debian 13 root of scripts/debian13-check.sh.
    12) release_packages=(libclang-rt-14-dev debootstrap) ;;
    *) release_packages=(libclang-rt-19-dev firebird4.0-server-core) ;;
esac

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev
    libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
    qt6-base-dev
    fonts-nanum
    locales  # the sources of localedef, which a test uses to make a non-UTF-8 locale
    xvfb xauth xdotool
    dbus-daemon at-spi2-core python3-pyatspi
    wine wine64 gcc-mingw-w64-x86-64-win32
    lintian
    clang valgrind
    "${release_packages[@]}"
)

if [ $# -gt 0 ]; then
    for p in "$@"; do
        [[ " ${packages[*]} " == *" $p "* ]] || {
            echo "install-deps.sh: $p is not among the packages for Debian ${VERSION_ID:-?}" >&2
            exit 2
        }
    done
    packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: missing packages: ${missing[*]}" >&2
    echo "install-deps.sh: run as root to install them (for example: sudo $0)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# The server package asks for a SYSDBA password. The tests run their own server with a
# private security database, so the machine's password is never used by them: give it a
# random one rather than a built-in value.
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
    pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    debconf-set-selections <<SEL
firebird3.0-server shared/firebird/enabled boolean false
firebird3.0-server shared/firebird/sysdba_password/first_install password $pw
firebird3.0-server shared/firebird/sysdba_password/new_password password $pw
SEL
    unset pw
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
