#!/usr/bin/env bash
# Installs what is missing, builds Calvane and runs it. Without arguments: for a user other
# than root with a display, the tray application in the foreground; otherwise (no display,
# or root) `Calvane --dump`, then the tray application for about 15 seconds on a private X
# server with a tray, its icon clicked and the panel saved as build/calvane-panel.png.
# Other arguments go to Calvane as they are (scripts/run-built.sh). When no SMC answers on
# CALVANE_SMC_SOCKET (default /run/calvane/smc.sock), the virtual Mac is started there with
# the Apple-silicon laptop profile for the run and stopped afterwards.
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
if [ $# -gt 0 ]; then
  exec bash scripts/run-built.sh "$build" "$@"
fi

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

if [ "$(id -u)" -ne 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$app"
fi

"$app" --dump

# The tray application on a private X server with trayer and a private session bus.
work=$(mktemp -d "${TMPDIR:-/tmp}/calvane-run-XXXXXX")
pids=()
stop_panel_run() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  stop_virtual_mac
}
trap stop_panel_run EXIT
wait_for_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for_file "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" &
pids+=($!)
wait_for_file "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
"$app" &
app_pid=$!
pids=("$app_pid" "${pids[@]}")

# The visible windows of the application: "x y width height" each.
windows() {
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null |
      awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
  done
}
icon=""
for _ in $(seq 150); do
  icon=$(windows | awk '$3 > 1 && $3 <= 40 && $4 <= 40' | head -n1)
  [ -n "$icon" ] && break
  sleep 0.1
done
if [ -z "$icon" ]; then
  echo "The status item did not appear in the tray." >&2
  exit 1
fi
read -r x y w h <<<"$icon"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) sleep 0.1 click 1
sleep 15
panel=$(windows | awk '$3 == 384' | head -n1)
if [ -z "$panel" ]; then
  echo "The panel did not open." >&2
  exit 1
fi
read -r x y w h <<<"$panel"
"$build/Calvane/CalvaneApp/calvane-screen-grab" "$x" "$y" "$w" "$h" "$build/calvane-panel.png"
echo "The panel is saved as $build/calvane-panel.png"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
exit $status
