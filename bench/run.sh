#!/usr/bin/env bash
# Builds the program and the benchmark programs in their own build directory and runs
# every benchmark; each prints its figures as ratios against a floor measured in the
# same run. Not part of the test suite.
#
#   bench/run.sh [BUILD_DIR]      default: build-bench
#
# The figures are timings: run on a quiet machine (nothing else compiling) and compare
# ratios rather than absolute numbers across machines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
tools/configure.sh "$build" -DKV_BENCH=ON
targets=(keyvora keyvora-store keyvora_unzeroed)
for source in bench/*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}" -j"${KV_BENCH_JOBS:-2}" >/dev/null
echo "== $(git rev-parse --short HEAD 2>/dev/null || echo unknown) $(date -u +%Y-%m-%dT%H:%MZ)" \
  "on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$build"/bench/bench_login_fill
echo
"$build"/bench/bench_add_record
echo
"$build"/bench/bench_import
echo
"$build"/bench/bench_find
echo
"$build"/bench/bench_health
echo
"$build"/bench/bench_merge
echo
"$build"/bench/bench_process
echo
# The same program without zeroing freed memory, for what the zeroing costs.
"$build"/bench/bench_process --program "$build"/bench/keyvora_unzeroed --runs 3 --idle 2 --logins 5
echo
# The fresh-process login once more at 10,000 records (start and idle again, shorter).
"$build"/bench/bench_process --records 10000 --runs 3 --idle 2 --logins 5
echo
"$build"/bench/bench_start_parts
echo
"$build"/bench/bench_sealed
