#!/usr/bin/env bash
# Runs the real program as the shop's ordinary desktop user would: a user who is not root and
# not in the group firebird (an unused uid with no supplementary groups), owning the databases of
# a Wine prefix at ~/.wine whose site list the application wrote in CP949 with C:\ paths. No
# WINEPREFIX, no ISC_USER, no ISC_PASSWORD: every database is a local file, so no password is
# asked. Checks that the run completes, that while the window is still open after it each
# database can be opened by another engine (so the program no longer holds it), what the run
# record says of the lock folder and the login, and that the databases were upgraded.
#
#   desktop_user_test.sh PROGRAM SOURCE_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM SOURCE_DIR" >&2; exit 2; }
program=$1
source_dir=$2
wait_seconds=60
uid=4777

. "$(dirname "${BASH_SOURCE[0]}")/ordinary_user.sh"
ordinary_user_or_skip desktop_user_test "$uid"

fail() {
    echo "desktop_user_test: $*" >&2
    if [ -f "$work/stderr" ]; then
        echo "--- the program's standard error:" >&2
        cat "$work/stderr" >&2
    fi
    exit 1
}

work=$(mktemp -d /tmp/nerivo-desktop-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
export LC_ALL=C.UTF-8

# Debian's shared lock folder, as the package makes it: the user cannot use it.
close_shared_lock_folder

home="$work/home"
prefix="$home/.wine"
. "$(dirname "${BASH_SOURCE[0]}")/site_prefix.sh"
make_site_prefix "$prefix" "$source_dir"
databases=("${site_databases[@]}")
chown -R "$uid:$uid" "$home"
chmod 0700 "$home"

as_user() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" LC_ALL=C.UTF-8 "$@"
}
[ -z "$(as_user id -G | tr -d "$uid ")" ] || fail "the user has supplementary groups: $(as_user id -G)"
! as_user test -w /tmp/firebird || fail "the user can write /tmp/firebird; nothing would be shown"

# Start has the keyboard when the window opens; the completion dialog's OK is its default
# button; after it, Exit has the keyboard. Between the two, with the window still open, isql-fb
# opens each database with a lock folder of its own: the file lock of the engine refuses that
# while another engine holds the file.
cat >"$work/drive.sh" <<'DRIVE'
set -u
"$PROGRAM" 2>"$WORK/stderr" &
pid=$!
stop() { echo "$1" >"$WORK/failure"; kill "$pid"; wait "$pid"; exit 0; }
press_in() {  # press_in TITLE_REGEX: waits for a visible window of that title, then presses Enter
    timeout "$WAIT_SECONDS" xdotool search --sync --onlyvisible --name "$1" >/dev/null ||
        stop "no window named $1"
    sleep 0.5
    xdotool key Return
}
press_in '^nerivo_update_4\.0$'
press_in '^nerivo_update$'
sleep 0.5
kill -0 "$pid" 2>/dev/null || stop "the program ended before Exit was pressed"
mkdir -p "$HOME/isql-lock"
for db in "$@"; do
    if ! echo "select count(*) from rdb\$database;" |
            FIREBIRD_LOCK="$HOME/isql-lock" bash -c '. "$0"; site_isql "$1" -q -b -user SYSDBA' \
                "$SITE_PREFIX" "$db" >"$WORK/isql" 2>&1; then
        stop "with the window open, isql-fb could not open $db: $(cat "$WORK/isql")"
    fi
done
xdotool key Return
timeout "$WAIT_SECONDS" tail --pid="$pid" -f /dev/null || { echo "the program did not end" >"$WORK/failure"; kill -9 "$pid"; }
wait "$pid"
echo $? >"$WORK/status"
DRIVE
chown "$uid:$uid" "$work"

as_user WORK="$work" PROGRAM="$program" WAIT_SECONDS="$wait_seconds" QT_QPA_PLATFORM=xcb \
    SITE_PREFIX="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/site_prefix.sh" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh" "${databases[@]}"

[ ! -f "$work/failure" ] || fail "$(cat "$work/failure")"
[ "$(cat "$work/status")" = 0 ] || fail "the program ended with status $(cat "$work/status")"

# The record names the private lock folder and that no password was asked.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
record=$(grep -E "$stamp" "$work/stderr" | sed -E "s/$stamp//; s/ \([0-9]+\.[0-9]{2} s\)/ (T)/")
grep -qxF "login: user SYSDBA, password not asked: every listed database is a local file" \
    <<<"$record" || fail "the record does not say that no password was asked"
grep -qE "^engine lock folder: $home/\.cache/nerivo_update/[^ ]+ \(private" <<<"$record" ||
    fail "the record does not name a private lock folder under the user's home"
grep -qxF "upgrade run completed (T)" <<<"$record" || fail "the run did not complete"
[ "$(grep -c ': detached$' <<<"$record")" -ge 1 ] || fail "the record does not say the database was left"
# The user's checks for other holders watch the files, and cannot read other users' processes:
# the record says how many.
grep -qE "^holder check at the start: [0-9]+ local database files?, [0-9]+ watched, 0 held by other processes; [0-9]+ processes looked at, [1-9][0-9]* could not be read$" \
    <<<"$record" || fail "the record does not say how many processes the check could not read"

# The databases were upgraded, and still belong to the user.
for db in "${databases[@]}"; do
    [ "$(stat -c %u "$db")" = "$uid" ] || fail "$db no longer belongs to the user"
    left=$(site_upgraded "$db") || fail "$db was not upgraded: $left"
done
echo "desktop_user_test: passed"
