#!/usr/bin/env bash
# Builds the Debian packages murmo and voctod (dpkg-buildpackage -b, from
# debian/) and checks them with lintian. The build runs on a copy of the
# source in a temporary folder, so the checkout and its build/ folders are
# left alone; the .deb files land in OUTDIR (default: dist/).
#
#   scripts/package.sh [OUTDIR]
#
# Needs debhelper, dpkg-dev, fakeroot and lintian (scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$(realpath -m "${1:-dist}")

work=$(mktemp -d "${TMPDIR:-/tmp}/murmo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== copying the source to $work"
mkdir "$work/murmo"
tar -C "$src" --exclude-vcs --exclude='./build*' --exclude=./dist --exclude=./debian/tmp \
    -cf - . | tar -C "$work/murmo" -xf -

echo "== dpkg-buildpackage -b"
jobs=$(nproc); [ "$jobs" -gt 3 ] && jobs=3
(cd "$work/murmo" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -b -us -uc -rfakeroot) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed" >&2
    exit 1
}

echo "== lintian"
changes=("$work"/murmo_*.changes)
lintian --fail-on error,warning --tag-display-limit 0 "${changes[0]}"

mkdir -p "$out"
cp "$work"/*.deb "$out"/
echo "== packages in $out:"
ls -1 "$out"/*.deb
