#!/usr/bin/env bash
# Runs the real program on a virtual display over a site list written as the application writes
# it (C:\ paths in CP949), presses Start, OK and Exit with the keyboard, and checks what the
# program wrote to standard error: one timestamped line per event naming each database and each
# stage's outcome, and never the password, which is set to a value that must not appear.
#
#   run_record_test.sh PROGRAM SOURCE_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM SOURCE_DIR" >&2; exit 2; }
program=$1
source_dir=$2
wait_seconds=60

fail() {
    echo "run_record_test: $*" >&2
    if [ -f "$work/stderr" ]; then
        echo "--- the program's standard error:" >&2
        cat "$work/stderr" >&2
    fi
    exit 1
}

work=$(mktemp -d /tmp/nerivo-run-record-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
# The engine's own default lock folder and configuration, as on the shop's desktop.
unset FIREBIRD FIREBIRD_LOCK

# Two databases on drive C: of a Wine prefix laid out as Wine lays it out.
prefix="$work/prefix"
data="$prefix/drive_c/zelmora/DATA"
mkdir -p "$data/부산지점" "$prefix/dosdevices"
ln -s ../drive_c "$prefix/dosdevices/c:"
for db in "$data/head.fdb" "$data/부산지점/busan.fdb"; do
    echo "CREATE DATABASE '$db' USER 'SYSDBA';" | isql-fb -q -b
    isql-fb -q -b -user SYSDBA -input "$source_dir/scripts/demo_database.sql" "$db"
done
printf '[User]\r\nData_Path_1=C:\\ZELMORA\\DATA\\HEAD.FDB\r\nData_Path_3=c:/zelmora/data/부산지점/Busan.FDB\r\n' |
    iconv -f UTF-8 -t CP949 >"$prefix/drive_c/zelmora/User.ini"

# Embedded databases do not check the password, so the run succeeds with any.
secret="pw-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# Start has the keyboard when the window opens; the completion dialog's OK is its default
# button; after it, Exit has the keyboard.
cat >"$work/drive.sh" <<'DRIVE'
set -u
"$PROGRAM" 2>"$WORK/stderr" &
pid=$!
press_in() {  # press_in TITLE_REGEX: waits for a visible window of that title, then presses Enter
    timeout "$WAIT_SECONDS" xdotool search --sync --onlyvisible --name "$1" >/dev/null || {
        echo "no window named $1" >"$WORK/failure"; kill "$pid"; wait "$pid"; exit 0; }
    sleep 0.5
    xdotool key Return
}
press_in '^nerivo_update_4\.0$'
press_in '^nerivo_update$'
sleep 0.5
xdotool key Return
timeout "$WAIT_SECONDS" tail --pid="$pid" -f /dev/null || { echo "the program did not end" >"$WORK/failure"; kill -9 "$pid"; }
wait "$pid"
echo $? >"$WORK/status"
DRIVE

WORK=$work PROGRAM=$program WAIT_SECONDS=$wait_seconds WINEPREFIX="$prefix" ISC_USER=SYSDBA \
    ISC_PASSWORD="$secret" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh"

[ ! -f "$work/failure" ] || fail "$(cat "$work/failure")"
[ "$(cat "$work/status")" = 0 ] || fail "the program ended with status $(cat "$work/status")"

# The record, without the timestamps and stage times.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
# The number of processes a check for other holders looked at changes from run to run.
record=$(grep -E "$stamp" "$work/stderr" |
    sed -E "s/$stamp//; s/ \([0-9]+\.[0-9]{2} s\)/ (T)/; s/[0-9]+ processes looked at/P processes looked at/")
unchanged="no other process opened the file since the last check"
expected="upgrade run started: nerivo_update 4.0
login: user SYSDBA, password from ISC_PASSWORD
engine lock folder: /tmp/firebird (shared; ServerMode Super from /etc/firebird/3.0/firebird.conf)
holder check at the start: 2 local database files, 2 watched, 0 held by other processes; P processes looked at, 0 could not be read
slot 1: C:\\ZELMORA\\DATA\\HEAD.FDB (opened as $data/head.fdb)
slot 1: holder check before the attach: $unchanged
slot 1: holder check after the attach: $unchanged
slot 1: holder check before the schema commit: $unchanged
slot 1: schema stage committed (T)
slot 1: holder check before the estimate state reset commit: $unchanged
slot 1: estimate state reset committed (T)
slot 3: c:/zelmora/data/부산지점/Busan.FDB (opened as $data/부산지점/busan.fdb)
slot 3: holder check before the attach: $unchanged
slot 3: holder check after the attach: $unchanged
slot 3: holder check before the schema commit: $unchanged
slot 3: schema stage committed (T)
slot 3: holder check before the estimate state reset commit: $unchanged
slot 3: estimate state reset committed (T)
slot 3: detached
upgrade run completed (T)"
[ "$record" = "$expected" ] || fail "the record differs; expected:
$expected
got:
$record"
! grep -qF -- "$secret" "$work/stderr" || fail "the password appears on standard error"

# The databases were upgraded.
for db in "$data/head.fdb" "$data/부산지점/busan.fdb"; do
    left=$(echo "select count(*) from estimate where es_state is distinct from 'N';
select count(*) from rdb\$relations where rdb\$relation_name = 'BALJU';" |
        isql-fb -q -user SYSDBA "$db" | tr -s ' \n' ' ')
    [ "$left" = " COUNT ===================== 0 COUNT ===================== 1 " ] ||
        fail "$db was not upgraded: $left"
done
echo "run_record_test: passed"
