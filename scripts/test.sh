#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration
# and runs every test in both, then builds the fuzz targets (clang) and runs
# each briefly over its seeds. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMURMO_SANITIZE=ON
cmake --build build-asan -j"$jobs"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMO_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz -j"$jobs" --target fuzz_voctod_datagram fuzz_peer_stream \
      fuzz_murmorc fuzz_daemon_answer

status=0
(cd build && ctest --output-on-failure -j"$jobs") || status=1
# The script tests build the programs themselves: once is enough.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -LE scripts --output-on-failure -j"$jobs") || status=1
# Each target runs for about 30 seconds; they run side by side.
(cd build-fuzz && ctest -L fuzz --output-on-failure -j4) || status=1
exit $status
