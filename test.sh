#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then checks that
# the run left nothing in its temporary folder and that the C++ files are formatted.
# Extra arguments go to ctest (for example: ./test.sh -L unit). Every failing step says
# why on the error output. The sanitizer run is tools/sanitize.sh (CI runs both).
set -euo pipefail
cd "$(dirname "$0")"
fail() {
  echo "test.sh: $*" >&2
  exit 1
}
./setup.sh || fail "installing the missing packages failed (setup.sh, above)"
tools/configure.sh build || fail "configuring the build failed"
cmake --build build -j"$(nproc)" || fail "the build failed (above)"
status=0
tools/run-tests.sh build "$@" || status=1
tools/check-format.sh || status=1
exit $status
