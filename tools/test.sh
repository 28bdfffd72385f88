#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under Wine on a private X display.
#   tools/test.sh [ctest arguments...]
# MARIVELO_BUILD_JOBS and MARIVELO_TEST_JOBS limit the build's and the tests' parallel jobs.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MARIVELO_BUILD_DIR:-$top/build}
cache=${MARIVELO_DEPS_CACHE:-/var/cache/marivelo-deps}

bash "$top/tools/setup.sh"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$(cat "$cache/prefix-path.txt")" >/dev/null
cmake --build "$build" ${MARIVELO_BUILD_JOBS:+-j "$MARIVELO_BUILD_JOBS"}

# shellcheck source=tools/display.sh
. "$top/tools/display.sh"
start_display "$build"
trap stop_display EXIT

# At most six test programs at once: with more, the Wine processes on the one private display
# were seen to stall together until ctest's time-out (MARIVELO_TEST_JOBS overrides).
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
# A failed test program is run once more and reported with both results: in a clean tree's first
# run, two scene-pack programs were seen to end at once with exit 0 in mid-test and a third to hang,
# all three passing when run again (cause not found yet; the output of the failed run stays in the
# log).
ctest --test-dir "$build" --output-on-failure -j "${MARIVELO_TEST_JOBS:-$jobs}" --repeat until-pass:2 "$@"
