#!/usr/bin/env bash
# Installs, as root on Debian, whatever the machine lacks. Safe to run
# again: it installs only missing packages.
#
#   scripts/install_deps.sh          everything the build, the tests, the
#                                    benchmark and the packaging need
#   scripts/install_deps.sh demo     only what scripts/demo.sh needs
#   scripts/install_deps.sh --list [demo]   names the packages, installs nothing
#
# A new machine has the packages of priority required; the lists name
# everything beyond them that is used, also where a machine often has it.
set -euo pipefail

build=(g++ make cmake pkg-config ncurses-bin libncurses-dev libc-ares-dev libsodium-dev)
demo=(iproute2 tmux procps python3)
tests=(libgtest-dev googletest python3-pexpect python3-pyte
       iptables            # drops a test host's traffic
       ncurses-term        # glasstty, a terminal that cannot move the cursor
       talk                # the standard talk client, to talk with
       less vim-tiny nano  # full-screen programs in murmo -s (top: procps)
       vim git htop        # programs in colour in murmo -s
       groff-base man-db   # the manual pages
       systemd             # systemd-analyze checks the service unit
       clang-14 libclang-rt-14-dev llvm-14)   # the fuzz targets
bench=(socat valgrind linux-perf)
package=(build-essential debhelper dpkg-dev fakeroot lintian)   # build-essential: dpkg-buildpackage checks for it

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
case "${1:-all}" in
    demo) packages=("${build[@]}" "${demo[@]}") ;;
    all)  packages=("${build[@]}" "${demo[@]}" "${tests[@]}" "${bench[@]}" "${package[@]}") ;;
    *)    echo "usage: $0 [--list] [demo]" >&2; exit 1 ;;
esac
if [ $list = 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi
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
