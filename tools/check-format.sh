#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from what clang-format makes
# of it (with the repository's .clang-format). One clang-format run checks every file.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
# --dry-run reports each difference as "FILE:LINE:COL: error: ..." on the error output.
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1 >/dev/null) && exit 0
mapfile -t unformatted < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#unformatted[@]} -eq 0 ]; then
  echo "check-format.sh: clang-format failed:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
echo "Not formatted as clang-format would (run: clang-format -i FILE):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
