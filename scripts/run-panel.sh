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
wait_for_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "run: $2 did not start" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for_file "$work/display" "Xvfb"
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>/dev/null &
pids+=($!)
wait_for_file "$work/bus" "the session bus"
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
  if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0
    wait "$app_pid" || status=$?
    # Status 0 here: an earlier copy of this user runs from an ordinary place and stays.
    echo "run: Calvane ended with status $status before its status item appeared" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$icon" ]; then
  echo "run: the status item did not appear in the tray" >&2
  exit 1
fi
read -r x y w h <<<"$icon"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) sleep 0.1 click 1
sleep 15
panel=$(windows | awk '$3 == 384' | head -n1)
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
