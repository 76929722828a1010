#!/usr/bin/env bash
# Reads the real program's gauge the way a screen reader does: through AT-SPI, on a virtual
# display (Xvfb) with a session bus of its own and the accessibility bus that AT-SPI starts on
# it, with the program's accessibility on. Over a site list as the application writes it (C:\
# paths in CP949, two databases, one in a Hangul folder) it checks that the gauge is a progress
# bar named 진행률 that reads 0 of 0..1 before the run and 1 of 0..1 after the completed run, that
# it announced its one change of value, and that the run completed.
#
#   gauge_atspi_test.sh PROGRAM SOURCE_DIR
#
# Exit 77 (skipped) only when the session bus or the accessibility bus cannot be started here.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM SOURCE_DIR" >&2; exit 2; }
program=$1
source_dir=$2
wait_seconds=60
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Debian's Python, which python3-pyatspi installs into, whatever python3 comes first in PATH.
python=/usr/bin/python3

fail() {
    echo "gauge_atspi_test: $*" >&2
    for log in reader stderr bus; do
        if [ -s "$work/$log" ]; then
            echo "--- $log:" >&2
            cat "$work/$log" >&2
        fi
    done
    exit 1
}

work=$(mktemp -d /tmp/nerivo-gauge-atspi-XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in "$python" dbus-run-session dbus-send xvfb-run xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done
"$python" -c 'import pyatspi' 2>"$work/bus" ||
    fail "python3-pyatspi is missing: run scripts/install-deps.sh"
export LC_ALL=C.UTF-8
unset FIREBIRD FIREBIRD_LOCK
# The accessibility bus puts its socket here, not in the user's home.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

. "$here/site_prefix.sh"
prefix="$work/prefix"
make_site_prefix "$prefix" "$source_dir"

# On the virtual display: a session bus of its own, on which asking for the accessibility bus
# starts it (D-Bus activation of at-spi-bus-launcher); then the program and the reader.
cat >"$work/on_bus.sh" <<'ON_BUS'
set -u
: >"$WORK/on_bus"
if ! dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >"$WORK/address" 2>&1; then
    echo "the accessibility bus did not start: $(cat "$WORK/address")" >"$WORK/skip"
    exit 0
fi
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROGRAM" 2>"$WORK/stderr" &
pid=$!
if ! "$PYTHON" "$READER" "$WAIT_SECONDS" >"$WORK/readings" 2>"$WORK/reader"; then
    echo "the reader failed" >"$WORK/failure"
    kill "$pid"
    wait "$pid"
    exit 0
fi
timeout "$WAIT_SECONDS" tail --pid="$pid" -f /dev/null ||
    { echo "the program did not end" >"$WORK/failure"; kill -9 "$pid"; }
wait "$pid"
echo $? >"$WORK/status"
ON_BUS
cat >"$work/drive.sh" <<'DRIVE'
set -u
: >"$WORK/display"
dbus-run-session -- bash "$WORK/on_bus.sh" 2>"$WORK/bus"
if [ ! -f "$WORK/on_bus" ]; then
    echo "dbus-run-session could not start a session bus: $(tail -n 3 "$WORK/bus")" >"$WORK/skip"
fi
DRIVE

WORK=$work PROGRAM=$program PYTHON=$python READER="$here/gauge_atspi.py" \
    WAIT_SECONDS=$wait_seconds WINEPREFIX="$prefix" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh" || true

[ -f "$work/display" ] || fail "the virtual display did not start"
if [ -f "$work/skip" ]; then
    echo "gauge_atspi_test: skipped: $(cat "$work/skip")"
    exit 77
fi
[ ! -f "$work/failure" ] || fail "$(cat "$work/failure")"
[ "$(cat "$work/status")" = 0 ] || fail "the program ended with status $(cat "$work/status")"

expected="before: progress bar '진행률' 0 of 0..1
dialog: progress bar '진행률' 1 of 0..1
after: progress bar '진행률' 1 of 0..1
value changes: 1"
[ "$(cat "$work/readings")" = "$expected" ] || fail "the gauge read otherwise; expected:
$expected
got:
$(cat "$work/readings")"
grep -q ' upgrade run completed ' "$work/stderr" || fail "the run did not complete"
for db in "${site_databases[@]}"; do
    left=$(site_upgraded "$db") || fail "$db was not upgraded: $left"
done
echo "gauge_atspi_test: passed"
