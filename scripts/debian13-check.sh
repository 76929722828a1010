#!/usr/bin/env bash
# Builds the tool from this checkout in a Debian 13 root and upgrades, there, a database written
# by Firebird 3 (ODS 12) and one written by Firebird 4 (ODS 13), both in KSC_5601, in one run of
# the headless runner; then checks that a file no installed engine opens (a header of Firebird
# 2.5) is refused with its Korean line and left unchanged.
#
#   scripts/debian13-check.sh [ROOT]
#
# ROOT (default /var/cache/nerivo_update/debian13) is made with debootstrap from the mirror that
# /etc/apt/sources.list.d/debian.sources names, and kept for the next run; a root that fails to
# build is made anew. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# Inside the root: build, then upgrade and check.
inside() {
    cd /src
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNERIVO_BUILD_UI=OFF >/dev/null
    cmake --build build >/dev/null
    run=build/bench/headless_upgrade
    work=$(mktemp -d)
    # The tool decides the lock folder and writes its client configuration; isql-fb uses both.
    export FIREBIRD_LOCK=$($run --lock-folder)
    conf=$HOME/.cache/nerivo_update/firebird-conf
    isql3=/usr/lib/firebird/3.0/bin/isql-fb
    # Debian 13 runs Firebird 3's isql over the 3.0 configuration: it writes ODS 12.
    echo "CREATE DATABASE '$work/ods12.fdb' USER 'SYSDBA' DEFAULT CHARACTER SET KSC_5601;" | isql-fb -q -b
    isql-fb -q -b -ch UTF8 -user SYSDBA -input scripts/demo_database.sql "$work/ods12.fdb"
    # Through the tool's configuration the Firebird 4 engine comes first: it writes ODS 13.
    echo "CREATE DATABASE '$work/ods13.fdb' USER 'SYSDBA' DEFAULT CHARACTER SET KSC_5601;" | FIREBIRD=$conf $isql3 -q -b
    FIREBIRD=$conf $isql3 -q -b -ch UTF8 -user SYSDBA -input scripts/demo_database.sql "$work/ods13.fdb"
    printf "[User]\r\nData_Path_1=%s\r\nData_Path_2=%s\r\n" "$work/ods12.fdb" "$work/ods13.fdb" >"$work/User.ini"
    $run "$work/User.ini" 2>"$work/record" | tee "$work/out"
    cat "$work/record"
    grep -q "engines: Engine13, Engine12" "$work/record"
    grep -q "^업그레이드를 완료하였습니다" "$work/out"
    for f in ods12 ods13; do
        got=$(echo "SET HEADING OFF; SELECT MON\$ODS_MAJOR, (SELECT COUNT(*) FROM ESTIMATE WHERE ES_STATE <> 'N' OR ES_STATE IS NULL), (SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ('BALJU', 'BA_DETAIL')) FROM MON\$DATABASE;" |
              FIREBIRD=$conf $isql3 -q -user SYSDBA "$work/$f.fdb" | tr -s " \n" " ")
        echo "$f: ODS, estimates not N, new tables: $got"
        [ "$got" = " ${f#ods} 0 2 " ] || { echo "$f not upgraded"; exit 1; }
    done
    # A header of Firebird 2.5 (ODS 11): refused, with the line that names it, and not changed.
    cp "$work/ods12.fdb" "$work/ods11.fdb"
    printf "\x0b\x80" | dd of="$work/ods11.fdb" bs=1 seek=18 conv=notrunc status=none
    printf "[User]\r\nData_Path_1=%s\r\n" "$work/ods11.fdb" >"$work/Old.ini"
    before=$(md5sum <"$work/ods11.fdb")
    # The runner writes the record and the error to standard error.
    if $run "$work/Old.ini" >"$work/old-out" 2>&1; then echo "ODS 11 file upgraded?"; exit 1; fi
    cat "$work/old-out"
    grep -q "Firebird 2.5 이하가 만든 형식(ODS 11.0)" "$work/old-out"
    [ "$before" = "$(md5sum <"$work/ods11.fdb")" ] || { echo "ODS 11 file changed"; exit 1; }
    echo "debian13-check: passed"
}
if [ "${1:-}" = --inside ]; then
    inside
    exit 0
fi

readonly root=${1:-/var/cache/nerivo_update/debian13}

die() { echo "debian13-check.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "run as root: it makes and enters a Debian 13 root"

mirror() {
    local uri
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$uri" ] || die "no Debian mirror named in /etc/apt/sources.list.d/debian.sources"
    echo "$uri"
}

mounted=()
cleanup() {
    local m
    for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ] || [ ! -f "$root/.nerivo-ready" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -q debootstrap
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase trixie "$root" "$(mirror)"
fi
for fs in proc dev sys; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done

# The source as committed, and what it needs, installed as install-deps.sh installs it there.
rm -rf "$root/src"
mkdir -p "$root/src"
git archive HEAD | tar -x -C "$root/src"
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c \
    'apt-get update -q >/dev/null && /src/scripts/install-deps.sh'
touch "$root/.nerivo-ready"

chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash /src/scripts/debian13-check.sh --inside
