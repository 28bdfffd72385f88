#!/usr/bin/env bash
# The soak: the long testing run of tools/e2e.sh for 100,000 frames of the fixed-step clock (25
# a second of animation: about 67 minutes of the tour), with every check and figure of that run.
#   tools/soak.sh [--no-build]     MARIVELO_SOAK_FRAMES changes the number of frames
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/e2e.sh" --frames "${MARIVELO_SOAK_FRAMES:-100000}" "$@"
