#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [CTEST_ARGS...]: runs the tests of a build folder with CTest, in
# a temporary folder and a runtime folder of their own under it, so other programs' files
# in /tmp neither count against the run nor hide what it leaves behind; fails when the
# tests fail or left anything in that temporary folder. Sanitizer settings come from the
# caller's environment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: run-tests.sh BUILD_DIR [CTEST_ARGS...]}
shift
temp=$(mktemp -d -p "$PWD/$build" tmp.XXXXXX)
runtime=$(mktemp -d -p "$PWD/$build" runtime.XXXXXX)
status=0
(cd "$build" && TMPDIR="$temp" XDG_RUNTIME_DIR="$runtime" \
  ctest --output-on-failure -j"${KV_TEST_JOBS:-3}" "$@") || {
  status=1
  echo "run-tests.sh: tests failed in $build (see ctest's summary above)" >&2
}
rm -rf "$runtime"
tools/check-temp.sh "$temp" || status=1
exit $status
