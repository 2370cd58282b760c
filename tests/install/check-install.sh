#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the program, a valid launcher entry, the icons and valid AppStream data.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/brimtone
    share/applications/brimtone.desktop
    share/metainfo/org.brimtone.Brimtone.metainfo.xml
    share/icons/hicolor/32x32/apps/brimtone.png
    share/icons/hicolor/256x256/apps/brimtone.png
)
status=0
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || { echo "missing: $file"; status=1; }
done
[ -x "$prefix/bin/brimtone" ] || { echo "not executable: bin/brimtone"; status=1; }
desktop-file-validate "$prefix/share/applications/brimtone.desktop" || status=1
grep -qx 'Exec=brimtone %f' "$prefix/share/applications/brimtone.desktop" ||
    { echo "launcher does not pass the file"; status=1; }
grep -qx 'MimeType=audio/x-wav;audio/wav;audio/vnd.wave;' \
    "$prefix/share/applications/brimtone.desktop" || { echo "wrong MimeType"; status=1; }
appstreamcli validate --no-net "$prefix/share/metainfo/org.brimtone.Brimtone.metainfo.xml" ||
    status=1
for size in 32 256; do
    identify -format '%w %h\n' "$prefix/share/icons/hicolor/${size}x${size}/apps/brimtone.png" |
        grep -qx "$size $size" || { echo "icon is not ${size}x${size}"; status=1; }
done
exit $status
