#!/usr/bin/env bash
# isql-fb reading the configuration this process's FIREBIRD names, as the tool's client does.
# Debian 13's /usr/bin/isql-fb is a wrapper that sets FIREBIRD to Firebird 3's folder itself,
# where only Firebird 3's engine is listed; so where FIREBIRD is set and that wrapper's program
# is installed, the program is run directly. Elsewhere (Debian 12) isql-fb is the program.
#
#   scripts/fb-isql.sh ISQL-ARGUMENTS...
set -euo pipefail
if [ -n "${FIREBIRD:-}" ]; then
    for program in /usr/lib/firebird/3.0/bin/isql-fb /usr/lib/firebird/4.0/bin/isql-fb; do
        if [ -x "$program" ]; then
            exec "$program" "$@"
        fi
    done
fi
exec isql-fb "$@"
