#!/usr/bin/env bash
# Runs the tray application from a built tree for about 15 seconds on a private X server
# (Xvfb) with a tray (trayer) and a private session bus, clicks its icon and saves the
# panel as BUILD_DIR/calvane-panel.png. The SMC comes from CALVANE_SMC_SOCKET as usual.
# Everything it starts is stopped when it ends, also on SIGTERM or SIGINT.
# usage: run-panel.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run-panel.sh BUILD_DIR}
app="$build/Calvane.app/Contents/MacOS/Calvane"

work=$(mktemp -d "${TMPDIR:-/tmp}/calvane-run-XXXXXX")
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
source "$(dirname "$0")/private-desktop.sh"

start_private_desktop "$work"
"$app" &
app_pid=$!
pids=("$app_pid" "${pids[@]}")

icon=$(wait_for_status_item "$app_pid") || exit 1
read -r x y w h <<<"$icon"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) sleep 0.1 click 1
sleep 15
panel=$(program_windows "$app_pid" | awk '$3 == 384' | head -n1)
if [ -z "$panel" ]; then
  echo "run: the panel did not open" >&2
  exit 1
fi
read -r x y w h <<<"$panel"
"$build/Calvane/CalvaneApp/calvane-screen-grab" "$x" "$y" "$w" "$h" "$build/calvane-panel.png"
echo "The panel is saved as $build/calvane-panel.png"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
exit $status
