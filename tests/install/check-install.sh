#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the program with its own libraries, a valid launcher entry, the icons and
# valid AppStream data.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/brimtone
    share/applications/org.brimtone.brimtone.desktop
    share/metainfo/org.brimtone.brimtone.metainfo.xml
)
sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/brimtone.png")
done
status=0
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || { echo "missing: $file"; status=1; }
done
[ -x "$prefix/bin/brimtone" ] || { echo "not executable: bin/brimtone"; status=1; }
desktop-file-validate "$prefix/share/applications/org.brimtone.brimtone.desktop" || status=1
grep -qx 'Exec=brimtone %f' "$prefix/share/applications/org.brimtone.brimtone.desktop" ||
    { echo "launcher does not pass the file"; status=1; }
grep -qx 'MimeType=audio/x-wav;audio/wav;audio/vnd.wave;audio/x-aiff;audio/aiff;audio/x-aifc;audio/x-caf;audio/basic;audio/flac;audio/x-flac;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;audio/mpeg;' \
    "$prefix/share/applications/org.brimtone.brimtone.desktop" || { echo "wrong MimeType"; status=1; }
# Not even a pedantic hint; the component is known by its launcher's name.
metainfo=$prefix/share/metainfo/org.brimtone.brimtone.metainfo.xml
report=$(appstreamcli validate --pedantic --no-net "$metainfo") || status=1
grep -E '^[EWIP]:' <<<"$report" && status=1
grep -q '<id>org.brimtone.brimtone</id>' "$metainfo" || { echo "wrong component id"; status=1; }
grep -q '<launchable type="desktop-id">org.brimtone.brimtone.desktop</launchable>' "$metainfo" ||
    { echo "the component does not launch its own desktop entry"; status=1; }
icon() { echo "$prefix/share/icons/hicolor/$1x$1/apps/brimtone.png"; }
colours() { convert "$1" -unique-colors -depth 8 txt:- | grep -o '#[0-9A-F]\{8\}' | sort -u; }
for size in "${sizes[@]}"; do
    [ -f "$(icon "$size")" ] || continue
    identify -format '%w %h\n' "$(icon "$size")" |
        grep -qx "$size $size" || { echo "icon is not ${size}x${size}"; status=1; }
done
# The large icons are the 32 x 32 art, each of its pixels a whole square.
for size in 64 128 256; do
    [ -f "$(icon "$size")" ] || continue
    differing=$(convert "$(icon 32)" -sample "$((size / 32 * 100))%" png:- |
        compare -metric AE - "$(icon "$size")" null: 2>&1) || true
    [ "$differing" = 0 ] || { echo "${size}x${size} is not the 32 x 32 art enlarged"; status=1; }
done
# The small ones are drawn in its colours, none added, and keep the notes
# (grey) and the stripes (cyan) as well as the disc (teal) and its rim.
art=$(colours "$(icon 32)")
for size in 16 48; do
    [ -f "$(icon "$size")" ] || continue
    own=$(colours "$(icon "$size")")
    [ "$own" = "$art" ] || { echo "${size}x${size} has other colours than the 32 x 32 art"; status=1; }
done

# The program is a small launcher without the toolkit; the window part it
# loads, and the start-up code and the media core both use, come from its own
# folder of the prefix.
libraries=(libbrimtone-window.so libbrimtone-media.so libbrimtone-startup.so)
for library in "${libraries[@]}"; do
    [ -n "$(find "$prefix" -name "$library")" ] || { echo "missing: $library"; status=1; }
done
! readelf --dynamic "$prefix/bin/brimtone" | grep 'NEEDED.*libQt6' ||
    { echo "the launcher links the toolkit"; status=1; }
# An empty entry in a run path has the loader look in the current folder,
# where any file of a library's name would be loaded into the player.
for file in "$build/app/brimtone" "$prefix/bin/brimtone" \
    $(find "$build" "$prefix" -name 'libbrimtone-*.so'); do
    readelf --dynamic "$file" | grep -E 'R(UN)?PATH.*\[(:|.*::|.*:\])' &&
        { echo "an empty run path entry in $file"; status=1; }
done
env -u DISPLAY -u LD_LIBRARY_PATH "$prefix/bin/brimtone" --version >/dev/null ||
    { echo "--version fails without a display"; status=1; }
# On a file that does not open, the window warns and waits for its OK.
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$prefix/bin/brimtone" "$prefix/missing.wav" \
    >/dev/null 2>&1 &
player=$!
for _ in $(seq 150); do
    grep -q libbrimtone-window.so "/proc/$player/maps" 2>/dev/null && break
    sleep 0.1
done
loaded=$(grep -o '/[^ ]*libbrimtone-[a-z]*\.so' "/proc/$player/maps" | sort -u || true)
kill "$player"
wait "$player" || true
[ "$(grep -c "^$prefix/" <<<"$loaded")" -eq ${#libraries[@]} ] &&
    [ "$(wc -l <<<"$loaded")" -eq ${#libraries[@]} ] ||
    { echo "the installed program did not load its own libraries: $loaded"; status=1; }
exit $status
