#!/usr/bin/env bash
# Configures and builds pLimo into build/: everything, or only what follows --target.
#   bash scripts/build.sh                              # every program, test and benchmark
#   bash scripts/build.sh --target plimo plimo-cli     # only these (what scripts/run.sh starts)
#   bash scripts/build.sh -DPLIMO_BENCH=OFF            # arguments before --target go to cmake
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    shift
    targets=("$@")
    if [ ${#targets[@]} -eq 0 ]; then
      echo "build.sh: --target needs at least one target" >&2
      exit 2
    fi
    break
  fi
  configure+=("$1")
  shift
done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build build -j "$(nproc)"
else
  cmake --build build -j "$(nproc)" --target "${targets[@]}"
fi
