#!/usr/bin/env bash
# Builds the unit and window tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs them there (leak checks and stack-use-after-return on); any report
# fails the test that made it. The tests of the real program (e2e) and those that limit
# their own memory (memlimit) are not built there. A sanitizer prints its own stack, so Qt
# Test does not run gdb for one (that takes a minute a process). Extra arguments go to
# ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "sanitize.sh: $*" >&2
  exit 1
}
./setup.sh || fail "installing the missing packages failed (setup.sh, above)"
tools/configure.sh build-asan -DKV_SANITIZE=ON || fail "configuring the sanitizer build failed"
cmake --build build-asan -j"$(nproc)" || fail "the sanitizer build failed (above)"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/sanitizer-leaks.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QTEST_DISABLE_STACK_DUMP=1 \
  tools/run-tests.sh build-asan -L 'unit|window' -LE memlimit "$@"
