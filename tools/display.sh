# Sourced by the run and test scripts: a private Xvfb display and a Wine server for one build
# tree, both stopped again by stop_display.

start_display() {
    local build=$1 n
    # The wrapper holds the prefix and ALSA's configuration; the first Wine process starts the
    # server with them, and it stays up for the tests (persistent until stop_display).
    wine_run="$build/wine-run"
    for n in $(seq 90 160); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        local i
        for i in $(seq 1 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        if [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            break
        fi
        xvfb_pid=""
    done
    [ -n "${DISPLAY:-}" ] || { echo "could not start Xvfb" >&2; return 1; }
    WINEPREFIX_FOR_DISPLAY=$(sed -n 's/^export WINEPREFIX="\${MARIVELO_WINEPREFIX:-\(.*\)}"$/\1/p' "$wine_run")
    # Starting a trivial program makes (once) the prefix and starts the server.
    "$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true
    WINEPREFIX="$WINEPREFIX_FOR_DISPLAY" wineserver -p 2>/dev/null || true
}

stop_display() {
    if [ -n "${WINEPREFIX_FOR_DISPLAY:-}" ]; then
        WINEPREFIX="$WINEPREFIX_FOR_DISPLAY" wineserver -k 2>/dev/null || true
    fi
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
