#!/usr/bin/env bash
# Installs, as root on Debian, whatever the build and the tests need and the
# machine lacks. Safe to run again: it installs only missing packages.
set -euo pipefail

packages=(g++ cmake make pkg-config libncurses-dev libc-ares-dev libgtest-dev googletest
          python3-pexpect python3-pyte talk iproute2 tmux procps
          clang-14 libclang-rt-14-dev llvm-14 groff-base man-db socat valgrind linux-perf)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
