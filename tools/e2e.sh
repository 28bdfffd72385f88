#!/usr/bin/env bash
# The renderer's long testing run, on an Xvfb display and a Wine prefix of its own: a shot every
# five seconds of animation until the camera tour has left its third island and begun its fourth
# visit, the sound mix recorded at 8 kHz, memory and handles sampled every 10 s; then every check
# of the run (tests/E2E/TourSampler.cpp) and its figures, with the wall time.
#
#   tools/e2e.sh              the whole tour at 1024 x 768 (MARIVELO_E2E_SHOTS shots)
#   tools/e2e.sh --short      the shortened tour at 640 x 480 (the state times cut in a copy of
#                             the renderer's shell control file; the ctest form)
#   tools/e2e.sh --frames N   N frames (rounded up to whole shots) at 1024 x 768: the soak
#   --no-build                skip the build (ctest runs it after the build)
#   --prefix-only             only make the form's Wine prefix (once; ctest's set-up step)
#
# The run's folder ($build/e2e/<form>) keeps the shots, the log, the frame times, the capture and
# the report. Ends with the sampler's exit code: 0 only when every check passed; a short run cut off
# by its time limit while the virtual machine's host withheld CPU time ends with 77 (not judged).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MARIVELO_BUILD_DIR:-$top/build}
cache=${MARIVELO_DEPS_CACHE:-/var/cache/marivelo-deps}

form=long
frames=0
do_build=1
prefix_only=0
while [ $# -gt 0 ]; do
    case "$1" in
        --short) form=short ;;
        --frames) form=soak; frames=$2; shift ;;
        --no-build) do_build=0 ;;
        --prefix-only) prefix_only=1 ;;
        *) echo "e2e.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

started=$(date +%s)
if [ "$do_build" -eq 1 ]; then
    bash "$top/tools/setup.sh"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
        -DCMAKE_PREFIX_PATH="$(cat "$cache/prefix-path.txt")" >/dev/null
    cmake --build "$build" -j "${MARIVELO_BUILD_JOBS:-3}" --target Renderer TourSampler
fi
# shellcheck disable=SC1091
. "$build/tests/E2E/TourRun.conf"

size=1024x768
sample_seconds=10
state_times=""
switch_period=""
case "$form" in
    long) shots=$long_shots ;;
    short)
        shots=$short_shots
        size=640x480
        # Several samples after the first island cycle even in a short run.
        sample_seconds=2
        state_times=$short_state_times
        switch_period=$short_switch_period
        ;;
    soak) shots=$(( (frames + 124) / 125 )) ;;
esac

run="$build/e2e/$form"
rm -rf "$run"
mkdir -p "$run"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

# The form's own Wine prefix (made once, then reused; one a form, so that forms may run side by
# side) and its own server, started with the ALSA set-up that records: a renderer started by a
# Windows program takes its ALSA configuration from the Unix environment of the first Wine
# process, never from its parent's Windows environment.
export MARIVELO_WINEPREFIX="$build/e2e/prefix-$form"
if [ "$prefix_only" -eq 1 ]; then
    "$build/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
    WINEPREFIX="$MARIVELO_WINEPREFIX" wineserver -k 2>/dev/null || true
    [ -f "$MARIVELO_WINEPREFIX/.marivelo-ready" ] && [ -f "$MARIVELO_WINEPREFIX/.marivelo-analytics-off" ]
    exit
fi
export MARIVELO_ALSA_CONFIG="$top/tests/E2E/alsa-capture-8k.conf"
export MARIVELO_SOUND_CAPTURE="$run/capture.wav"
wine_run="$build/wine-run"

xvfb_pid=""
cleanup() {
    WINEPREFIX="$MARIVELO_WINEPREFIX" wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
for n in $(seq 170 240); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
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
[ -n "${DISPLAY:-}" ] && [ -n "$xvfb_pid" ] || { echo "e2e.sh: could not start Xvfb" >&2; exit 1; }

# No stale server of an earlier run: this one must start with the environment above.
WINEPREFIX="$MARIVELO_WINEPREFIX" wineserver -k 2>/dev/null || true
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true
WINEPREFIX="$MARIVELO_WINEPREFIX" wineserver -p 2>/dev/null || true

# The log beside the shots (no final backslash: it would quote the closing quote of Wine's
# command line); the renderer reads the 64-bit view.
product='HKLM\Software\Quorvantis\Marivelo 3D Screensaver'
"$wine_run" reg add 'HKLM\Software\Quorvantis' /v LogsRootDir /t REG_SZ /d "$(windows "$run")" /f /reg:64 >/dev/null 2>&1
if [ -n "$switch_period" ]; then
    "$wine_run" reg add "$product" /v SwitchPeriod /t REG_SZ /d "2: $switch_period" /f /reg:64 >/dev/null 2>&1
else
    "$wine_run" reg delete "$product" /v SwitchPeriod /f /reg:64 >/dev/null 2>&1 || true
fi

args=(--renderer "$(windows "$renderer")" --folder "$(windows "$run")" --resources "$(windows "$top/resources")"
      --shots "$shots" --sample-seconds "$sample_seconds" --capture "$(windows "$run/capture.wav")")
[ -z "$state_times" ] || args+=(--state-times "$state_times")
echo "e2e.sh: the $form run, $shots shots at $size on $DISPLAY, in $run"
# The CPU time this machine's programs asked for (user, nice, system, irq, softirq, steal) and
# the part of it the virtual machine's host gave to others (steal), in clock ticks.
cpu_ticks() { awk '/^cpu /{ print $2 + $3 + $4 + $7 + $8 + $9, $9; exit }' /proc/stat; }

# The short form must end within ctest's five minutes; the others may take hours.
limit=36000
[ "$form" != short ] || limit=270
status=0
read -r asked_before stolen_before < <(cpu_ticks)
MARIVELO_RUN_TIMEOUT=0 "$wine_run" "$sampler" "${args[@]}" --timeout-seconds "$limit" 2>&1 | tee "$run/report.txt" ||
    status=$?
read -r asked_after stolen_after < <(cpu_ticks)
ended=$(date +%s)
asked=$((asked_after - asked_before))
stolen=$((stolen_after - stolen_before))
steal_percent=$(( asked > 0 ? 100 * stolen / asked : 0 ))
echo "e2e.sh: the host took ${steal_percent}% of the CPU time asked for during the run (steal)" | tee -a "$run/report.txt"
echo "e2e.sh: wall time $((ended - started)) s; the sampler ended with exit code $status" | tee -a "$run/report.txt"
# A short run cut off by its time limit while the host withheld a fifth or more of the CPU time
# says nothing about the renderer: it is reported as not judged (ctest's skip code), not as a
# failure. Without such steal a cut-off run fails as any other.
if [ "$form" = short ] && [ "$status" -ne 0 ] && [ "$steal_percent" -ge 20 ] &&
    grep -q "did not end within" "$run/report.txt"; then
    echo "e2e.sh: not judged: the renderer was cut off while the host took ${steal_percent}% of the CPU time" |
        tee -a "$run/report.txt"
    exit 77
fi
exit "$status"
