#!/usr/bin/env bash
# Runs one of Firebird's command-line programs (isql-fb, gfix, gbak...) on the configuration the
# caller's FIREBIRD names, as the tool's own client reads it.
#
#   scripts/fb-tool.sh PROGRAM ARGUMENTS...
#
# Debian 13's /usr/bin/isql-fb, gfix and the like are wrappers that run Firebird 3's programs
# over the Firebird 4 client with FIREBIRD set to Firebird 3's folder, where only Firebird 3's
# engine is listed. There the program is run directly instead, so that FIREBIRD stays as the
# caller has it: unset, the client reads its own configuration (Firebird 4's engine); set to the
# tool's configuration (headless_upgrade --client-folder), both engines. Elsewhere (Debian 12)
# PROGRAM is the program itself.
set -euo pipefail
program=${1:?usage: fb-tool.sh PROGRAM ARGUMENTS...}
shift
if [ -x "/usr/lib/firebird/3.0/bin/$program" ]; then
    exec "/usr/lib/firebird/3.0/bin/$program" "$@"
fi
exec "$program" "$@"
