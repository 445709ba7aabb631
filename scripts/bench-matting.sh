#!/usr/bin/env bash
# The whole-image pass of the matting engine, measured: the bundled sample on 1, 8 and the default
# number of threads, quiet and then under load (one busy process per hardware thread, started by
# this script for those runs and stopped after them), and a generated 4000 x 3000 composite whose
# unknown band leaves about 4.5 million pixels unknown, on the default number of threads. Each
# run prints wall and CPU time per stage, the time outside the pass and the peak resident memory.
#
# Then the cases a small generated picture hides, each as one whole-image request and through the
# controller in 256 x 256 requests, on the default number of threads: the generated hard case
# (close colours over a wide band, --hard) at 800 x 600, and, unless --skip-large, the bundled
# sample and the hard case enlarged five times to 4000 x 3000 (--scale 5, a band five times as
# wide). They end with a line each of the SAD, the matte solve's iterations, residual and
# acceptance (tiled: the requests whose solve was not accepted).
#
#   scripts/bench-matting.sh [--skip-large] [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
repeat=5
large=1
while [ $# -gt 0 ]; do
  case "$1" in
    --skip-large) large=0 ;;
    --repeat) repeat="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j 4 --target corvane-matting-bench >/dev/null
bench=./build/bench/corvane-matting-bench
sample=(--image samples/sample.png --trimap samples/sample_trimap.png --alpha samples/sample_alpha.png)

declare -A totals # "<label> <threads>" -> the pass's wall time in ms (fastest of the repeats)
declare -A cpus   # "<label> <threads>" -> that run's processor time in ms
run_sample() { # <label>
  local out
  for threads in 1 8 0; do
    echo
    echo "== sample, $1, threads $threads (0: the default count) =="
    out=$("$bench" "${sample[@]}" --threads "$threads" --repeat "$repeat")
    echo "$out"
    totals["$1 $threads"]=$(awk '$1 == "total" { print $2 }' <<<"$out")
    cpus["$1 $threads"]=$(awk '$1 == "cpu" { print $2 }' <<<"$out")
  done
}

run_sample quiet

# One busy process per hardware thread for the loaded runs; each is ended by its own id.
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  busy+=($!)
done
run_sample loaded
stop_busy

echo
awk -v q1="${totals[quiet 1]}" -v q8="${totals[quiet 8]}" -v q0="${totals[quiet 0]}" \
    -v l1="${totals[loaded 1]}" -v l0="${totals[loaded 0]}" \
    -v c1="${cpus[quiet 1]}" -v c8="${cpus[quiet 8]}" -v c0="${cpus[quiet 0]}" 'BEGIN {
  printf "scaling: 8 threads %.1fx, the default count %.1fx (quiet, against one thread)\n", q1 / q8, q1 / q0
  printf "processor time: 8 threads %.2fx, the default count %.2fx that of one thread (quiet)\n", c8 / c1, c0 / c1
  printf "under load (%s busy processes): the default count %.1f ms, one thread %.1f ms; %.1fx its quiet time\n",
         "'"$(nproc)"'", l0, l1, l0 / q0
}'

if [ "$large" = 1 ]; then
  echo
  echo "== generated 4000 x 3000, wide band, default thread count =="
  "$bench" --generate 4000x3000 --band 110 --threads 0 --repeat 1
fi

# One line per run of the cases below: SAD, and the matte solve's figures.
summaries=()
summarise() { # <label>, the run's output on stdin
  awk -v label="$1" '
    $1 == "quality" { sad = $3 }
    $1 == "matte" && /iterations/ {
      for (i = 1; i < NF; ++i) {
        if ($i == "iterations") it = $(i + 1)
        if ($i == "residual") res = $(i + 1)
        if ($i == "accepted") { acc = $(i + 1); sub(/;$/, "", acc) }
      }
    }
    $1 == "solve" && /not accepted/ {
      for (i = 1; i < NF; ++i) if ($(i + 1) == "of") rejected = $i " of " $(i + 2)
    }
    $1 == "total" { total = $2 }
    $1 == "memory" { mem = $2 }
    END {
      if (it != "")
        solve = sprintf("iterations %3s  residual %-11s accepted %s", it, res, acc)
      else
        solve = rejected " requests not accepted"
      printf "%-30s SAD %9s  %-52s pass %9.1f ms  peak %7.1f MB\n", label, sad, solve, total, mem
    }'
}
run_case() { # <label> <repeat> <bench arguments...>
  local label="$1" runs="$2" out
  shift 2
  for mode in whole tiled; do
    echo
    echo "== $label, $mode, default thread count =="
    out=$("$bench" "$@" --mode "$mode" --threads 0 --repeat "$runs")
    echo "$out"
    summaries+=("$(summarise "$label, $mode" <<<"$out")")
  done
}

run_case "hard 800 x 600" "$repeat" --generate 800x600 --hard
if [ "$large" = 1 ]; then
  run_case "sample x5 (4000 x 3000)" 1 "${sample[@]}" --scale 5
  run_case "hard x5 (4000 x 3000)" 1 --generate 800x600 --hard --scale 5
fi

echo
printf '%s\n' "${summaries[@]}"
