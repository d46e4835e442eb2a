#!/usr/bin/env bash
# Installs what is missing, builds the program, its skin library and the store tool, puts
# them into the run folder, provisions an empty store there when there is none, puts
# Keyvora into the desktop's menu (starting this run folder), and starts Keyvora. Only
# what changed is rebuilt and copied again.
#
#   ./run.sh [DIR]
#
# The run folder is DIR, else $KEYVORA_HOME, else ~/Keyvora. It holds the store
# (management.mdb) and skin.ini, so that cleaning the build folder never touches them.
set -euo pipefail
cd "$(dirname "$0")"
fail() {
  echo "run.sh: $*" >&2
  exit 1
}
run=${1:-${KEYVORA_HOME:-$HOME/Keyvora}}
./setup.sh || fail "installing the missing packages failed (setup.sh, above)"
tools/configure.sh build || fail "configuring the build failed"
cmake --build build -j"$(nproc)" --target keyvora keyvora-store kvskin || fail "the build failed (above)"

if [ ! -d "$run" ]; then
  mkdir -p -m 0700 "$run" || fail "cannot make the run folder $run"
fi
install -C -m 0755 build/keyvora build/tools/keyvora-store "$run"/ || fail "cannot install into $run"
install -C -m 0644 build/skin/lib/libkvskin.so "$run"/ || fail "cannot install into $run"

# A store that earlier versions of this script kept in build/ moves to the run folder
# once, with the engine's side files (a journal that an interrupted write left must stay
# beside its store); an existing store there is never overwritten.
present() { [ -e "$1" ] || [ -L "$1" ]; }
move_once() {
  if present "$run/$1"; then
    echo "run.sh: build/$1 left where it is: $run/$1 exists already" >&2
    return 1
  fi
  mv -n "build/$1" "$run/$1" && echo "run.sh: moved build/$1 to $run/$1"
}
if present build/management.mdb && move_once management.mdb; then
  for side in management.mdb-journal management.mdb-wal management.mdb-shm; do
    if present "build/$side"; then move_once "$side" || true; fi
  done
fi
if present build/skin.ini; then move_once skin.ini || true; fi
if ! present "$run/management.mdb"; then
  "$run/keyvora-store" init "$run" || fail "cannot provision an empty store in $run"
fi
tools/install-desktop-entry.sh "$run" || fail "cannot install the desktop menu entry"
exec "$run/keyvora"
