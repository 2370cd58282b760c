#!/usr/bin/env bash
# Usage: tests/about/screenshots.sh BUILD_DIR OUT_DIR
# Pictures of the About window over the strip under a stock openbox: while a
# short sound plays, and again once it has ended behind the window (the
# strip must show Play enabled by then), the strip's corner at both times and
# the window's picture of the strip next to the real strip, 6 times enlarged.
set -euo pipefail
# shellcheck source=../support/screen-session.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../support/screen-session.sh"
open_session "$1" "$2"
HOME="$work" openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

start_sound_server
sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 6 sine 440 vol 0.2
"$build/app/brimtone" "$work/short.wav" &
pids+=($!)

strip() { xdotool search --onlyvisible --name '^Brimtone$' | head -1; }
about() { xdotool search --onlyvisible --name '^About Brimtone$' | head -1; }
wait_for 10 strip
xdotool mousemove --window "$(strip)" 52 8 click 3 # About..., the menu's third item
sleep 0.5
xdotool key Down Down Down Return
wait_for 10 about
xdotool mousemove 630 470
sleep 0.5
import -window root "$out/about-playing.png"
import -window root -crop "160x60+0+0" +repage "$work/corner.png"
convert "$work/corner.png" -filter point -resize 600% "$out/strip-behind-about-playing-x6.png"

# The window's client area: Image2 sits at (112, 40) in it, 105 x 17.
corner=$(xwininfo -id "$(about)")
X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$corner")
Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$corner")
import -window root -crop "105x17+$((X + 112))+$((Y + 40))" +repage "$work/image2.png"
import -window root -crop "105x17+20+1" +repage "$work/strip.png"
convert "$work/image2.png" "$work/strip.png" -filter point -resize 600% \
    -bordercolor white -border 12 -append "$out/image2-over-strip-x6.png"

sleep 7 # the sound ends behind the About window
import -window root "$out/about-after-the-end.png"
import -window root -crop "160x60+0+0" +repage "$work/corner.png"
convert "$work/corner.png" -filter point -resize 600% "$out/strip-behind-about-x6.png"
xdotool key Return
sleep 0.5
xdotool mousemove --window "$(strip)" 96 8 click 1 # Exit
