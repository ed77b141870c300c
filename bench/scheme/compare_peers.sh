#!/usr/bin/env bash
# Runs the shared interpreter workloads through tlvscheme and the installed
# interpreted peers (scm, Guile 3.0 without compilation, chicken's csi, s9)
# side by side: runs are interleaved, round by round, so a load on the shared
# machine falls on all of them alike. Prints each one's median wall time and
# peak memory, and ours as a ratio to the best peer on each.
#   bench/scheme/compare_peers.sh [-b BUILD_DIR] [-o LABEL=BUILD_DIR]... [-r RUNS] [-c CPUS] [WORKLOAD...]
# WORKLOAD names a file of ../shared/bench/scheme without .scm (default: all).
# -o adds another build of ours as a column of its own (an earlier commit,
# say), run interleaved with the rest.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build runs=5 cpus=2-7 others=()
while getopts b:o:r:c: opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) others+=("$OPTARG") ;;
    r) runs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
dir=$top/../shared/bench/scheme
ours=$build/src/tlvscheme
[ -x "$ours" ] || { echo "build first: $ours is missing" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
# The workloads need only the core: a bare interpreter where the runner has a
# switch for one.
bare() { if "$1" -h 2>&1 | grep -q -- '^ *-n'; then printf '%s' -n; fi; }

cache=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$cache" "$scratch"' EXIT

# name|command prefix (the workload file is appended)
runners=("ours|$ours $(bare "$ours")")
for o in "${others[@]}"; do
  other=${o#*=}/src/tlvscheme
  [ -x "$other" ] || { echo "no tlvscheme in ${o#*=}" >&2; exit 1; }
  runners+=("${o%%=*}|$other $(bare "$other")")
done
command -v scm >/dev/null && runners+=("scm|scm -f")
command -v guile >/dev/null && runners+=("guile|env XDG_CACHE_HOME=$cache guile --no-auto-compile -s")
command -v csi >/dev/null && runners+=("csi|csi -q -s")
command -v s9 >/dev/null && runners+=("s9|s9 -q -f")

if [ $# -gt 0 ]; then
  workloads=("$@")
else
  workloads=()
  for f in "$dir"/*.scm; do workloads+=("$(basename "$f" .scm)"); done
fi

# One run: appends "seconds KiB" to its figures file, or "fail" when the
# output's last line is not the expected one (a peer without big integers,
# a crash).
run_one() {
  local name=$1 cmd=$2 w=$3
  local f=$dir/$w.scm
  local expect
  expect=$(head -n 1 "$f" | sed -n 's/^; expect \([^;]*\).*/\1/p' | sed 's/ *$//')
  [ -n "$expect" ] || expect=$(tail -n 2 "$f" | grep -q '"ok"' && echo ok || true)
  local out=$scratch/out err=$scratch/time
  # shellcheck disable=SC2086
  taskset -c "$cpus" /usr/bin/time -o "$err" -f '%e %M' $cmd "$f" >"$out" 2>/dev/null </dev/null || true
  local got
  got=$(grep -v '^$' "$out" | tail -n 1 | sed 's/ *$//' || true)
  if [ -n "$expect" ] && [ "$got" != "$expect" ]; then
    echo fail >>"$scratch/$name.$w"
  else
    tail -n 1 "$err" >>"$scratch/$name.$w"
  fi
}

for _ in $(seq "$runs"); do
  for w in "${workloads[@]}"; do
    for r in "${runners[@]}"; do run_one "${r%%|*}" "${r#*|}" "$w"; done
  done
done

# Median of one column of a figures file; "-" when any run failed.
median() {
  local file=$1 col=$2
  if grep -q fail "$file"; then echo -; return; fi
  awk -v c="$col" '{print $c}' "$file" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

printf '%-8s' workload
for r in "${runners[@]}"; do printf ' %14s' "${r%%|*} s/MiB"; done
printf '  %-22s %s\n' "time vs best peer" "memory vs best peer"
for w in "${workloads[@]}"; do
  printf '%-8s' "$w"
  best_t="" best_tn="" best_m="" best_mn=""
  for r in "${runners[@]}"; do
    name=${r%%|*}
    t=$(median "$scratch/$name.$w" 1)
    m=$(median "$scratch/$name.$w" 2)
    if [ "$t" = - ]; then printf ' %14s' failed; continue; fi
    printf ' %8s/%5.1f' "$t" "$(echo "$m / 1024" | bc -l)"
    if [ "$name" = ours ]; then
      our_t=$t our_m=$m
    elif [[ " ${others[*]} " != *" $name="* ]]; then
      if [ -z "$best_t" ] || [ "$(echo "$t < $best_t" | bc)" = 1 ]; then best_t=$t best_tn=$name; fi
      if [ -z "$best_m" ] || [ "$(echo "$m < $best_m" | bc)" = 1 ]; then best_m=$m best_mn=$name; fi
    fi
  done
  if [ -n "$best_t" ] && [ -n "${our_t:-}" ] && [ "$our_t" != - ]; then
    # Wall times are in hundredths: a peer at 0.00 counts as 0.01.
    bt=$(echo "if ($best_t < 0.01) 0.01 else $best_t" | bc -l)
    printf '  %5.2fx (%-5s)        %5.2fx (%s)' "$(echo "$our_t / $bt" | bc -l)" "$best_tn" \
      "$(echo "$our_m / $best_m" | bc -l)" "$best_mn"
  fi
  unset our_t our_m
  printf '\n'
done
