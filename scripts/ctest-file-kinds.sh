#!/usr/bin/env bash
# Runs the tests of a build folder with ctest on each kind of database file the client's engines
# write:
#   1. every test, on the files the client writes by itself (Debian 12: Firebird 3's, on-disk
#      structure 12; Debian 13: Firebird 4's, 13);
#   2. where the tool gives its client a private configuration that adds Firebird 3's engine (a
#      client of Firebird 4, which does not open a shop's files by itself), the tests labelled
#      database-files once more, on files of Firebird 3's engine (on-disk structure 12, the kind
#      a shop has): FIREBIRD names that configuration with Firebird 3's engine listed first
#      (tests/support/client-config.sh), so that the databases the tests make and open are
#      Firebird 3's, and NERIVO_TEST_ODS=12 fails a test whose database came out of another kind.
#      The real program those tests start reads the same configuration from FIREBIRD.
#
#   scripts/ctest-file-kinds.sh BUILD_DIR [CTEST_ARGUMENTS...]
#
# Both runs take CTEST_ARGUMENTS (say --output-on-failure -j2). Exits 1 when either run failed,
# after both ran; each run's time is printed.
set -euo pipefail
build=$(realpath "${1:?usage: ctest-file-kinds.sh BUILD_DIR [CTEST_ARGUMENTS...]}")
shift
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly label=database-files
readonly firebird3_first="Providers = Remote,Engine12,Engine13,Loopback"

say() { printf '\n=== ctest-file-kinds: %s\n' "$*"; }
failed=()

say "every test, on the files the client writes by itself"
start=$SECONDS
(cd "$build" && ctest "$@") || failed+=("the client's own files")
say "every test: $((SECONDS - start)) s"

runner=$build/bench/headless_upgrade
if [ ! -x "$runner" ]; then
    say "no $runner (built with NERIVO_BUILD_BENCH=OFF): the tests are not run on other files"
else
    private=$("$runner" --client-folder)
    if [ -z "$private" ]; then
        say "the client opens Firebird 3's files with its own configuration: no second run"
    else
        say "the tests labelled $label, on files of Firebird 3's engine (on-disk structure 12)"
        start=$SECONDS
        config=$build/firebird3-files/client-config
        bash "$source_dir/tests/support/client-config.sh" "$private" "$config" "$firebird3_first"
        (cd "$build" && FIREBIRD=$config NERIVO_TEST_ODS=12 ctest -L "^$label\$" "$@") ||
            failed+=("files of Firebird 3's engine")
        say "files of Firebird 3's engine: $((SECONDS - start)) s"
    fi
fi

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED on: $(IFS=,; echo "${failed[*]}")"
    exit 1
fi
