#!/usr/bin/env bash
# Installs what is missing, builds the window and plimo-cli (nothing else), makes sure a
# trained test.dat is there, and starts pLimo (arguments go to the program).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target plimo plimo-cli

# A first run recognises at once: train the network on synthetic pen strokes (about half a
# minute) when there are no weights yet. An existing test.dat is never touched.
if [ ! -e test.dat ]; then
  echo "run.sh: no test.dat here yet: training one (plimo-cli train --recipe real-strokes)"
  build/cli/plimo-cli train --recipe real-strokes --out test.dat
fi
exec build/app/plimo "$@"
