#!/usr/bin/env bash
# check-temp.sh DIR: the temporary folder a test run was given. Fails, naming every entry,
# when the run left anything in it; removes the folder either way.
set -euo pipefail
temp=${1:?usage: check-temp.sh DIR}
left=$(find "$temp" -mindepth 1 -maxdepth 1 -printf '  %f\n' | sort)
rm -rf "$temp"
if [ -n "$left" ]; then
  echo "check-temp.sh: the test run left these behind in its temporary folder:" >&2
  printf '%s\n' "$left" >&2
  exit 1
fi
