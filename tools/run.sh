#!/usr/bin/env bash
# Sets up the machine (tools/setup.sh), builds, and runs the renderer "Marivelo 3D Screensaver.exe"
# under Wine.
#
#   tools/run.sh                 a testing run on a private Xvfb display: three shots at 1, 3 and
#                                5 seconds of animation, left with the run's log in build/shots
#   tools/run.sh --watch [ARGS]  the screensaver itself on $DISPLAY (needs a display); Alt+F4
#                                ends it. ARGS go to the renderer.
#
# MARIVELO_TESTINGMODE changes the testing run's "shots,first,interval" (default 3,1,2).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MARIVELO_BUILD_DIR:-$top/build}
cache=${MARIVELO_DEPS_CACHE:-/var/cache/marivelo-deps}

watch=0
if [ "${1:-}" = "--watch" ]; then
    watch=1
    shift
    if [ -z "${DISPLAY:-}" ]; then
        echo "run.sh: --watch needs a display (DISPLAY is not set)" >&2
        exit 2
    fi
fi

bash "$top/tools/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$(cat "$cache/prefix-path.txt")" >/dev/null
cmake --build "$build" --target Renderer

exe="$build/app/Marivelo 3D Screensaver.exe"
wine_run="$build/wine-run"

if [ "$watch" -eq 1 ]; then
    # No time limit: the screensaver runs until it is closed.
    MARIVELO_RUN_TIMEOUT=0 exec "$wine_run" "$exe" "$@"
fi

# shellcheck source=tools/display.sh
. "$top/tools/display.sh"
start_display "$build"

shots="$build/shots"
rm -rf "$shots"
mkdir -p "$shots"
# The log goes beside the shots: the maker-level "LogsRootDir", removed again afterwards. No
# final backslash: it would quote the closing quote of the command line that Wine builds. The
# renderer reads the 64-bit view; Wine's reg writes the 32-bit one unless told.
logs_dir="Z:$(printf '%s' "$shots" | tr / '\\')"
"$wine_run" reg add 'HKLM\Software\Quorvantis' /v LogsRootDir /t REG_SZ /d "$logs_dir" /f /reg:64 >/dev/null 2>&1
cleanup() {
    "$wine_run" reg delete 'HKLM\Software\Quorvantis' /v LogsRootDir /f /reg:64 >/dev/null 2>&1 || true
    stop_display
}
trap cleanup EXIT

status=0
(cd "$shots" && "$wine_run" "$exe" "/TESTINGMODE=${MARIVELO_TESTINGMODE:-3,1,2}") || status=$?
echo "run.sh: the renderer ended with exit code $status"
echo "run.sh: shots and log in $shots:"
ls -l "$shots"
exit "$status"
