#!/usr/bin/env bash
# The per-writer adaptation tables of docs/accuracy.md: trains the real-strokes network, then
# for every writer of SIGN, LowVision and MMG+ adapts it to the first k = 1, 3, 5 strokes of
# each gesture and tests on the rest (plimo-cli adapt --evaluate). Prints Markdown tables;
# extra arguments go to plimo-cli adapt (e.g. --writers for one line per writer). Build
# first (scripts/build.sh). The stroke sets are read from the folder the build was configured
# with (PLIMO_STROKE_DATA, ../shared/data unless given), or from $PLIMO_STROKE_DATA if set.
set -euo pipefail
cd "$(dirname "$0")/.."
configured=$(sed -n 's/^PLIMO_STROKE_DATA:PATH=//p' build/CMakeCache.txt 2>/dev/null || true)
data=${PLIMO_STROKE_DATA:-${configured:-../shared/data}}
cli=build/cli/plimo-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" train --recipe real-strokes --out "$work/real-strokes.dat" >&2
"$cli" adapt --weights "$work/real-strokes.dat" --evaluate "$@" \
  "$data/strokes/SIGN/strokes.tsv" "$data/strokes/LowVision/strokes.tsv" \
  "$data/strokes-more/MMGplus/strokes.tsv"
