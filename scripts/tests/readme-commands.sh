#!/usr/bin/env bash
# Runs the shell blocks of README.md as written, in order and in one shell, from a folder
# whose build/ is the build tree under test: what a new user types after the run command.
# Blocks that run scripts/run.sh or scripts/test.sh or configure a build tree (cmake -S)
# are left out: the tree is built already. The virtual Mac listens on a private socket
# (CALVANE_SMC_SOCKET), and whatever a block leaves running is stopped at the end.
# Fails, naming the block, when a command fails. Needs root, as the README does.
# Then the run command's path for a desktop user other than root (tests/desktop-user-run.sh),
# as nobody with a fresh environment.
# usage: readme-commands.sh README.md BUILD_DIR
set -uo pipefail
readme=$1
build=$(cd "$2" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the README's commands are run as root"
  exit 77
fi

work=$(mktemp -d /tmp/calvane-readme-XXXXXX)
desktop=$(mktemp -d /tmp/calvane-desktop-XXXXXX)
trap 'rm -rf "$work" "$desktop"' EXIT
ln -s "$build" "$work/build"
export CALVANE_SMC_SOCKET=$work/run/smc.sock

# One script of every runnable block, each announced with the README line it starts at.
awk '
  /^```/ && !inside { inside = 1; runnable = ($0 == "```sh"); start = NR + 1; text = ""; next }
  /^```/ && inside {
    inside = 0
    if (runnable && text !~ /scripts\/(run|test)\.sh|cmake -S/) {
      printf "echo \"--- README.md line %d\" >&2\n%s", start, text
      count++
    }
    next
  }
  inside { text = text $0 "\n" }
  END { if (count == 0) exit 1 }
' "$readme" > "$work/readme.sh" || { echo "no runnable shell blocks in $readme"; exit 1; }
sed -i '1i set -e' "$work/readme.sh"

# Its own session, so that everything it starts can be stopped together.
(cd "$work" && exec setsid bash "$work/readme.sh" </dev/null) &
runner=$!
for _ in $(seq 1200); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
status=0
if kill -0 "$runner" 2>/dev/null; then
  echo "the README's commands did not finish within 120 seconds"
  status=1
fi
kill -TERM -- -"$runner" 2>/dev/null || true
wait "$runner" || status=$?
if [ "$status" -ne 0 ]; then
  echo "a README command failed (status $status); the last block started is named above"
  exit "$status"
fi

echo "--- README.md: the run command as a desktop user other than root" >&2
chown 65534:65534 "$desktop"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH="$PATH" HOME="$desktop" USER=nobody LOGNAME=nobody LANG="${LANG:-C.UTF-8}" \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  bash "$(dirname "$0")/desktop-user-run.sh" "$build" "$desktop" || status=$?
exit "$status"
