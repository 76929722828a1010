#!/usr/bin/env bash
# Runs every test: installs what the tests need, then
#   1. builds everything into build/ and runs all tests (database layer, engine, faults, window,
#      one upgrade under valgrind), against real embedded Firebird and a private loopback server;
#   2. as root: builds the Debian package, installs it, upgrades the demo with the installed
#      program and removes it again (scripts/package-test.sh);
#   3. builds the database layer and the engine with AddressSanitizer and UndefinedBehaviorSanitizer
#      into build-asan/ and runs their tests again;
#   4. fuzzes the site list parser for a short, bounded time (scripts/fuzz.sh);
#   5. as root on Debian 12: builds and tests the tool in a Debian 13 root, whose Firebird client
#      is 4.0, with the package built in step 2 (scripts/debian13-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

step() { printf '\n=== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900)

step "package: build, check, install, run on the demo, remove"
if [ "$(id -u)" -eq 0 ]; then
    scripts/package-test.sh
else
    echo "test.sh: skipping the package test: it installs a package, which needs root"
fi

step "sanitizers: address and undefined behaviour"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNERIVO_SANITIZE=address,undefined -DNERIVO_BUILD_UI=OFF -DNERIVO_BUILD_BENCH=OFF
cmake --build build-asan
(cd build-asan && ctest --output-on-failure -j2 --timeout 900)

step "fuzzing the site list parser"
scripts/fuzz.sh "${NERIVO_FUZZ_SECONDS:-30}"

step "Debian 13: the Firebird 4 client, files of Firebird 3 and 4, the package built here"
. /etc/os-release
if [ "$(id -u)" -ne 0 ]; then
    echo "test.sh: skipping the Debian 13 check: it makes and enters a Debian 13 root, which needs root"
elif [ "${VERSION_ID:-}" != 12 ]; then
    echo "test.sh: skipping the Debian 13 check: this machine runs Debian ${VERSION_ID:-?} itself"
else
    scripts/debian13-check.sh --deb build/nerivo-update_4.0_amd64.deb
fi
