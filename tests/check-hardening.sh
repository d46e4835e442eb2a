#!/usr/bin/env bash
# Checks that each program given is built hardened as Debian builds its own packages:
# a position-independent executable, full RELRO with immediate binding, the strong stack
# protector, and fortified library calls (in at least one of them: a program that makes no
# call the compiler can check has none to show). Prints what is missing and fails.
set -uo pipefail
status=0
fortified=0
for program in "$@"; do
  missing=()
  header=$(readelf -h "$program") || { echo "$program: not readable" >&2; exit 1; }
  grep -q 'Type:[[:space:]]*DYN' <<<"$header" || missing+=("PIE")
  readelf -lW "$program" | grep -q 'GNU_RELRO' || missing+=("RELRO")
  readelf -dW "$program" | grep -q -E 'BIND_NOW|FLAGS_1.*NOW' || missing+=("BIND_NOW")
  symbols=$(nm -D --undefined-only "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector")
  grep -q -E '__[a-z_]+_chk@' <<<"$symbols" && fortified=1
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$program: not hardened: ${missing[*]}" >&2
    status=1
  fi
done
if [ $fortified -eq 0 ]; then
  echo "none of $*: fortified library calls" >&2
  status=1
fi
exit $status
