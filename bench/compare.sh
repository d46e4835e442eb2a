#!/usr/bin/env bash
# The plain login and the add of this tree against a build of another commit, in
# alternating rounds (before, now, before, now, ...), so that both see the same machine.
# Each round runs bench_login_fill and bench_add_record once per build (each a median of its
# own runs); printed: the medians over the rounds and the median of each round's own ratio.
#
#   bench/compare.sh COMMIT [ROUNDS] [RECORDS]     defaults: 9 rounds, 100000 records
#
# The other commit is checked out in a worktree beside the repository and built there
# (build-bench of each tree). Run on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:?usage: bench/compare.sh COMMIT [ROUNDS] [RECORDS]}
rounds=${2:-9}
records=${3:-100000}
before=$(realpath ..)/keyvora-bench-$(git rev-parse --short "$commit")
[ -d "$before" ] || git worktree add --detach "$before" "$commit" >/dev/null
targets=(bench_login_fill bench_add_record)
for tree in "$before" .; do
  (cd "$tree" && tools/configure.sh build-bench -DKV_BENCH=ON >/dev/null &&
    cmake --build build-bench --target "${targets[@]}" -j"${KV_BENCH_JOBS:-2}" >/dev/null)
done
echo "== $(git rev-parse --short HEAD) against $(git rev-parse --short "$commit"), $rounds rounds" \
  "at $records records, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
login() { "$1"/build-bench/bench/bench_login_fill "$records" | awk -v n="$records" '$1 == n && NF == 9 { print $7 }'; }
add() { "$1"/build-bench/bench/bench_add_record "$records" | awk '/^add through/ { print $4 }'; }
results=$(mktemp)
for round in $(seq "$rounds"); do
  echo "round $round: login $(login "$before") $(login .) add $(add "$before") $(add .)" |
    tee -a "$results"
done
# Columns: login before, login now, add before, add now.
python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, line.split()[3:4] + line.split()[4:5] + line.split()[6:8]))
        for line in open(sys.argv[1])]
for name, b, n in (("login", 0, 1), ("add", 2, 3)):
    before = statistics.median(r[b] for r in rows)
    now = statistics.median(r[n] for r in rows)
    ratio = statistics.median(r[n] / r[b] for r in rows)
    print(f"{name}: before {before:.2f} ms, now {now:.2f} ms, median of the rounds' ratios {ratio:.3f}")
PY
rm -f "$results"
