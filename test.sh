#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then checks that
# the C++ files are formatted and that the run left nothing in the temporary folder.
# Extra arguments go to ctest (for example: ./test.sh -L unit).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

snapshot=$(mktemp -p build temp-before.XXXXXX)
tools/check-temp.sh snapshot "$snapshot"
# The programs under test get a runtime folder of their own for the run (Qt makes one in
# the temporary folder when none is set).
runtime=$(mktemp -d -p "$PWD/build" runtime.XXXXXX)
status=0
(cd build && XDG_RUNTIME_DIR="$runtime" ctest --output-on-failure -j2 "$@") || status=$?
rm -rf "$runtime"
tools/check-temp.sh compare "$snapshot" || status=1
rm -f "$snapshot"
tools/check-format.sh || status=1
exit $status
