#!/usr/bin/env bash
# Fuzzes the site list parser with libFuzzer for a bounded time (default 60 s):
#   scripts/fuzz.sh [SECONDS]
# Builds into build-fuzz/ with clang, every library instrumented, and starts from the corpus kept
# in tests/fuzz/corpus; inputs it finds go to build-fuzz/corpus, not into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNERIVO_FUZZ=ON -DNERIVO_BUILD_UI=OFF -DNERIVO_BUILD_TESTS=OFF -DNERIVO_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
cmake --build build-fuzz --target sitelist_fuzz

mkdir -p build-fuzz/corpus
build-fuzz/tests/fuzz/sitelist_fuzz build-fuzz/corpus tests/fuzz/corpus \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -max_len=65536 -print_final_stats=1
