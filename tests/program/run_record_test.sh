#!/usr/bin/env bash
# Runs the real program on a virtual display over a site list written as the application writes
# it (C:\ paths in CP949, one database in a Hangul folder), presses Start, OK and Exit with the
# keyboard, and checks what the program wrote to standard error: one timestamped line per event
# naming each database and each stage's outcome, and never the password, which is set to a value
# that must not appear. The program starts with an empty environment but for what it needs
# (env -i) and the session's locale LOCALE:
#   C.UTF-8        (the default) LC_ALL=C.UTF-8
#   none           no LANG and no LC_* at all: the POSIX locale of a bare session or a service
#   ko_KR.EUC-KR   LANG=ko_KR.EUC-KR, a locale of another character set, made with localedef
#                  (package locales) in a folder of the test's own (LOCPATH)
#
#   run_record_test.sh PROGRAM SOURCE_DIR [LOCALE]
set -euo pipefail

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 PROGRAM SOURCE_DIR [LOCALE]" >&2; exit 2; }
program=$1
source_dir=$2
session_locale=${3:-C.UTF-8}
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
# This script's own isql-fb calls name the Hangul folder too.
export LC_ALL=C.UTF-8

# What the program gets: no FIREBIRD and no FIREBIRD_LOCK (the engine's own default lock folder
# and configuration, as on the shop's desktop), and the session's locale.
mkdir "$work/home"
program_env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home")
case "$session_locale" in
    none) ;;
    C.UTF-8) program_env+=(LC_ALL=C.UTF-8) ;;
    *.*)
        language=${session_locale%%.*}
        charset=${session_locale#*.}
        mkdir "$work/locale"
        localedef -i "$language" -f "$charset" "$work/locale/$session_locale" \
            >"$work/localedef" 2>&1 ||
            fail "localedef cannot make $session_locale (package locales): $(cat "$work/localedef")"
        program_env+=(LOCPATH="$work/locale" LANG="$session_locale")
        ;;
    *) fail "LOCALE must be none, C.UTF-8 or LANGUAGE.CHARSET, not $session_locale" ;;
esac
charmap=$(env -i "${program_env[@]}" locale charmap 2>&1)
case "$session_locale" in
    none) expected_charmap=ANSI_X3.4-1968 ;;
    *) expected_charmap=${session_locale#*.} ;;
esac
[ "$charmap" = "$expected_charmap" ] ||
    fail "the session's character set is $charmap, not $expected_charmap"

# Two databases on drive C: of a Wine prefix laid out as Wine lays it out.
. "$(dirname "${BASH_SOURCE[0]}")/site_prefix.sh"
prefix="$work/prefix"
make_site_prefix "$prefix" "$source_dir"
data=$site_data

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

env -i "${program_env[@]}" WORK="$work" PROGRAM="$program" WAIT_SECONDS=$wait_seconds \
    WINEPREFIX="$prefix" ISC_USER=SYSDBA ISC_PASSWORD="$secret" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh"

[ ! -f "$work/failure" ] || fail "$(cat "$work/failure")"
[ "$(cat "$work/status")" = 0 ] || fail "the program ended with status $(cat "$work/status")"

# The record, without the timestamps and stage times.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
# The number of processes a check for other holders looked at changes from run to run.
record=$(grep -E "$stamp" "$work/stderr" |
    sed -E "s/$stamp//; s/ \([0-9]+\.[0-9]{2} s\)/ (T)/; s/[0-9]+ processes looked at/P processes looked at/
            s/^firebird client: LI-V[^ ]+ /firebird client: LI-V… /")
unchanged="no other process opened the file since the last check"
# The client's lines: Debian 12's Firebird 3 client reads its own configuration; Debian 13's
# Firebird 4 client reads the one the program makes, which adds Firebird 3's engine.
if dpkg-query -W -f='${Version}' libfbclient2 | grep -q '^4\.'; then
    conf="$work/home/.cache/nerivo_update/firebird-conf"
    client_lines="firebird client: LI-V… Firebird 4.0 (libfbclient.so.2); engines: Engine13, Engine12; configuration: $conf (private, adds Engine12 to /usr/lib/x86_64-linux-gnu/firebird/4.0)
engine lock folder: /tmp/firebird (shared; ServerMode Super from $conf/firebird.conf)"
    # The prefix holds a file of each engine (site_prefix.sh): Busan.FDB, Firebird 3's, is
    # attached with that engine alone.
    engine_line="
slot 3: a file of Firebird 3 (ODS 12): attached with Providers=Engine12"
else
    client_lines="firebird client: LI-V… Firebird 3.0 (libfbclient.so.2); engines: Engine12; configuration: /usr/lib/x86_64-linux-gnu/firebird/3.0
engine lock folder: /tmp/firebird (shared; ServerMode Super from /etc/firebird/3.0/firebird.conf)"
    engine_line=
fi
expected="upgrade run started: nerivo_update 4.0
site list: $prefix/drive_c/zelmora/User.ini
login: user SYSDBA, password from ISC_PASSWORD
$client_lines
holder check at the start: 2 local database files, 2 watched, 0 held by other processes; P processes looked at, 0 could not be read
slot 1: C:\\ZELMORA\\DATA\\HEAD.FDB (opened as $data/head.fdb)
slot 1: holder check before the attach: $unchanged
slot 1: holder check after the attach: $unchanged
slot 1: holder check before the schema commit: $unchanged
slot 1: schema stage committed (T)
slot 1: holder check before the estimate state reset commit: $unchanged
slot 1: estimate state reset committed (T)
slot 3: c:/zelmora/data/부산지점/Busan.FDB (opened as $data/부산지점/busan.fdb)
slot 3: holder check before the attach: $unchanged$engine_line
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
for db in "${site_databases[@]}"; do
    left=$(site_upgraded "$db") || fail "$db was not upgraded: $left"
done
echo "run_record_test: passed"
