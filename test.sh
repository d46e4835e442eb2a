#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then checks that
# the C++ files are formatted and that the run left nothing in its temporary folder. A
# full run (no arguments) also runs the unit and window tests built with the address and
# undefined-behaviour sanitizers. Extra arguments go to ctest (for example:
# ./test.sh -L unit). Every failing step says why on the error output.
set -euo pipefail
cd "$(dirname "$0")"
fail() {
  echo "test.sh: $*" >&2
  exit 1
}
./setup.sh || fail "installing the missing packages failed (setup.sh, above)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configuring the build failed"
cmake --build build -j"$(nproc)" || fail "the build failed (above)"

# The run gets a temporary folder and a runtime folder of its own under build/, so other
# programs' files in /tmp neither count against it nor hide what it leaves behind.
temp=$(mktemp -d -p "$PWD/build" tmp.XXXXXX)
runtime=$(mktemp -d -p "$PWD/build" runtime.XXXXXX)
status=0
(cd build && TMPDIR="$temp" XDG_RUNTIME_DIR="$runtime" ctest --output-on-failure -j2 "$@") || {
  status=1
  echo "test.sh: tests failed (see ctest's summary above)" >&2
}
rm -rf "$runtime"
tools/check-temp.sh "$temp" || status=1

# A full run also builds the unit and window tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs them there; any report fails the
# test that made it. Tests that limit their own memory (label memlimit) stay out: a
# sanitizer needs the address space.
if [ $# -eq 0 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON >/dev/null ||
    fail "configuring the sanitizer build failed"
  cmake --build build-asan -j"$(nproc)" || fail "the sanitizer build failed (above)"
  temp=$(mktemp -d -p "$PWD/build-asan" tmp.XXXXXX)
  runtime=$(mktemp -d -p "$PWD/build-asan" runtime.XXXXXX)
  (cd build-asan && TMPDIR="$temp" XDG_RUNTIME_DIR="$runtime" \
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1 \
    LSAN_OPTIONS=suppressions="$PWD/../tests/sanitizer-leaks.supp":print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j2 -L 'unit|window' -LE memlimit) || {
    status=1
    echo "test.sh: tests failed under the sanitizers (see ctest's summary above)" >&2
  }
  rm -rf "$runtime"
  tools/check-temp.sh "$temp" || status=1
else
  echo "test.sh: arguments given, so the sanitizer run is left out (run ./test.sh alone for it)"
fi
tools/check-format.sh || status=1
exit $status
