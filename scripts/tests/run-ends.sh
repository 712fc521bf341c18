# Sourced by the tests of the run scripts; they define fail MESSAGE.
# expect_run_ends PID SECONDS STATUS SOCKET WHAT OUTPUT: the script PID (a session leader)
# ends within SECONDS with STATUS, leaves nothing running in its session and its virtual
# Mac's SOCKET gone; WHAT names the cause in failures, OUTPUT is the file of its output.
expect_run_ends() {
  local pid=$1 seconds=$2 expected=$3 socket=$4 what=$5 output=$6 status=0 left
  for _ in $(seq $((seconds * 20))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the script did not end within $seconds seconds of $what"
  else
    wait "$pid" || status=$?
    [ "$status" -eq "$expected" ] || fail "status $status after $what: $(cat "$output")"
  fi
  left=$(pgrep -s "$pid" -a)
  [ -z "$left" ] || fail "still running after $what: $left"
  [ ! -e "$socket" ] || fail "the virtual Mac's socket is still there"
}
