#!/usr/bin/env bash
# Installs, as root on Debian, whatever the machine lacks. Safe to run
# again: it installs only missing packages.
#
#   scripts/install_deps.sh          everything the build and the tests need
#   scripts/install_deps.sh demo     only what scripts/demo.sh needs
set -euo pipefail

build=(g++ cmake make pkg-config libncurses-dev ncurses-bin libc-ares-dev libsodium-dev)
demo=(iproute2 tmux procps python3)
case "${1:-all}" in
    demo) packages=("${build[@]}" "${demo[@]}") ;;
    all)  packages=("${build[@]}" "${demo[@]}" libgtest-dev googletest
                    python3-pexpect python3-pyte talk vim-tiny vim nano less git htop
                    clang-14 libclang-rt-14-dev llvm-14 groff-base man-db socat valgrind linux-perf
                    debhelper dpkg-dev fakeroot lintian) ;;
    *)    echo "usage: $0 [demo]" >&2; exit 1 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "all needed packages are installed"
fi
