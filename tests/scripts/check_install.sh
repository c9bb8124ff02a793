#!/bin/sh
# Installs the build tree given as $1 into a scratch prefix: "vocto" must be
# a link to murmo in the same folder (and the build tree has the same names),
# and the service unit must pass systemd-analyze verify.
build=$1
/usr/bin/python3 "$(dirname "$0")/../support/preflight.py" systemd-analyze || exit 1
dest=$(mktemp -d) || exit 1
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest/usr" >/dev/null || exit 1
link=$(readlink "$dest/usr/bin/vocto")
if [ "$link" != murmo ]; then
    echo "bin/vocto is not a link to murmo: '$link'"
    exit 1
fi
systemd-analyze verify --man=no "$dest/usr/lib/systemd/system/voctod.service" || exit 1
# The build tree has the names an install has.
for name in murmo vocto voctod; do
    [ -x "$build/$name" ] || { echo "build/$name is missing"; exit 1; }
done
