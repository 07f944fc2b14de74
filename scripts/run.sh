#!/usr/bin/env bash
# Installs what is missing, builds, and starts pLimo (arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/app/plimo ]; then
  exec build/app/plimo "$@"
fi
exec build/cli/plimo-cli "$@"
