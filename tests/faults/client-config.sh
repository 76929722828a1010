#!/usr/bin/env bash
# Makes the client configuration folder of the fault tests that need the client to give up on a
# host after a few seconds (ConnectionTimeout) instead of the default 180 s:
#
#   client-config.sh TOOL_CLIENT_FOLDER DIR
#
# The base is the configuration the tool's client reads, whose folder TOOL_CLIENT_FOLDER prints:
# the private one the program writes for a client of Firebird 4 (Debian 13: its plugins named by
# absolute path, Firebird 3's engine added), else the client's own (Debian 12). DIR links every
# entry of that folder but its firebird.conf and the engines' logs; DIR's firebird.conf sets the
# short ConnectionTimeout and then includes the base's. Run at test time, so that it follows the
# client installed then.
set -euo pipefail
program=${1:?usage: client-config.sh TOOL_CLIENT_FOLDER DIR}
dir=${2:?usage: client-config.sh TOOL_CLIENT_FOLDER DIR}

base=$("$program")
if [ -z "$base" ] || [ ! -f "$base/firebird.conf" ]; then
    echo "client-config.sh: $program named no configuration folder with a firebird.conf: '$base'" >&2
    exit 1
fi

rm -rf "$dir"
mkdir -p "$dir"
for entry in "$base"/* "$base"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    case $name in
        firebird.conf | *.log) ;;
        *) ln -s "$entry" "$dir/$name" ;;
    esac
done
# The client keeps the first value of a key it reads twice: the timeout comes before the include.
cat >"$dir/firebird.conf" <<CONF
# Written for the fault tests: the tool's client configuration ($base), giving up on a host after 5 s.
ConnectionTimeout = 5
include $base/firebird.conf
CONF
echo "client-config.sh: $dir: ConnectionTimeout = 5 over $base"
