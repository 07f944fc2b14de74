#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then brief fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# Bus tests talk over loopback only; as root they run in a private network namespace
# whose only interface is lo, so no datagram can leave the machine.
isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

echo "== normal build"
bash scripts/build.sh
isolated ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ "${PLIMO_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLIMO_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    isolated ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900
fi

if [ -x scripts/fuzz.sh ] && [ "${PLIMO_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== brief fuzz runs"
  bash scripts/fuzz.sh "${PLIMO_FUZZ_SECONDS:-5}"
fi
