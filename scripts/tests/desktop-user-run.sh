#!/usr/bin/env bash
# The README's run command for a desktop user other than root on a machine without an SMC:
# scripts/run-built.sh (the running half of scripts/run.sh) on a built tree, run by the
# user who runs this script. Without a runtime folder it starts the virtual Mac on a socket
# in a private folder under /tmp and removes that folder afterwards; on a private desktop
# (Xvfb, a session bus, trayer) it starts the virtual Mac on $XDG_RUNTIME_DIR/calvane/smc.sock,
# says that fan control needs root's launcher, the tray icon docks, and SIGTERM to Calvane
# ends the run with 0, the virtual Mac stopped and its socket gone.
# usage: desktop-user-run.sh BUILD_DIR WORK_DIR (WORK_DIR: an empty folder of this user's)
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$2
app="$build/Calvane.app/Contents/MacOS/Calvane"
failed=0
fail() {
  echo "FAIL (run as $(id -un)): $*"
  failed=1
}
pids=()
session=""
stop_all() {
  [ -z "$session" ] || pkill -KILL -s "$session" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap stop_all EXIT
source "$scripts/private-desktop.sh"
source "$(dirname "$0")/run-ends.sh"
unset CALVANE_SMC_SOCKET XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ ! -x "$app" ]; then
  echo "FAIL: $(id -un) cannot run $app (every folder above the build tree must be open to others)"
  exit 1
fi
if "$app" --smc-keys >/dev/null 2>&1; then
  echo "skipped the run of $(id -un): an SMC answers on /run/calvane/smc.sock, so the script starts none"
  exit 0
fi
notice="fan control needs root's service launcher"

# No runtime folder: a private folder under /tmp, gone afterwards.
out=$(timeout 60 bash "$scripts/run-built.sh" "$build" --smc-keys 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "status $status without a runtime folder: $out"
folder=$(sed -n 's|.*started the virtual Mac on \(/tmp/calvane-smc-[^ ]*\)/smc\.sock.*|\1|p' <<<"$out")
[ -n "$folder" ] || fail "no virtual Mac in a private folder under /tmp: $out"
[ -z "$folder" ] || [ ! -e "$folder" ] || fail "$folder is still there"
grep -q "$notice" <<<"$out" || fail "no word on fan control: $out"

# The desktop: the tray application in the foreground over a virtual Mac of the user's.
mkdir "$work/desktop"
start_private_desktop "$work/desktop"
socket=$XDG_RUNTIME_DIR/calvane/smc.sock
setsid bash "$scripts/run-built.sh" "$build" >"$work/out" 2>&1 &
session=$!
calvane=""
for _ in $(seq 600); do
  # The tray application starts once the virtual Mac is ready (after Calvane's own probe).
  if [ -e "$socket.facts" ]; then
    calvane=$(pgrep -s "$session" -x Calvane | head -n1)
    [ -n "$calvane" ] && break
  fi
  kill -0 "$session" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$calvane" ]; then
  fail "Calvane did not start over a virtual Mac on $socket: $(cat "$work/out")"
  exit 1
fi
wait_for_status_item "$calvane" >/dev/null || fail "the icon did not dock in the tray: $(cat "$work/out")"
grep -q "$notice" "$work/out" || fail "no word on fan control: $(cat "$work/out")"
kill -TERM "$calvane"
expect_run_ends "$session" 20 0 "$socket" "SIGTERM to Calvane" "$work/out"
exit "$failed"
