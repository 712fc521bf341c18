#!/usr/bin/env bash
# Builds every target that does not link Qt with ThreadSanitizer and runs their tests. Any
# report fails the run: tests stop at the first report, and every process (children such as
# the virtual Mac and the daemon included) also writes its reports to a log folder that is
# checked at the end, since a child that ends with _Exit loses the sanitizer's exit code.
# (Debian's Qt is not built with the sanitizer, so hand-offs through Qt would read as races.)
# usage: test-tsan.sh [build|test]   (both when none is named; scripts/test.sh builds while
# its other tests run, then tests)
set -euo pipefail
cd "$(dirname "$0")/.."
phase=${1:-all}
build=${CALVANE_TSAN_BUILD_DIR:-build-tsan}
jobs=$(nproc)

if [ "$phase" != test ]; then
  bash scripts/install-deps.sh
  # gold links in about 60 % of the default linker's time (as in scripts/test.sh).
  link_options=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold
                -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=gold)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALVANE_TSAN=ON -DCALVANE_QT=OFF \
    -DCALVANE_WERROR=ON -DCALVANE_TESTS=ON -DCALVANE_UNITY=ON \
    "${link_options[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
fi
[ "$phase" = build ] && exit 0

# Most tests wait on child processes and timers rather than compute: on a small machine run
# a few more of them at once than there are cores.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
reports=$(mktemp -d "${TMPDIR:-/tmp}/calvane-tsan-XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report"
status=0
ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 600 || status=$?
if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reported:" >&2
  cat "$reports"/report* >&2
  status=1
fi
exit $status
