#!/usr/bin/env bash
# Installs what is missing, builds Calvane and runs it (scripts/run-built.sh): without
# arguments, the tray application for a user other than root with a display, otherwise
# `Calvane --dump` and then a picture of the panel from a private X server
# (build/calvane-panel.png); other arguments go to Calvane as they are, with the virtual
# Mac started for the run when no SMC answers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${CALVANE_BUILD_DIR:-build}

# The build's progress goes to stderr, so the program's output on stdout stays its own.
if [ ! -f "$build/build.ninja" ]; then
  echo "run.sh: building Calvane in $build/ (the first build takes a few minutes; later runs rebuild only what changed)" >&2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
exec bash scripts/run-built.sh "$build" "$@"
