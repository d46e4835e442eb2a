#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then checks that
# the C++ files are formatted and that the run left nothing in its temporary folder.
# Extra arguments go to ctest (for example: ./test.sh -L unit). Every failing step says
# why on the error output.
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
tools/check-format.sh || status=1
exit $status
