#!/usr/bin/env bash
# Installs what is missing, builds Calvane and runs it. Without arguments it runs
# `Calvane --dump`; other arguments go to Calvane as they are. When no SMC answers on
# CALVANE_SMC_SOCKET (default /run/calvane/smc.sock), the virtual Mac is started there
# with the Apple-silicon laptop profile for the run and stopped afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${CALVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

app="$build/Calvane.app/Contents/MacOS/Calvane"
export CALVANE_SMC_SOCKET=${CALVANE_SMC_SOCKET:-/run/calvane/smc.sock}
virtual_mac=""
stop_virtual_mac() {
  if [ -n "$virtual_mac" ]; then
    kill "$virtual_mac" 2>/dev/null || true
    wait "$virtual_mac" 2>/dev/null || true
  fi
}
trap stop_virtual_mac EXIT

if ! "$app" --smc-keys >/dev/null 2>&1; then
  mkdir -p "$(dirname "$CALVANE_SMC_SOCKET")"
  "$build/VirtualMac/calvane-virtual-mac" --profile laptop --socket "$CALVANE_SMC_SOCKET" >&2 &
  virtual_mac=$!
  for _ in $(seq 100); do
    [ -e "$CALVANE_SMC_SOCKET.facts" ] && break
    sleep 0.05
  done
fi

if [ $# -eq 0 ]; then
  set -- --dump
fi
status=0
"$app" "$@" || status=$?
exit $status
