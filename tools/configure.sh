#!/usr/bin/env bash
# configure.sh BUILD_DIR [CMAKE_ARGS...]: configures a build folder with Ninja, once for the
# same arguments. A folder an earlier version configured with another generator is
# configured afresh: only CMake's cache and its own folder go, so a store that old scripts
# kept in build/ stays.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: configure.sh BUILD_DIR [CMAKE_ARGS...]}
shift
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
# A folder configured already with these settings is left to Ninja, which runs CMake again
# by itself when a CMakeLists.txt changed.
settings="$*"
if [ -f "$build/build.ninja" ] && [ -f "$build/.kv-configured" ] &&
  [ "$(cat "$build/.kv-configured")" = "$settings" ]; then
  exit 0
fi
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
printf '%s' "$settings" >"$build/.kv-configured"
