#!/usr/bin/env bash
# The demo: installs what is needed, builds the tool into build/, makes a demo Wine prefix whose
# site list names three embedded databases with the application's pre-4.0 objects and rows (the
# third one already at version 4.0), and opens the upgrade window on them. The site list is
# written as the Windows application writes it: C:\ paths, in CP949.
#
#   scripts/demo.sh                 as above (run as root on a fresh Debian 12 for the packages)
#   scripts/demo.sh --xvfb          open the window on a virtual display (xvfb-run) when this
#                                   machine has none; it stays until the process is ended
#   scripts/demo.sh --prepare-only  build and make the demo databases, open nothing
#   --build-dir DIR                 build in DIR instead of build/ (configured there when new)
#   --demo-dir DIR                  make the demo in DIR instead of build/demo
#
# Every run makes the demo databases afresh. Any user may run it once the packages are
# installed: the embedded engine's lock folder is the one the tool itself would use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
demo=""

usage_error() {
    echo "demo.sh: $* (try --help)" >&2
    exit 2
}

mode=window
while [ $# -gt 0 ]; do
    case "$1" in
        --xvfb) mode=xvfb ;;
        --prepare-only) mode=prepare ;;
        --build-dir | --demo-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || usage_error "$1 needs a folder"
            if [ "$1" = --build-dir ]; then build=$2; else demo=$2; fi
            shift
            ;;
        -h | --help)
            sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *) usage_error "unknown option $1" ;;
    esac
    shift
done
build=$(realpath -m "$build")
demo=$(realpath -m "${demo:-$build/demo}")
prefix="$demo/wineprefix"

say() { echo "demo.sh: $*"; }

# 1. Packages. Only root can install them; anyone else is told what to do if the build fails.
if [ "$(id -u)" -eq 0 ]; then
    bash "$root/scripts/install-deps.sh"
else
    say "not root: skipping scripts/install-deps.sh (run it once as root if the build fails)"
fi

# 2. Build the tool and the windowless runner that prepares the upgraded demo database.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target nerivo_update headless_upgrade

# 3. The embedded engine's lock folder for every isql-fb and tool call below, decided by the
# tool's own rule: Debian's shared /tmp/firebird when this user can use it, else (an ordinary
# user outside the group firebird) a private folder of the user's own, as the program would use.
FIREBIRD_LOCK=$("$build/bench/headless_upgrade" --lock-folder) ||
    { echo "demo.sh: the embedded engine has no lock folder this user can use" >&2; exit 1; }
export FIREBIRD_LOCK
say "engine lock folder $FIREBIRD_LOCK"
# A client of Firebird 4 reads the configuration the tool makes for it, which lists Firebird 3's
# engine beside Firebird 4's; isql-fb below reads the same (scripts/fb-tool.sh).
client_folder=$("$build/bench/headless_upgrade" --client-folder)
if [ -n "$client_folder" ]; then
    export FIREBIRD="$client_folder"
    say "client configuration $FIREBIRD"
fi
isql() { "$root/scripts/fb-tool.sh" isql-fb "$@"; }

# 4. The demo databases, made afresh, inside the demo Wine prefix as the application keeps them:
# its c: drive is drive_c, linked from dosdevices as Wine links it (z: is the root folder).
# Names with Hangul need a UTF-8 locale for the client.
export LC_ALL=C.UTF-8
sql_string() { printf "'%s'" "${1//\'/\'\'}"; }

# make_database PATH [firebird3]: the database is written by the newest engine the tool's
# client lists (Firebird 4 on Debian 13: on-disk structure 13), or with "firebird3" by Firebird
# 3's engine (ODS 12), through Debian's own isql-fb and its Firebird 3 configuration.
make_database() {
    local path="$1" create=isql
    if [ "${2:-}" = firebird3 ]; then
        create="env -u FIREBIRD isql-fb"
    fi
    echo "CREATE DATABASE $(sql_string "$path") USER 'SYSDBA';" | $create -q -b
    isql -q -b -user SYSDBA -input "$root/scripts/demo_database.sql" "$path"
}

rm -rf "$prefix"
data="$prefix/drive_c/zelmora/DATA"
mkdir -p "$data/부산지점" "$prefix/dosdevices"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
databases=("$data/head_office.fdb" "$data/부산지점/busan.fdb" "$data/daegu_v40.fdb")
# The branch's database, in the Hangul folder, is one of Firebird 3's; on Debian 13 the other two
# are Firebird 4's.
make_database "${databases[0]}"
make_database "${databases[1]}" firebird3
make_database "${databases[2]}"
say "made ${databases[*]}"

# The third database is brought to version 4.0 beforehand by the same upgrade run, without a
# window, over a site list of its own.
upgraded_list="$demo/upgrade-first.ini"
printf '[User]\r\nData_Path_1=%s\r\n' "${databases[2]}" >"$upgraded_list"
ISC_PASSWORD="" "$build/bench/headless_upgrade" "$upgraded_list" >/dev/null
rm -f "$upgraded_list"

# The application's site list, c:\zelmora\User.ini, as the Windows program writes it: Windows
# paths (in another letter case than the files, one with '/'), in its ANSI code page, CP949.
{
    printf '[User]\r\n'
    printf 'Data_Path_1=C:\\ZELMORA\\DATA\\HEAD_OFFICE.FDB\r\n'
    printf 'Ini_Path_1=C:\\zelmora\\INI\r\n'
    printf 'Data_Path_2=C:\\zelmora\\Data\\부산지점\\Busan.fdb\r\n'
    printf 'Data_Path_3=c:/zelmora/data/Daegu_V40.FDB\r\n'
} | iconv -f UTF-8 -t CP949 >"$prefix/drive_c/zelmora/User.ini"
say "site list $prefix/drive_c/zelmora/User.ini (CP949)"

if [ "$mode" = prepare ]; then
    exit 0
fi

# 5. Open the window. Every demo database is a local file, which the embedded engine opens
# without a password, so none is asked.
run_tool() {
    WINEPREFIX="$prefix" "$@" "$build/nerivo_update"
}

if [ "$mode" = xvfb ]; then
    say "opening the window on a virtual display; end it with Ctrl+C"
    run_tool xvfb-run -a -s "-screen 0 1024x768x24"
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
demo.sh: this machine has no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so the window
cannot be opened here. The demo databases are ready. Either
  - open the window on a virtual display:       scripts/demo.sh --xvfb
  - or take pictures of it into build/:         scripts/screenshot.sh
  - or, with a display, run it yourself:        WINEPREFIX=$prefix $build/nerivo_update
MSG
    exit 1
else
    say "opening the window (WINEPREFIX=$prefix)"
    run_tool
fi
