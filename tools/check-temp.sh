#!/usr/bin/env bash
# check-temp.sh snapshot FILE: records what the temporary folder holds.
# check-temp.sh compare FILE: fails, naming them, when it holds entries that were not
# there at the snapshot. The X servers' socket folders (.X11-unix and the like) are the
# system's, shared by every X server, and are not counted.
set -euo pipefail
temp=${TMPDIR:-/tmp}
list() { ls -A "$temp" | grep -v -x -E '\.(X11|ICE|XIM|font|Test)-unix' | sort; }
case "${1:-}" in
  snapshot) list >"$2" ;;
  compare)
    left=$(list | comm -13 "$2" -)
    if [ -n "$left" ]; then
      echo "The test run left these behind in $temp:" >&2
      printf '%s\n' "$left" | sed 's/^/  /' >&2
      exit 1
    fi ;;
  *) echo "usage: $0 snapshot|compare FILE" >&2; exit 2 ;;
esac
