#!/usr/bin/env bash
# Runs the shared interpreter workloads through tlvscheme as whole processes
# and prints, for each, the median wall time and peak memory of several runs,
# after checking its output against the "; expect" line it starts with.
#   bench/scheme/run_workloads.sh [WORKLOAD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$top/../shared/bench/scheme}
runs=${2:-7}
runner=$top/build/src/tlvscheme
[ -x "$runner" ] || { echo "build first: $runner is missing" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

printf '%-10s %10s %10s  %s\n' workload seconds MiB check
for f in "$dir"/*.scm; do
  name=$(basename "$f" .scm)
  expect=$(head -n 1 "$f" | sed -n 's/^; expect \([^;]*\).*/\1/p' | sed 's/ *$//')
  times=() mems=() check=ok
  for _ in $(seq "$runs"); do
    /usr/bin/time -o /tmp/tlv_bench_time.$$ -f '%e %M' "$runner" "$f" >/tmp/tlv_bench_out.$$ 2>/dev/null || true
    out=$(tail -n 1 /tmp/tlv_bench_time.$$)
    got=$(tail -n 1 /tmp/tlv_bench_out.$$)
    if [ -n "$expect" ] && [ "$got" != "$expect" ]; then check="FAILED (got '$got')"; fi
    times+=("${out% *}") mems+=("${out#* }")
  done
  rm -f /tmp/tlv_bench_out.$$ /tmp/tlv_bench_time.$$
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  t=$(median "${times[@]}")
  m=$(median "${mems[@]}")
  printf '%-10s %10s %10.1f  %s\n' "$name" "$t" "$(echo "$m / 1024" | bc -l)" "$check"
done
