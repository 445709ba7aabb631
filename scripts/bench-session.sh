#!/usr/bin/env bash
# Painting sessions played through the editor window as fast as events go, each against the same
# session waited out stroke by stroke in the same run: 1,300 rows across an 800 x 719 composite
# and, unless --skip-large, 600 rows across the composite enlarged to 4000 x 3000 and a six-second
# brush-100 scribble over the subject's edge there followed by a brush-20 foreground stroke. Each
# case prints wall and CPU time, resident memory (after loading, peak, 5 s after the worker's queue
# drained), the undo journal's size, release-to-matte time per stroke and the difference of the
# two mattes; the script ends with a line per case.
#
#   scripts/bench-session.sh [--skip-large]
set -euo pipefail
cd "$(dirname "$0")/.."
large=1
while [ $# -gt 0 ]; do
  case "$1" in
    --skip-large) large=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j 4 --target corvane-session-bench >/dev/null
bench=./build/bench/corvane-session-bench

summaries=()
run_case() { # <label> <bench arguments...>
  local label="$1" out
  shift
  echo
  echo "== $label =="
  out=$(QT_QPA_PLATFORM=offscreen "$bench" "$@" 2>/dev/null)
  echo "$out"
  summaries+=("$(awk -v label="$label" '
    /^== fast play/ { play = "fast" } /^== waited play/ { play = "waited" }
    play == "fast" && $1 == "session" { wall = $3 }
    play == "fast" && $1 == "memory" { start = $5; peak = $8; after = $16 }
    play == "fast" && $1 == "journal" { journal = $2 }
    play == "fast" && /^release to matte/ { median = $7; p90 = $10; worst = $13 }
    END {
      printf "%-26s fast: wall %9.0f ms  resident %7.1f -> peak %7.1f -> %7.1f MB  journal %7.1f MB  " \
             "release to matte median %8.1f  p90 %8.1f  worst %8.1f ms\n", label, wall, start, peak, after,
             journal, median, p90, worst
    }' <<<"$out")")
}

run_case "rows 800 x 719" --case rows --size 800x719 --strokes 1300
if [ "$large" = 1 ]; then
  run_case "rows 4000 x 3000" --case rows --size 800x600 --scale 5 --strokes 600
  run_case "scribble 4000 x 3000" --case scribble --size 800x600 --scale 5 --seconds 6
fi

echo
printf '%s\n' "${summaries[@]}"
