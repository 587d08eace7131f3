#!/usr/bin/env bash
# Makes the release package from a release build (`make package` builds build/release first):
#   BUILD/hoist.app                               made self-contained in place: Frameworks,
#                                                 PlugIns, qt.conf, run paths, stripped
#   BUILD/hoist-<version>-linux-<arch>.tar.xz     that bundle, the one file to ship
# and prints the bundle's size and the archive's. Run again after every build of BUILD.
#
#   package.sh [BUILD]      (default build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/release}" 2>/dev/null && pwd) || {
    echo "package: build folder ${1:-build/release} does not exist (run make package)" >&2
    exit 1
}
bundle=$build/hoist.app

die() {
    echo "package: $*" >&2
    exit 1
}

plist_string() {
    grep -A1 "<key>$2</key>" "$1" | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p' | head -1
}

mib() {
    awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'
}

[ -x "$bundle/Contents/MacOS/hoist" ] || die "$bundle/Contents/MacOS/hoist is missing (run make package)"
version=$(plist_string "$bundle/Contents/Info.plist" CFBundleShortVersionString)
[ -n "$version" ] || die "no CFBundleShortVersionString in $bundle/Contents/Info.plist"
archive=$build/hoist-$version-linux-$(uname -m).tar.xz

rm -rf "$bundle/Contents/Helpers"  # an earlier package's unzip; the installer unpacks in process
"$root/scripts/bundle_frameworks.sh" "$bundle"
# The install helper runs as root: it must load only the system's libraries, never the
# bundle's Frameworks, which belong to the user.
patchelf --remove-rpath "$bundle/Contents/MacOS/hoist-install-helper"

# The same tree gives the same archive: names sorted, owner root, times of the last commit.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
rm -f "$archive"
tar -C "$build" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" -cf - hoist.app |
    xz -9 -T1 -c >"$archive.part"
mv "$archive.part" "$archive"

unpacked=$(tar -xJf "$archive" -O | wc -c)
packed=$(stat -c %s "$archive")
echo "package: $archive"
echo "package: uncompressed $(mib "$unpacked") ($unpacked bytes), compressed $(mib "$packed") ($packed bytes)"
