#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then brief fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# Bus tests talk over loopback only; as root they run in a private network namespace
# whose only interface is lo, so no datagram can leave the machine (multicast groups are
# routed to lo there too).
isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && ip link set lo multicast on &&
      ip route add 224.0.0.0/4 dev lo && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
skipped=0

# Runs ctest in build dir $1 (with the environment given after it) and counts its tests.
run_ctest() {
  local dir=$1
  shift
  isolated env "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 \
    | tee "$logs/ctest.log"
  local total skips
  total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$logs/ctest.log" |
          tail -n 1)
  skips=$(grep -c '(Skipped)$' "$logs/ctest.log" || true)
  passed=$((passed + ${total:-0} - skips))
  skipped=$((skipped + skips))
}

echo "== normal build"
bash scripts/build.sh
run_ctest build

if [ "${PLIMO_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLIMO_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  run_ctest build-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

if [ -x scripts/fuzz.sh ] && [ "${PLIMO_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== brief fuzz runs"
  bash scripts/fuzz.sh "${PLIMO_FUZZ_SECONDS:-5}"
fi

# Every failure above has already stopped the script.
echo "tests: $passed passed, 0 failed, $skipped skipped"
