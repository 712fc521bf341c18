#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as errors,
# and runs the whole test suite; then the same tests of everything that does not link Qt,
# built with ThreadSanitizer (scripts/test-tsan.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${CALVANE_TEST_BUILD_DIR:-build-test}
tsan_build=${CALVANE_TSAN_BUILD_DIR:-build-tsan}
jobs=$(nproc)
# Most tests wait on child processes and timers rather than compute: on a small machine run
# a few more of them at once than there are cores.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
# gold links the sanitized programs, with their debug information, in about 60 % of the
# default linker's time (both come with binutils).
link_options=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold
              -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=gold)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCALVANE_SANITIZE=ON -DCALVANE_WERROR=ON -DCALVANE_TESTS=ON -DCALVANE_UNITY=ON \
  "${link_options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# The ThreadSanitizer build is made meanwhile, at the lowest priority, on the processor time
# these tests leave idle while they wait; its output is shown only when it fails.
mkdir -p "$tsan_build"
tsan_log=$tsan_build/build.log
# (In a process group of its own, so that a failure here stops all of it.)
setsid nice -n 19 bash scripts/test-tsan.sh build >"$tsan_log" 2>&1 &
tsan_builder=$!
trap 'kill -- "-$tsan_builder" 2>/dev/null || true' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 600

if ! wait "$tsan_builder"; then
  cat "$tsan_log" >&2
  echo "test: the ThreadSanitizer build failed" >&2
  exit 1
fi
trap - EXIT
bash scripts/test-tsan.sh test
