#!/usr/bin/env bash
# The package test: builds the Debian package (scripts/package.sh --build-only) and checks that
# it installs like other programs:
#   1. its file name, its files and its dependencies are the expected ones, and lintian finds
#      no error in it;
#   2. apt-get installs it;
#   3. the installed /usr/bin/nerivo_update upgrades the demo databases (scripts/demo.sh
#      --prepare-only) through its real window on a virtual X display: Enter on Start, Enter on
#      the completion dialog's OK, Enter on Exit (keys sent with xdotool); it ends with status 0
#      and isql-fb finds the databases upgraded;
#   4. apt-get removes and purges it, and nothing of it is left.
#
# With --deb FILE it takes that package (one built on another release, say) instead of building
# one, and checks and installs it the same way.
#
# It installs and removes the package nerivo-update on this machine, so it runs as root only.
# The package is removed again whatever happens; an installed nerivo-update is replaced by the
# freshly built one first. Every wait is bounded, so a hang fails with a message. The script
# calls itself with --drive-window for the part that runs on the virtual display.
set -euo pipefail
# The demo's databases lie below a Hangul folder; the client takes names in the locale's
# character set.
export LC_ALL=C.UTF-8

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
prefix="$build/demo/wineprefix"
package=nerivo-update
program=/usr/bin/nerivo_update
caption='nerivo_update_4.0'   # the window's caption
dialog_caption='nerivo_update' # the completion dialog's caption: the application title

say() { echo "package-test.sh: $*"; }
fail() {
    echo "package-test.sh: FAILED: $*" >&2
    exit 1
}

# The files the package installs, directories left out.
expected_files() {
    echo "$program"
    echo /usr/share/applications/nerivo_update.desktop
    local size
    for size in 16 22 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x${size}/apps/nerivo_update.png"
    done
    echo /usr/share/man/man1/nerivo_update.1.gz
    echo /usr/share/doc/$package/changelog.gz
    echo /usr/share/doc/$package/copyright
}

installed() {
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed
}

# Runs SQL through isql-fb on one embedded database and prints its output without headings,
# blanks squeezed. Only one process may open an embedded database at a time, so this runs
# while the program is not running.
query() {
    local db="$1" sql="$2"
    printf 'SET HEADING OFF;\n%s\n' "$sql" |
        timeout --kill-after=5 60 "$root/scripts/fb-tool.sh" isql-fb -q -b -user SYSDBA "$db" |
        tr -s ' \n' ' ' |
        sed 's/^ //; s/ $//'
}

# The counts that tell whether a database is upgraded: tables BALJU and BA_DETAIL, estimates,
# estimate lines, and those of them whose state is not 'N'.
upgrade_counts() {
    query "$1" "SELECT
        (SELECT COUNT(*) FROM rdb\$relations WHERE rdb\$relation_name = 'BALJU'),
        (SELECT COUNT(*) FROM rdb\$relations WHERE rdb\$relation_name = 'BA_DETAIL'),
        (SELECT COUNT(*) FROM estimate),
        (SELECT COUNT(*) FROM estimate WHERE es_state IS DISTINCT FROM 'N'),
        (SELECT COUNT(*) FROM es_detail),
        (SELECT COUNT(*) FROM es_detail WHERE ed_state IS DISTINCT FROM 'N')
        FROM rdb\$database;"
}

# Waits up to $1 seconds for the child process $2 to end and sets exit_status to its status;
# fails when it is still running then. Runs in this shell, which alone can wait for its child.
wait_for_exit() {
    local seconds="$1" pid="$2" waited=0
    while kill -0 "$pid" 2>/dev/null; do
        [ "$waited" -lt $((seconds * 10)) ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
    exit_status=0
    wait "$pid" || exit_status=$?
}

# --drive-window LOG: runs inside xvfb-run. Starts the installed program on the demo site list
# and completes an upgrade with the keyboard, as a user would; exits with the program's status.
drive_window() {
    local log="$1" pid window dialog
    WINEPREFIX="$prefix" ISC_PASSWORD="" "$program" 2>"$log" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT

    # Right after start-up Start has the focus: Enter starts the run.
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^${caption//./\\.}\$") ||
        fail "the window \"$caption\" did not appear within 60 s"
    window=${window%%$'\n'*}
    timeout 30 xdotool windowfocus --sync "$window" || fail "the window did not take the focus"
    xdotool key Return
    say "pressed Enter on Start"

    # The completion dialog's OK is its default button: Enter closes it.
    dialog=$(timeout 120 xdotool search --sync --onlyvisible --name "^${dialog_caption}\$") ||
        fail "no dialog \"$dialog_caption\" within 120 s of pressing Start"
    dialog=${dialog%%$'\n'*}
    timeout 30 xdotool windowfocus --sync "$dialog" || fail "the dialog did not take the focus"
    xdotool key Return
    say "pressed Enter on the dialog's OK"
    local waited=0
    while xdotool search --onlyvisible --name "^${dialog_caption}\$" >/dev/null; do
        [ "$waited" -lt 300 ] || fail "the dialog did not close within 30 s of Enter"
        sleep 0.1
        waited=$((waited + 1))
    done

    # After the run, Exit has the focus: Enter ends the program. An error box in place of the
    # completion dialog would leave the focus on Start, and the program would not end here.
    timeout 30 xdotool windowfocus --sync "$window" || fail "the window did not take the focus back"
    xdotool key Return
    say "pressed Enter on Exit"
    wait_for_exit 60 "$pid" ||
        fail "the program did not end within 60 s of Enter on Exit (was the dialog an error box?)"
    trap - EXIT
    exit "$exit_status"
}

if [ "${1:-}" = --drive-window ]; then
    drive_window "$2"
fi
given_deb=
if [ "${1:-}" = --deb ]; then
    given_deb=$(realpath "$2")
    [ -f "$given_deb" ] || fail "no package file $2"
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test.sh: this test installs a package, so it runs as root only" >&2
    exit 1
fi
work=$(mktemp -d)
# The embedded engine of every step here (demo, program, isql-fb) keeps its lock files in a
# folder of this test's own, so that a process elsewhere on this machine that holds the shared
# ones (/tmp/firebird) cannot stall the test. The databases are the test's own too.
export FIREBIRD_LOCK="$work/firebird-lock"
mkdir "$FIREBIRD_LOCK"
cleanup() {
    if installed; then
        say "removing $package"
        DEBIAN_FRONTEND=noninteractive timeout 600 apt-get purge -y -q "$package" >/dev/null ||
            echo "package-test.sh: could not remove $package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# 1. Build the package (or take the one given) and look at it.
if [ -n "$given_deb" ]; then
    deb=$given_deb
    say "package given: $deb"
else
    timeout 1800 bash "$root/scripts/package.sh" --build-only >"$work/package.log" 2>&1 || {
        cat "$work/package.log"
        fail "building the package failed"
    }
    deb=$(tail -n1 "$work/package.log")
fi
field() { dpkg-deb -f "$deb" "$1"; }
name="$(field Package)_$(field Version)_$(field Architecture).deb"
[ "$(basename "$deb")" = "$name" ] || fail "the package file is $(basename "$deb"), not $name"
[ -n "$given_deb" ] || say "built $deb"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/files"
expected_files | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package holds other files than expected"

depends=$(field Depends)
say "Depends: $depends"
for dependency in 'libfbclient2' 'firebird3.0-server-core' 'firebird3.0-utils' \
    'fonts-nanum | fonts-noto-cjk' \
    'libqt6widgets6'; do
    # The last one comes from dpkg-shlibdeps, the others are named by hand.
    case ", $depends," in
        *", $dependency"[,\ ]*) ;;
        *) fail "Depends lacks $dependency" ;;
    esac
done

recommends=$(field Recommends)
say "Recommends: $recommends"
[ "$recommends" = firebird4.0-server-core ] || fail "Recommends is not firebird4.0-server-core"

lintian_status=0
timeout 600 lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
say "lintian (errors and warnings; nothing below means none):"
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

# 2. Install.
if installed; then
    say "$package is installed already; it is replaced by this build and removed at the end"
fi
DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --reinstall "$deb" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install $deb failed"
}
installed || fail "dpkg does not report $package as installed"
while read -r file; do
    [ -f "$file" ] || fail "$file is missing after the install"
done <"$work/expected"
# The menu entry: its Korean name, and a command and an icon that the package installed.
desktop=/usr/share/applications/nerivo_update.desktop
for key in Name Comment Exec Icon Categories; do
    grep -q "^$key=." "$desktop" || fail "the menu entry has no $key"
done
grep -qx 'Name=Nerivo판매재고 v4.0 업그레이드' "$desktop" || fail "the menu entry's Name is not the title"
[ "$(command -v "$(sed -n 's/^Exec=//p' "$desktop")")" = "$program" ] ||
    fail "the menu entry's Exec does not start $program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "the menu entry's icon $icon is missing"
say "installed $package"

# 3. Run the installed program on the demo databases.
timeout --kill-after=10 600 bash "$root/scripts/demo.sh" --prepare-only \
    >"$work/demo.log" 2>&1 || {
    cat "$work/demo.log"
    fail "making the demo databases failed"
}
# A client of Firebird 4 reads the tool's own configuration; isql-fb reads the same.
client_folder=$("$build/bench/headless_upgrade" --client-folder)
if [ -n "$client_folder" ]; then
    export FIREBIRD="$client_folder"
    say "client configuration $FIREBIRD"
fi
# The first two databases are at the old version before the run (demo.sh upgrades the third
# beforehand), so what the checks after the run find there is the installed program's work.
data="$prefix/drive_c/zelmora/DATA"
databases=("$data/head_office.fdb" "$data/부산지점/busan.fdb" "$data/daegu_v40.fdb")
for db in "${databases[@]:0:2}"; do
    counts=$(upgrade_counts "$db") || fail "isql-fb could not read $db"
    read -r balju ba_detail estimates estimates_left lines lines_left <<<"$counts"
    [ "$balju" = 0 ] && [ "$estimates_left" -gt 0 ] && [ "$lines_left" -gt 0 ] ||
        fail "$db is not a pre-4.0 demo database before the run"
done

status=0
timeout --kill-after=10 600 \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$root/scripts/package-test.sh" --drive-window "$work/program.log" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/program.log" >&2
    fail "the installed program's run ended with status $status, not 0"
fi
say "the installed program upgraded the demo and ended with status 0"

for db in "${databases[@]}"; do
    counts=$(upgrade_counts "$db") || fail "isql-fb could not read $db"
    read -r balju ba_detail estimates estimates_left lines lines_left <<<"$counts"
    [ "$balju" = 1 ] && [ "$ba_detail" = 1 ] || fail "$db lacks table BALJU or BA_DETAIL"
    [ "$estimates" -gt 0 ] && [ "$lines" -gt 0 ] || fail "$db has no estimates to check ($counts)"
    [ "$estimates_left" = 0 ] && [ "$lines_left" = 0 ] ||
        fail "$db has estimates or estimate lines whose state is not 'N' ($counts)"
    ods=$(query "$db" "SELECT MON\$ODS_MAJOR FROM MON\$DATABASE;")
    say "$(basename "$db") (on-disk structure $ods): BALJU and BA_DETAIL present," \
        "$estimates estimates and $lines lines all 'N'"
done
# Where the tool made its configuration for a client of Firebird 4, the demo holds a file of
# each engine: the branch's (Hangul folder) is Firebird 3's, the head office's Firebird 4's.
if [ -n "$client_folder" ]; then
    [ "$(query "${databases[1]}" "SELECT MON\$ODS_MAJOR FROM MON\$DATABASE;")" = 12 ] ||
        fail "${databases[1]} is not a Firebird 3 file (ODS 12)"
    [ "$(query "${databases[0]}" "SELECT MON\$ODS_MAJOR FROM MON\$DATABASE;")" = 13 ] ||
        fail "${databases[0]} is not a Firebird 4 file (ODS 13)"
fi

# 4. Remove; then purge, if dpkg still keeps anything of it (it has no configuration files, so
# removing it should leave nothing). Nothing of the package may be left.
DEBIAN_FRONTEND=noninteractive timeout 600 apt-get remove -y -q "$package" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get remove $package failed"
}
if dpkg-query -W "$package" >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive timeout 600 apt-get purge -y -q "$package" \
        >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log"
        fail "apt-get purge $package failed"
    }
fi
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed; then
    fail "dpkg still knows $package after the removal"
fi
while read -r file; do
    [ ! -e "$file" ] || fail "$file is left after the purge"
done <"$work/expected"
[ ! -e /usr/share/doc/$package ] || fail "/usr/share/doc/$package is left after the purge"
say "removed $package; dpkg reports it not installed and none of its files is left"
