#!/usr/bin/env bash
# The README's first command as an ordinary desktop user, once the packages are installed: the
# demo's preparation (scripts/demo.sh --prepare-only) run by a user who is not root and not in
# the group firebird (an unused uid with no supplementary groups), so that Debian's shared lock
# folder /tmp/firebird is closed to it. It must end with status 0 and leave the three demo
# databases, the user's own, which isql-fb opens: the first two at the old version, the third
# upgraded. The programs come from BUILD_DIR, built already (the user builds nothing), and the
# demo is made in a folder of the test's own, not in BUILD_DIR/demo.
#
#   demo_user_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2; exit 2; }
source_dir=$1
build_dir=$2
uid=4778

. "$(dirname "${BASH_SOURCE[0]}")/ordinary_user.sh"
ordinary_user_or_skip demo_user_test "$uid"

fail() {
    echo "demo_user_test: $*" >&2
    if [ -f "$work/demo.log" ]; then
        echo "--- what demo.sh wrote:" >&2
        cat "$work/demo.log" >&2
    fi
    exit 1
}

work=$(mktemp -d /tmp/nerivo-demo-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
export LC_ALL=C.UTF-8

# Debian's shared lock folder, as the package makes it: the user cannot use it.
close_shared_lock_folder

# The programs the demo runs are up to date, so that the user's build step finds nothing to do.
cmake --build "$build_dir" --target nerivo_update headless_upgrade >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building the demo's programs failed"; }

home="$work/home"
demo="$work/demo"
mkdir -p "$home" "$demo"
chown "$uid:$uid" "$home" "$demo"
chmod 0700 "$home"

# A bare session: no locale, no FIREBIRD_LOCK, no ISC_USER or ISC_PASSWORD.
as_user() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" "$@"
}
[ -z "$(as_user id -G | tr -d "$uid ")" ] ||
    fail "the user has supplementary groups: $(as_user id -G)"
! as_user test -w /tmp/firebird || fail "the user can write /tmp/firebird; nothing would be shown"
for path in "$source_dir/scripts/demo.sh" "$build_dir/bench/headless_upgrade"; do
    if ! as_user test -r "$path"; then
        echo "demo_user_test: another user cannot read $path on this machine; skipped"
        exit 77
    fi
done

status=0
as_user timeout --kill-after=10 300 bash "$source_dir/scripts/demo.sh" --prepare-only \
    --build-dir "$build_dir" --demo-dir "$demo" >"$work/demo.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "demo.sh --prepare-only ended with status $status"

# The engine's files are in the user's private lock folder, as the program would place them.
lock="$home/.cache/nerivo_update/firebird-lock"
grep -qxF "demo.sh: engine lock folder $lock" "$work/demo.log" ||
    fail "demo.sh did not use the private lock folder $lock"
[ -f "$lock/fb_init" ] || fail "the engine made no files in $lock"

# Three databases, the user's own: the first two at the old version with estimates to reset, the
# third upgraded beforehand (tables BALJU and BA_DETAIL, every estimate's state 'N').
# isql-fb reads the configuration the tool made for the user's Firebird 4 client, if it made one
# (Debian 13), which opens the files of both engines.
client_folder=$(sed -n 's/^demo.sh: client configuration //p' "$work/demo.log")
data="$demo/wineprefix/drive_c/zelmora/DATA"
databases=("$data/head_office.fdb" "$data/부산지점/busan.fdb" "$data/daegu_v40.fdb")
for n in 0 1 2; do
    db=${databases[$n]}
    [ -f "$db" ] || fail "$db was not made"
    [ "$(stat -c %u "$db")" = "$uid" ] || fail "$db does not belong to the user"
    counts=$(printf 'SET HEADING OFF;\n%s\n' "SELECT
        (SELECT COUNT(*) FROM rdb\$relations WHERE rdb\$relation_name IN ('BALJU', 'BA_DETAIL')),
        (SELECT COUNT(*) FROM estimate WHERE es_state IS DISTINCT FROM 'N')
        FROM rdb\$database;" | FIREBIRD=$client_folder "$source_dir/scripts/fb-tool.sh" isql-fb \
        -q -b -user SYSDBA "$db" 2>&1 | tr -s ' \n' ' ') ||
        fail "isql-fb could not open $db: $counts"
    read -r tables left <<<"$counts"
    if [ "$n" -lt 2 ]; then
        [ "$tables" = 0 ] && [ "$left" -gt 0 ] || fail "$db is not at the old version: $counts"
    else
        [ "$tables" = 2 ] && [ "$left" = 0 ] || fail "$db was not upgraded: $counts"
    fi
done
grep -qF "site list $demo/wineprefix/drive_c/zelmora/User.ini" "$work/demo.log" ||
    fail "demo.sh did not write the site list"
echo "demo_user_test: passed"
