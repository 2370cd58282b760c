#!/usr/bin/env bash
# Usage: check-package.sh BUILD_DIR DISTRIBUTION_FLAGS
# Packs the build as a Debian package, checks it with lintian and checks that
# it holds what a desktop needs; when the build has the distribution's flags
# (ON), also that its binaries are hardened as Debian's own packages are.
set -euo pipefail
build=$1
distributionFlags=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null
package=$(echo "$out"/brimtone_*.deb)
lintian --fail-on error,warning "$package"

contents=$(dpkg-deb -c "$package" | awk '{print $6}')
status=0
for file in ./usr/bin/brimtone ./usr/share/man/man1/brimtone.1.gz \
    ./usr/share/doc/brimtone/copyright ./usr/share/doc/brimtone/changelog.Debian.gz; do
    grep -qx -- "$file" <<<"$contents" || { echo "not in the package: $file"; status=1; }
done
# The window part, the media core and the start-up code, in the package's private folder.
for library in libbrimtone-window.so libbrimtone-media.so libbrimtone-startup.so; do
    grep -q -- "^\./usr/lib/.*/brimtone/$library$" <<<"$contents" ||
        { echo "not in the package: $library"; status=1; }
done
for kind in applications metainfo icons/hicolor; do
    grep -q -- "^\./usr/share/$kind/." <<<"$contents" || { echo "no $kind in the package"; status=1; }
done
depends=$(dpkg-deb -f "$package" Depends)
for library in libpulse0 libsndfile1 libqt6widgets6; do
    grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; status=1; }
done

if [ "$distributionFlags" = ON ]; then
    unpacked="$out/unpacked"
    dpkg-deb -x "$package" "$unpacked"
    for binary in "$unpacked/usr/bin/brimtone" "$unpacked"/usr/lib/*/brimtone/libbrimtone-*.so; do
        # Debian 12's C library start files carry no mark for the processor's
        # control flow checks, so no program linked with them can.
        hardening-check --quiet --nocfprotection "$binary" ||
            { echo "not hardened: ${binary#"$unpacked"}"; status=1; }
    done
    tags=$(lintian -I --pedantic "$package" | grep -E 'hardening-|binary-has-unneeded-section' || true)
    [ -z "$tags" ] || { echo "lintian: $tags"; status=1; }
fi
exit $status
