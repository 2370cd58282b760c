# Sourced by the screenshot scripts: a scratch folder, the services started
# (stopped again on exit), waiting for a condition, and a private X screen.

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() { # wait_for SECONDS COMMAND...
    local tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "timed out: $*" >&2; return 1; }
        sleep 0.1
    done
}

start_screen() { # a 640 x 480 Xvfb, made this shell's display
    Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp >"$work/display" 2>/dev/null &
    pids+=($!)
    wait_for 10 grep -q . "$work/display"
    export DISPLAY=":$(head -1 "$work/display")"
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}
