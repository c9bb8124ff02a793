#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration
# and runs every test in both. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMURMO_SANITIZE=ON
cmake --build build-asan -j"$jobs"

status=0
(cd build && ctest --output-on-failure -j"$jobs") || status=1
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs") || status=1
exit $status
