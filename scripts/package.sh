#!/usr/bin/env bash
# Builds the tool's Debian package and installs it:
#
#   scripts/package.sh               build build/nerivo-update_<version>_<arch>.deb and install
#                                    it with apt-get, which brings in what it depends on (root)
#   scripts/package.sh --build-only  build the package, install nothing
#
# The package holds the program, its menu entry, its icons and its manual page; CPack makes it
# from the build in build/ (cmake/DebianPackage.cmake). The last line printed is the package's
# path.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

mode=install
for arg in "$@"; do
    case "$arg" in
        --build-only) mode=build ;;
        -h | --help)
            sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "package.sh: unknown option $arg (try --help)" >&2
            exit 2
            ;;
    esac
done

say() { echo "package.sh: $*"; }

if [ "$mode" = install ] && [ "$(id -u)" -ne 0 ]; then
    echo "package.sh: installing needs root (or build only: $0 --build-only)" >&2
    exit 1
fi

# 1. Packages for building. Only root can install them.
if [ "$(id -u)" -eq 0 ]; then
    bash "$root/scripts/install-deps.sh"
else
    say "not root: skipping scripts/install-deps.sh (run it once as root if the build fails)"
fi

# 2. Build, then package. cpack builds whatever is out of date first; an older package is
# removed so that exactly one is left to install.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"
rm -f "$build"/nerivo-update_*.deb
(cd "$build" && cpack -G DEB)

shopt -s nullglob
packages=("$build"/nerivo-update_*.deb)
if [ ${#packages[@]} -ne 1 ]; then
    echo "package.sh: expected one package in $build, found ${#packages[@]}" >&2
    exit 1
fi
deb=${packages[0]}

# 3. Install. --reinstall replaces an installed package of the same version with this build.
if [ "$mode" = install ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb"
    say "installed; start it from the desktop's menu or as nerivo_update"
fi
echo "$deb"
