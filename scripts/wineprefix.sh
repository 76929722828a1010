#!/usr/bin/env bash
# Makes and removes a real Wine prefix for the tests that compare the tool's mapping of Windows
# paths with Wine's own, and that run the window on a site list inside such a prefix.
#
#   wineprefix.sh make   DIR   a fresh prefix in DIR (wineboot -i); an older one there is removed
#   wineprefix.sh remove DIR   stops the prefix's wineserver and removes DIR
#
# The prefix is made without a display and without the optional Mono and Gecko parts, which
# would otherwise be offered for download.
set -euo pipefail

readonly BOOT_TIMEOUT_SECONDS=150

die() {
    echo "wineprefix.sh: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 make|remove DIR" >&2
    exit 2
}

[ $# -eq 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] && [ "$dir" != / ] || die "refusing the folder '$dir'"

export WINEPREFIX=$dir
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_wineserver() {
    if command -v wineserver >/dev/null && [ -d "$dir" ]; then
        wineserver -k 2>/dev/null || true
    fi
}

case "$action" in
    make)
        command -v wineboot >/dev/null || die "wineboot is missing: run scripts/install-deps.sh"
        stop_wineserver
        rm -rf "$dir"
        mkdir -p "$(dirname "$dir")"
        timeout "$BOOT_TIMEOUT_SECONDS" wineboot -i >"$dir.log" 2>&1 ||
            die "wineboot -i failed; its output:$(printf '\n')$(cat "$dir.log")"
        # wineboot returns while its server still writes the registry; wait for it to end.
        timeout "$BOOT_TIMEOUT_SECONDS" wineserver -w || die "the prefix's wineserver did not end"
        [ -L "$dir/dosdevices/c:" ] || die "wineboot made no dosdevices/c: in $dir"
        rm -f "$dir.log"
        echo "wineprefix.sh: made $dir"
        ;;
    remove)
        stop_wineserver
        rm -rf "$dir" "$dir.log"
        ;;
    *)
        usage
        ;;
esac
