#!/usr/bin/env bash
# Takes pictures of the real window on a virtual X display (Xvfb) into build/:
#   build/window-idle.png               the window as it opens
#   build/window-completed-dialog.png   after Start, with the completion dialog open
#   build/window-after-run.png          after the dialog was closed (Start grey, Exit focused)
#   build/no-site-list-box.png          the error box of Start when no site list is found, in a
#                                       home folder of its own with no Wine prefix
# It builds what is missing, makes the demo databases afresh (scripts/demo.sh --prepare-only)
# and runs the program's start-up with a few timers that photograph the screen and press the
# keys (the test-side binary build/tests/ui/screenshot/nerivo_update). The run upgrades the demo
# databases; scripts/demo.sh makes them anew.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
prefix="$build/demo/wineprefix"

bash "$root/scripts/demo.sh" --prepare-only
cmake --build "$build" --target ui_screenshot
# The embedded engine's lock folder the tool decides on for this user, as the demo used it.
FIREBIRD_LOCK=$("$build/bench/headless_upgrade" --lock-folder)
export FIREBIRD_LOCK

rm -f "$build"/window-idle.png "$build"/window-completed-dialog.png "$build"/window-after-run.png \
    "$build"/no-site-list-box.png
# No window manager runs on the virtual display, so the pictures show the windows without
# their title bars.
WINEPREFIX="$prefix" ISC_PASSWORD="" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/ui/screenshot/nerivo_update" "$build"
# No site list anywhere: an empty home folder, WINEPREFIX unset, so that every place is looked in.
empty_home=$(mktemp -d /tmp/nerivo-screenshot-home-XXXXXX)
trap 'rm -rf "$empty_home"' EXIT
env -u WINEPREFIX -u XDG_DATA_HOME HOME="$empty_home" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/ui/screenshot/nerivo_update" "$build" no-site-list
echo "screenshot.sh: pictures in $build:"
ls -1 "$build"/window-*.png "$build"/no-site-list-box.png
