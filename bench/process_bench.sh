#!/usr/bin/env bash
# Whole-process timings of plimo-cli, each against its peer measured in the same run, the
# runs interleaved and pinned to one core (plimo_process_timer prints medians and ratios).
#
#   bash bench/process_bench.sh [RUNS] [CPU]      after scripts/build.sh; default 200 runs, CPU 2
#
# BEFORE=DIR adds rows for an older plimo-cli (DIR/plimo-cli) in the same runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
cpu=${2:-2}
build=$PWD/build
strokes_dir=${PLIMO_STROKES:-$PWD/../shared/data/strokes}
cli=$build/cli/plimo-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$cli" train >/dev/null  # test.dat, the weights every recogniser here reads
timer=(taskset -c "$cpu" "$build/bench/plimo_process_timer")
# before LABEL ARGS...: the older plimo-cli's row, if any, into the array `old`.
before() { old=(); if [ -n "${BEFORE:-}" ]; then old=(-- "$1" "$BEFORE/plimo-cli" "${@:2}"); fi; }

echo "0,0 100,0" > one.txt
# A stroke a line: short pen paths in every direction.
strokes() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) { a = i % 8; printf "0,0"; for (k = 1; k <= 12; k++) printf " %d,%d", k * (a % 3 - 1) * 7 + k, k * (int(a / 3) - 1) * 7; print "" } }'; }
strokes 20000 > 20k.txt
strokes 200000 > 200k.txt

echo "== recognize, one stroke (ratio: against the plain C++ recogniser)"
before "plimo-cli recognize, before" recognize
"${timer[@]}" "$runs" one.txt -- "plain C++ recogniser" "$build/bench/plimo_plain_recognize" \
  -- "plimo-cli recognize" "$cli" recognize "${old[@]}"
echo
echo "== recognize, 20,000 and 200,000 strokes (peak RSS must not grow with the input)"
before "before, 20k" recognize
"${timer[@]}" 5 20k.txt -- "plain C++, 20k" "$build/bench/plimo_plain_recognize" \
  -- "plimo-cli recognize, 20k" "$cli" recognize "${old[@]}"
before "before, 200k" recognize
"${timer[@]}" 3 200k.txt -- "plain C++, 200k" "$build/bench/plimo_plain_recognize" \
  -- "plimo-cli recognize, 200k" "$cli" recognize "${old[@]}"
echo
echo "== train, 7000 steps, one core (ratio: against the in-order C++ reference)"
before "plimo-cli train, before" train --out b.dat
"${timer[@]}" 5 /dev/null -- "in-order C++ reference" "$build/bench/plimo_reference_train" \
  -- "plimo-cli train" "$cli" train --out t.dat "${old[@]}"
echo
echo "== evaluate --speed 5 on the real strokes, one core (strokes/s as evaluate reports it)"
if [ -d "$strokes_dir" ]; then
  for round in 1 2 3; do
    for c in "$cli" ${BEFORE:+"$BEFORE/plimo-cli"}; do
      rate=$(taskset -c "$cpu" "$c" evaluate --speed 5 "$strokes_dir" 2>&1 |
        sed -n 's/^speed: \([0-9]*\) strokes.*/\1/p')
      echo "round $round: $c: $rate strokes/s"
    done
  done
else
  echo "no real strokes at $strokes_dir (set PLIMO_STROKES)"
fi
