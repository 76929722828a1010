#!/usr/bin/env bash
# The tool on Debian 13, whose Firebird client is 4.0, in a Debian 13 root made here:
#   1. builds this checkout there, from source, as scripts/install-deps.sh sets it up;
#   2. upgrades in one run of the headless runner a database written by Firebird 3 (ODS 12) and
#      one written by Firebird 4 (ODS 13), both in KSC_5601, and checks them with isql-fb; then
#      a file no installed engine opens (a header of Firebird 2.5) is refused with its Korean
#      line and left unchanged;
#   3. runs the package test there (scripts/package-test.sh): with --deb FILE on that package
#      (the one built on Debian 12), and on the package built there; the installed program
#      upgrades the demo, a Firebird 4 file and a Firebird 3 file in a Hangul folder, through its
#      real window;
#   4. runs every test there (scripts/ctest-file-kinds.sh): the window's QtTest suites, the
#      signal tests, the Wine tests (Wine 10) and the real program's among them, on the files the
#      client writes by itself (ODS 13); then those that make their own database files once more,
#      on files of Firebird 3's engine (ODS 12, the kind a shop has).
#
#   scripts/debian13-check.sh [--deb FILE] [ROOT]
#   scripts/debian13-check.sh --prepare-only [ROOT]
#
# ROOT (default /var/cache/nerivo_update/debian13) is made with debootstrap from the mirror that
# /etc/apt/sources.list.d/debian.sources names and kept, with its build folder, for the next run;
# a root whose packages did not all install is made anew. --prepare-only makes the root, installs
# the packages and copies the source, and stops there (scripts/test.sh does that while it builds
# on this machine). Each step's time is printed. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

step_name=
step_start=$SECONDS
# Starts a step, after printing how long the one before took.
say() {
    [ -z "$step_name" ] || printf '=== debian13-check: %s took %d s\n' "$step_name" $((SECONDS - step_start))
    step_name=$*
    step_start=$SECONDS
    printf '\n=== debian13-check: %s\n' "$*"
}
die() { echo "debian13-check.sh: $*" >&2; exit 1; }
# At the end, the time of the step that did not finish.
unfinished_step() {
    local status=$?
    [ -z "$step_name" ] || printf '=== debian13-check: %s ended after %d s, status %d\n' \
        "$step_name" $((SECONDS - step_start)) "$status"
}

# Step 2, inside the root: one run over files of both engines, then a file of neither.
check_both_engines() {
    local run=build/bench/headless_upgrade work conf isql
    work=$(mktemp -d)
    # The tool decides the lock folder and writes its client configuration; isql-fb reads both.
    FIREBIRD_LOCK=$($run --lock-folder)
    conf=$($run --client-folder)
    export FIREBIRD_LOCK
    [ -n "$conf" ] || die "the tool made no client configuration for Firebird 4"
    isql() { FIREBIRD=$conf scripts/fb-tool.sh isql-fb "$@"; }
    # Debian's own isql-fb reads Firebird 3's configuration: it writes ODS 12. Through the
    # tool's configuration Firebird 4's engine comes first: it writes ODS 13.
    echo "CREATE DATABASE '$work/ods12.fdb' USER 'SYSDBA' DEFAULT CHARACTER SET KSC_5601;" |
        env -u FIREBIRD isql-fb -q -b
    echo "CREATE DATABASE '$work/ods13.fdb' USER 'SYSDBA' DEFAULT CHARACTER SET KSC_5601;" |
        isql -q -b
    local f got
    for f in ods12 ods13; do
        isql -q -b -ch UTF8 -user SYSDBA -input scripts/demo_database.sql "$work/$f.fdb"
    done
    printf '[User]\r\nData_Path_1=%s\r\nData_Path_2=%s\r\n' "$work/ods12.fdb" "$work/ods13.fdb" \
        >"$work/User.ini"
    # The runner writes its record and any error to standard error.
    $run "$work/User.ini" >"$work/out" 2>"$work/record" || { cat "$work/record"; die "the run failed"; }
    cat "$work/record" "$work/out"
    grep -q "engines: Engine13, Engine12" "$work/record" || die "the record names other engines"
    grep -q "^업그레이드를 완료하였습니다" "$work/out" || die "no completion"
    for f in ods12 ods13; do
        got=$(echo "SET HEADING OFF; SELECT MON\$ODS_MAJOR, (SELECT COUNT(*) FROM ESTIMATE WHERE ES_STATE IS DISTINCT FROM 'N') + (SELECT COUNT(*) FROM ES_DETAIL WHERE ED_STATE IS DISTINCT FROM 'N'), (SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ('BALJU', 'BA_DETAIL')) FROM MON\$DATABASE;" |
            isql -q -user SYSDBA "$work/$f.fdb" | tr -s ' \n' ' ')
        echo "$f: on-disk structure, states not N, new tables: $got"
        [ "$got" = " ${f#ods} 0 2 " ] || die "$f.fdb is not upgraded"
    done
    # A header of Firebird 2.5 (ODS 11): refused, with the line that names it, and not changed.
    cp "$work/ods12.fdb" "$work/ods11.fdb"
    printf '\x0b\x80' | dd of="$work/ods11.fdb" bs=1 seek=18 conv=notrunc status=none
    printf '[User]\r\nData_Path_1=%s\r\n' "$work/ods11.fdb" >"$work/Old.ini"
    local before
    before=$(md5sum <"$work/ods11.fdb")
    if $run "$work/Old.ini" >"$work/old-out" 2>&1; then die "the ODS 11 file was upgraded"; fi
    grep -E "^(원인|조치):" "$work/old-out"
    grep -q "조치: 이 데이터베이스 파일은 Firebird 2.5 이하가 만든 형식(ODS 11.0)" "$work/old-out" ||
        die "no line for the Firebird 2.5 file"
    [ "$before" = "$(md5sum <"$work/ods11.fdb")" ] || die "the ODS 11 file was changed"
    rm -rf "$work"
}

# Inside the root, steps 1 to 4.
inside() {
    local deb="$1"
    cd /src
    say "build"
    # ON, not the default left out: a build folder kept from a run that left them out has OFF in
    # its cache.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERIVO_BUILD_WINDOW_TESTS=ON \
        >/dev/null
    cmake --build build >build/build.log 2>&1 || { tail -50 build/build.log; die "the build failed"; }
    say "one run over a Firebird 3 file and a Firebird 4 file"
    check_both_engines
    if [ -n "$deb" ]; then
        say "the package built elsewhere: $deb"
        scripts/package-test.sh --deb "$deb"
    fi
    say "the package built here"
    scripts/package-test.sh
    say "every test, on files of both kinds"
    QT_QPA_PLATFORM=offscreen scripts/ctest-file-kinds.sh build --output-on-failure -j2 --timeout 900
    say "passed"
}

if [ "${1:-}" = --inside ]; then
    trap unfinished_step EXIT
    inside "${2:-}"
    step_name=
    exit 0
fi

prepare_only=false
deb=
if [ "${1:-}" = --prepare-only ]; then
    prepare_only=true
    shift
elif [ "${1:-}" = --deb ]; then
    deb=$(realpath "$2")
    [ -f "$deb" ] || die "no package file $2"
    shift 2
fi
readonly root=${1:-/var/cache/nerivo_update/debian13}
[ "$(id -u)" -eq 0 ] || die "run as root: it makes and enters a Debian 13 root"

mirror() {
    local uri
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$uri" ] || die "no Debian mirror named in /etc/apt/sources.list.d/debian.sources"
    echo "$uri"
}

mounted=()
cleanup() {
    unfinished_step
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
# A run ended from outside (scripts/test.sh when a step of its own failed) unmounts too.
trap 'exit 143' TERM
trap 'exit 130' INT

say "the Debian 13 root $root"
if [ ! -x "$root/usr/bin/apt-get" ] || [ ! -f "$root/.nerivo-ready" ]; then
    command -v debootstrap >/dev/null || scripts/install-deps.sh debootstrap
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase trixie "$root" "$(mirror)" >"$root.debootstrap.log" 2>&1 || {
        tail -20 "$root.debootstrap.log"
        die "debootstrap failed"
    }
fi
# The root is a mount point of its own, as / is on a machine: the tests that mount file systems
# in a mount namespace of their own first make / private there, which needs a mount.
if ! mountpoint -q "$root"; then
    mount --bind "$root" "$root"
    mounted+=("$root")
fi
for fs in proc dev sys; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done

say "the source, as committed"
# The source as committed. Files that did not change keep their times, so that the build
# folder kept in the root rebuilds only what changed.
fresh=$(mktemp -d)
git archive HEAD | tar -x -C "$fresh"
mkdir -p "$root/src"
(cd "$fresh" && find . -type f) | while read -r file; do
    cmp -s "$fresh/$file" "$root/src/$file" || install -D -m "$(stat -c %a "$fresh/$file")" \
        "$fresh/$file" "$root/src/$file"
done
# Files the source no longer has go, or a build there would still find them (a header moved to
# another folder, an old test); the build folders stay.
(cd "$root/src" && find . -path './build*' -prune -o -type f -print) | while read -r file; do
    [ -e "$fresh/$file" ] || rm -f "$root/src/$file"
done
rm -rf "$fresh"
inner_deb=
if [ -n "$deb" ]; then
    mkdir -p "$root/debs"
    cp "$deb" "$root/debs/"
    inner_deb="/debs/$(basename "$deb")"
fi

say "the packages of scripts/install-deps.sh"
# What the tool needs there, installed as install-deps.sh installs it.
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c \
    '/src/scripts/install-deps.sh' >"$root.install.log" 2>&1 || {
    tail -30 "$root.install.log"
    die "installing the packages failed"
}
touch "$root/.nerivo-ready"
if ! $prepare_only; then
    say "inside the root"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        bash /src/scripts/debian13-check.sh --inside "$inner_deb"
fi
say "done in $SECONDS s"
step_name=
