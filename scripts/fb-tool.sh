#!/usr/bin/env bash
# Runs one of Firebird's command-line programs (isql-fb, gfix, gbak...) on the configuration the
# caller's FIREBIRD names, as the tool's own client reads it.
#
#   scripts/fb-tool.sh PROGRAM ARGUMENTS...
#   scripts/fb-tool.sh --which PROGRAM      prints the program it would run
#
# Debian 13's /usr/bin/isql-fb, gfix and the like are wrappers that run Firebird 3's programs
# over the Firebird 4 client with FIREBIRD set to Firebird 3's folder, where only Firebird 3's
# engine is listed. There the program is run directly instead, so that FIREBIRD stays as the
# caller has it: unset, the client reads its own configuration (Firebird 4's engine); set to the
# tool's configuration (headless_upgrade --client-folder), both engines. Elsewhere (Debian 12)
# PROGRAM is the program itself.
set -euo pipefail
which=false
if [ "${1:-}" = --which ]; then
    which=true
    shift
fi
program=${1:?usage: fb-tool.sh [--which] PROGRAM ARGUMENTS...}
shift
if [ -x "/usr/lib/firebird/3.0/bin/$program" ]; then
    program=/usr/lib/firebird/3.0/bin/$program
fi
if $which; then
    echo "$program"
    exit 0
fi
exec "$program" "$@"
