#!/usr/bin/env bash
# Runs every test: installs what the tests need, then
#   1. builds everything into build/ and runs all tests (database layer, engine, faults, window,
#      one upgrade under valgrind), against real embedded Firebird and a private loopback server,
#      on each kind of database file the client's engines write (scripts/ctest-file-kinds.sh);
#   2. as root: builds the Debian package, installs it, upgrades the demo with the installed
#      program and removes it again (scripts/package-test.sh);
#   3. builds the database layer and the engine with AddressSanitizer and UndefinedBehaviorSanitizer
#      into build-asan/ and runs their tests again;
#   4. fuzzes the site list parser for a short, bounded time (scripts/fuzz.sh);
#   5. as root on Debian 12: builds and tests the tool in a Debian 13 root, whose Firebird client
#      is 4.0, with the package built here (scripts/debian13-check.sh). It runs beside the steps
#      above, on the same two cores: the root is made and its packages installed while this
#      machine installs its own and builds, and it builds and tests there while the tests here
#      run. Its output is
#      printed at the end. NERIVO_DEBIAN13_ROOT names another root than the check's own default.
# Each step's time is printed, and all of them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
step_name=
step_start=$SECONDS
# Starts a step, after noting how long the one before took.
step() {
    [ -z "$step_name" ] || timings+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$step_name")")
    step_name=$*
    step_start=$SECONDS
    printf '\n=== %s\n' "$*"
}

# The Debian 13 check runs as a process group of its own, so that it can be ended as a whole when
# a step here fails.
debian13_pid=
debian13_log=
debian13_started=0
start_debian13() {
    setsid "$@" >"$debian13_log" 2>&1 &
    debian13_pid=$!
    debian13_started=$SECONDS
}
end_debian13() {
    if [ -n "$debian13_pid" ] && kill -0 "$debian13_pid" 2>/dev/null; then
        echo "test.sh: ending the Debian 13 check (process group $debian13_pid); its output: $debian13_log"
        kill -TERM -- "-$debian13_pid" 2>/dev/null || true
        wait "$debian13_pid" 2>/dev/null || true
    fi
}
trap end_debian13 EXIT

. /etc/os-release
debian13=false
if [ "$(id -u)" -ne 0 ]; then
    debian13_skipped="it makes and enters a Debian 13 root, which needs root"
elif [ "${VERSION_ID:-}" != 12 ]; then
    debian13_skipped="this machine runs Debian ${VERSION_ID:-?} itself"
else
    debian13=true
    debian13_root=()
    [ -z "${NERIVO_DEBIAN13_ROOT:-}" ] || debian13_root=("$NERIVO_DEBIAN13_ROOT")
    mkdir -p build
    debian13_log=$(realpath build)/debian13-check.log
    echo "test.sh: the Debian 13 root is made and its packages installed beside the steps here"
    scripts/install-deps.sh debootstrap
    start_debian13 scripts/debian13-check.sh --prepare-only "${debian13_root[@]}"
fi

step "packages"
scripts/install-deps.sh

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

if $debian13; then
    step "Debian 13: the package for it, and its root (made beside the build)"
    scripts/package.sh --build-only
    debs=(build/nerivo-update_*.deb)
    deb=$(mktemp -d)/$(basename "${debs[0]}")
    # Its own copy: the package test below builds the package in build/ anew.
    cp "${debs[0]}" "$deb"
    if ! wait "$debian13_pid"; then
        cat "$debian13_log"
        echo "test.sh: making the Debian 13 root failed" >&2
        exit 1
    fi
    cat "$debian13_log"
    echo "test.sh: the Debian 13 check builds and tests there beside the steps here"
    start_debian13 scripts/debian13-check.sh --deb "$deb" "${debian13_root[@]}"
fi

step "tests, on each kind of database file"
QT_QPA_PLATFORM=offscreen scripts/ctest-file-kinds.sh build --output-on-failure -j2 --timeout 900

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
if $debian13; then
    debian13_status=0
    wait "$debian13_pid" || debian13_status=$?
    debian13_pid=
    cat "$debian13_log"
    echo "test.sh: the Debian 13 check took $((SECONDS - debian13_started)) s, of which" \
        "$((SECONDS - step_start)) s after the steps here"
    [ "$debian13_status" -eq 0 ] || { echo "test.sh: the Debian 13 check failed" >&2; exit 1; }
else
    echo "test.sh: skipping the Debian 13 check: $debian13_skipped"
fi

step "done"
printf '%s\n' "${timings[@]}"
printf '%6d s  in all\n' "$SECONDS"
