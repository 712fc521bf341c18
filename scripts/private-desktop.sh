# A private desktop for the tray application, sourced by the scripts that run it away from
# the user's own screen: an X server (Xvfb), a session bus and a tray (trayer), and the
# visible windows of a program on that screen. The caller keeps the array `pids` of what
# to stop when it ends.

# wait_for_file FILE NAME: waits up to 5 s for FILE to have content; exits with 1 naming
# NAME when it does not.
wait_for_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "run: $2 did not start" >&2
  exit 1
}

# start_private_desktop FOLDER: starts the three in FOLDER (private, empty) and exports
# DISPLAY, XDG_RUNTIME_DIR (FOLDER/run) and DBUS_SESSION_BUS_ADDRESS for them.
start_private_desktop() {
  # -noreset: otherwise Xvfb resets when its last client leaves, and a client connecting
  # meanwhile fails (Calvane connects and leaves once to check the display before trayer is up).
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$1/display" 2>/dev/null &
  pids+=($!)
  wait_for_file "$1/display" "Xvfb"
  export DISPLAY=":$(head -n1 "$1/display")"
  mkdir -m 700 "$1/run"
  export XDG_RUNTIME_DIR="$1/run"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$1/bus" 2>/dev/null &
  pids+=($!)
  wait_for_file "$1/bus" "the session bus"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$1/bus")
  export DBUS_SESSION_BUS_ADDRESS
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
  pids+=($!)
}

# program_windows PID: the visible windows of the program, "x y width height" each.
program_windows() {
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null |
      awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
  done
}

# wait_for_status_item PID: waits up to 15 s for the program's icon to dock in the tray (a
# small visible window) and prints it as "x y width height"; says why on stderr and
# returns 1 when it does not.
wait_for_status_item() {
  local icon
  for _ in $(seq 150); do
    icon=$(program_windows "$1" | awk '$3 > 1 && $3 <= 40 && $4 <= 40' | head -n1)
    [ -n "$icon" ] && echo "$icon" && return 0
    if ! kill -0 "$1" 2>/dev/null; then
      # Status 0 here: an earlier copy of this user runs from an ordinary place and stays.
      echo "run: Calvane ended before its status item appeared" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "run: the status item did not appear in the tray" >&2
  return 1
}
