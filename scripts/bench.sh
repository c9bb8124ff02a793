#!/usr/bin/env bash
# Benchmark (as root): builds murmo and voctod in release mode, makes test
# hosts (network namespaces) and measures murmo/voctod side by side with the
# standard talk program, a raw socat relay and a null UDP responder. Prints
# one table and writes it to docs/PERFORMANCE.md. Takes several minutes.
#
#   scripts/bench.sh            the full run
#   scripts/bench.sh --smoke    tiny sizes; the table is printed only
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh   # talk, socat, valgrind and perf among the rest

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" \
    --target murmo voctod bench_load bench_null_responder bench_interp_feed >/dev/null

exec /usr/bin/python3 bench/run.py --build build-bench --command "scripts/bench.sh" "$@"
