#!/usr/bin/env bash
# configure.sh BUILD_DIR [CMAKE_ARGS...]: configures a build folder with Ninja. A folder
# an earlier version configured with another generator is configured afresh: only CMake's
# cache and its own folder go, so a store that old scripts kept in build/ stays.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: configure.sh BUILD_DIR [CMAKE_ARGS...]}
shift
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
