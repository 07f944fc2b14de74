#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS (default
# 30), starting from its seed corpus in fuzz/corpus/<target>/. Fails when any target finds a
# crash, a leak, an undefined behaviour or an input slower than the per-input timeout; the
# offending input is kept in build-fuzz/artifacts/. Extra arguments go to every fuzzer.
#   bash scripts/fuzz.sh          # 30 s per target
#   bash scripts/fuzz.sh 600      # longer on demand
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLIMO_FUZZ=ON -DPLIMO_BENCH=OFF >/dev/null
mapfile -t targets < <(grep -v '^$' "$build/fuzz/targets.txt")
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets (is clang installed?)" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
failed=()
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=$build/corpus/$t
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  [ -f "fuzz/$t.options" ] && read -r -a extra < "fuzz/$t.options" && args+=("${extra[@]}")
  echo "== fuzz $t for ${seconds}s"
  start=$(date +%s%N)
  status=0
  # The hard limit catches a fuzzer that hangs outside any single input.
  timeout --signal=KILL $((seconds + 120)) "$build/fuzz/$t" "${args[@]}" "$@" "$work" "$seeds" \
    >"$build/$t.log" 2>&1 || status=$?
  end=$(date +%s%N)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" |
         grep -o '[0-9]*$' || true)
  tenths=$(( (end - start) / 100000000 ))
  line=$(printf '%-26s %4d.%d s  %10s runs  exit %d' "$t" $((tenths / 10)) $((tenths % 10)) \
         "${runs:-?}" "$status")
  summary+=("$line")
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    tail -n 60 "$build/$t.log" >&2
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts/, logs in $build/*.log)" >&2
  exit 1
fi
