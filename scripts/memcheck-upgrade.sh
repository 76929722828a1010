#!/usr/bin/env bash
# Runs one whole upgrade of real embedded databases under valgrind memcheck:
#   scripts/memcheck-upgrade.sh HEADLESS_UPGRADE WORK_DIR
# Makes three databases with scripts/demo_database.sql (the third named twice, so that the run
# also meets a database at version 4.0 already), runs the headless runner over a site list
# naming them, and fails on any invalid access or any definite leak. No suppression is needed:
# the Firebird client and engine report nothing on this path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runner=$1
work=$2

# The embedded engine's lock folder for isql-fb and the runner alike, as the tool decides it for
# this user (a private one when Debian's shared /tmp/firebird is closed to it).
FIREBIRD_LOCK=$("$runner" --lock-folder)
export FIREBIRD_LOCK

rm -rf "$work"
mkdir -p "$work"
for name in one two three; do
    echo "CREATE DATABASE '$work/$name.fdb' USER 'SYSDBA';" | isql-fb -q -b
    isql-fb -q -b -user SYSDBA -input "$root/scripts/demo_database.sql" "$work/$name.fdb"
done
printf '[User]\r\nData_Path_1=%s\r\nData_Path_2=%s\r\nData_Path_5=%s\r\nData_Path_9=%s\r\n' \
    "$work/one.fdb" "$work/two.fdb" "$work/three.fdb" "$work/three.fdb" >"$work/User.ini"

ISC_USER=SYSDBA ISC_PASSWORD="" valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --num-callers=40 \
    "$runner" "$work/User.ini"

# The run must have done its work: every state of the last database is "N".
states=$(echo "SELECT COUNT(*) FROM es_detail WHERE ed_state IS DISTINCT FROM 'N';" |
    isql-fb -q -b -user SYSDBA "$work/three.fdb" | tr -d ' \n=' | sed 's/COUNT//')
if [ "$states" != "0" ]; then
    echo "memcheck-upgrade.sh: $states rows of es_detail were not reset" >&2
    exit 1
fi
echo "memcheck-upgrade.sh: clean"
