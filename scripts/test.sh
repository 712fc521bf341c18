#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as errors,
# and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${CALVANE_TEST_BUILD_DIR:-build-test}
jobs=$(nproc)
# Most tests wait on child processes and timers rather than compute: on a small machine run
# a few more of them at once than there are cores.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCALVANE_SANITIZE=ON -DCALVANE_WERROR=ON -DCALVANE_TESTS=ON -DCALVANE_UNITY=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -j "$test_jobs" --output-on-failure --timeout 600

# The same tests of everything that does not link Qt, built with ThreadSanitizer.
bash scripts/test-tsan.sh
