#!/usr/bin/env bash
# Makes a client configuration folder for tests: the configuration the tool's client reads, with
# a few settings of the tests' own that come first:
#
#   client-config.sh BASE DIR SETTING...
#
# BASE is that configuration's folder, or a program that prints it (tool_client_folder, run at
# test time so that it follows the client installed then): the private one the program writes for
# a client of Firebird 4 (Debian 13: its plugins named by absolute path, Firebird 3's engine
# added), else the client's own (Debian 12). DIR's firebird.conf holds each SETTING (say
# "ConnectionTimeout = 5"), then includes BASE's firebird.conf; every other entry of BASE but the
# engines' logs and the program's own files is linked into DIR. Where BASE is a folder other users
# may not read (the private one, mode 0700), those entries and BASE's firebird.conf are copied
# instead, so that the tests' processes that run as another user read the same configuration.
set -euo pipefail
usage="usage: client-config.sh BASE DIR SETTING..."
base=${1:?$usage}
dir=${2:?$usage}
shift 2
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

[ -d "$base" ] || base=$("$base")
if [ -z "$base" ] || [ ! -f "$base/firebird.conf" ]; then
    echo "client-config.sh: no configuration folder with a firebird.conf: '$base'" >&2
    exit 1
fi
copy=false
[ $((0$(stat -L -c %a "$base") & 05)) -eq 5 ] || copy=true

rm -rf "$dir"
mkdir -p "$dir"
for entry in "$base"/* "$base"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    case $name in
        firebird.conf | *.log | .lock | client-answer) ;;
        *) if $copy; then cp -a "$entry" "$dir/$name"; else ln -s "$entry" "$dir/$name"; fi ;;
    esac
done
included=$base/firebird.conf
if $copy; then
    included=$dir/base-firebird.conf
    cp "$base/firebird.conf" "$included"
    chmod -R a+rX "$dir"
fi
# The client keeps the first value of a key it reads twice: the settings come before the include.
{
    echo "# Written for the tests: the tool's client configuration ($base), these settings first."
    printf '%s\n' "$@"
    echo "include $included"
} >"$dir/firebird.conf"
chmod a+r "$dir/firebird.conf"
echo "client-config.sh: $dir: $* over $base"
