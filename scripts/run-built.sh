#!/usr/bin/env bash
# Runs Calvane from a built tree: scripts/run-built.sh BUILD_DIR [ARGUMENTS...]. Without
# arguments: for a user other than root with a display, the tray application in the
# foreground; otherwise `Calvane --dump`, then the tray application for about 15 seconds
# on a private X server (scripts/run-panel.sh), the panel saved as BUILD_DIR/calvane-panel.png.
# Other arguments go to Calvane as they are. When no
# SMC answers on CALVANE_SMC_SOCKET (default /run/calvane/smc.sock), the virtual Mac is
# started there with the Apple-silicon laptop profile for the run and stopped afterwards;
# when it cannot start, the script says so (the virtual Mac's own line gives the reason)
# and exits with 1. Only root may listen in /run/calvane, so for another user without
# CALVANE_SMC_SOCKET it listens on a socket of that user's instead:
# $XDG_RUNTIME_DIR/calvane/smc.sock, else one in a private folder under /tmp (removed
# afterwards). SIGTERM and SIGINT stop both programs; the script waits for them and
# exits with 143 or 130.
set -euo pipefail
build=${1:?usage: run-built.sh BUILD_DIR [ARGUMENTS...]}
shift

app="$build/Calvane.app/Contents/MacOS/Calvane"
socket_chosen=${CALVANE_SMC_SOCKET:+yes}
export CALVANE_SMC_SOCKET=${CALVANE_SMC_SOCKET:-/run/calvane/smc.sock}
virtual_mac=""
private_folder=""
app_pid=""
stop_virtual_mac() {
  if [ -n "$virtual_mac" ]; then
    kill "$virtual_mac" 2>/dev/null || true
    wait "$virtual_mac" 2>/dev/null || true
    virtual_mac=""
  fi
  if [ -n "$private_folder" ]; then
    rm -rf "$private_folder"
    private_folder=""
  fi
}
# Points CALVANE_SMC_SOCKET at a socket of this user's: in the user's runtime folder when
# there is one, else in a private folder of its own under /tmp.
use_user_socket() {
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ] &&
    mkdir -p -m 700 "$XDG_RUNTIME_DIR/calvane" 2>/dev/null && [ -O "$XDG_RUNTIME_DIR/calvane" ]; then
    CALVANE_SMC_SOCKET=$XDG_RUNTIME_DIR/calvane/smc.sock
  else
    private_folder=$(mktemp -d /tmp/calvane-smc-XXXXXX)
    CALVANE_SMC_SOCKET=$private_folder/smc.sock
  fi
}
# A signal to the script stops Calvane and the virtual Mac and waits for both.
on_signal() {
  trap - TERM INT
  if [ -n "$app_pid" ]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  stop_virtual_mac
  exit "$1"
}
trap stop_virtual_mac EXIT
trap 'on_signal 143' TERM
trap 'on_signal 130' INT

if ! "$app" --smc-keys >/dev/null 2>&1; then
  users_own=""
  if [ "$(id -u)" -ne 0 ] && [ -z "$socket_chosen" ]; then
    use_user_socket
    users_own=yes
  fi
  mkdir -p "$(dirname "$CALVANE_SMC_SOCKET")"
  "$build/VirtualMac/calvane-virtual-mac" --profile laptop --socket "$CALVANE_SMC_SOCKET" >&2 &
  virtual_mac=$!
  for _ in $(seq 100); do
    [ -e "$CALVANE_SMC_SOCKET.facts" ] && break
    if ! kill -0 "$virtual_mac" 2>/dev/null; then
      status=0
      wait "$virtual_mac" || status=$?
      virtual_mac=""
      echo "run: the virtual Mac did not start on $CALVANE_SMC_SOCKET (exit status $status; its reason is above)" >&2
      exit 1
    fi
    sleep 0.05
  done
  if [ ! -e "$CALVANE_SMC_SOCKET.facts" ]; then
    echo "run: the virtual Mac did not get ready on $CALVANE_SMC_SOCKET within 5 seconds" >&2
    exit 1
  fi
  if [ -n "$users_own" ]; then
    echo "run: started the virtual Mac on $CALVANE_SMC_SOCKET, a socket of your own (only root may listen on" \
      "/run/calvane/smc.sock); fan control needs root's service launcher and an SMC of root's" \
      "(see \"The service launcher\" in the README)" >&2
  fi
fi

# Runs one program in the background, so that a signal to the script reaches it.
run_program() {
  local status=0
  "$@" &
  app_pid=$!
  wait "$app_pid" || status=$?
  app_pid=""
  return $status
}

status=0
if [ $# -gt 0 ]; then
  run_program "$app" "$@" || status=$?
elif [ "$(id -u)" -ne 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  run_program "$app" || status=$?
else
  run_program "$app" --dump || status=$?
  panel=0
  run_program bash "$(dirname "$0")/run-panel.sh" "$build" || panel=$?
  [ "$status" -ne 0 ] || status=$panel
fi
exit $status
