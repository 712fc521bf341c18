#!/usr/bin/env bash
# Checks scripts/run-built.sh (the running half of scripts/run.sh) against a built tree:
# a virtual Mac that cannot start is reported at once with its reason and status 1, and
# SIGTERM stops Calvane and the virtual Mac and waits for both.
# usage: run-built.sh BUILD_DIR
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/calvane-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
source "$(dirname "$0")/run-ends.sh"

# A file that is not a socket where the SMC socket belongs: the virtual Mac refuses it.
touch "$work/smc.sock"
out=$(CALVANE_SMC_SOCKET=$work/smc.sock timeout 60 bash "$scripts/run-built.sh" "$build" --dump --seconds 1 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "status $status when the virtual Mac cannot start"
grep -q "the virtual Mac did not start" <<<"$out" || fail "no word that the virtual Mac did not start: $out"
grep -q "exists and is not a socket" <<<"$out" || fail "no reason given: $out"
! grep -q "^Hardware:" <<<"$out" || fail "it ran Calvane anyway: $out"

# SIGTERM while Calvane runs: both stop and the script waits for them. The script runs in
# a session of its own, so that what it started can be found (and stopped in the end).
socket=$work/run/smc.sock
CALVANE_SMC_SOCKET=$socket setsid bash "$scripts/run-built.sh" "$build" --dump --seconds 60 >"$work/out" 2>&1 &
script=$!
for _ in $(seq 600); do
  [ -e "$socket.facts" ] && pgrep -s "$script" -x Calvane >/dev/null && break
  sleep 0.05
done
pgrep -s "$script" -x Calvane >/dev/null || fail "Calvane did not start: $(cat "$work/out")"
kill -TERM "$script"
expect_run_ends "$script" 10 143 "$socket" SIGTERM "$work/out"
pkill -KILL -s "$script" 2>/dev/null
exit "$failed"
