#!/usr/bin/env bash
# Renders the README's pictures into docs/ on Qt's offscreen platform (no display needed):
# docs/status.png (the status bar of a first start without weights), docs/training.png
# (the chart of a training run), docs/window.png (a recognised stroke), docs/vocabulary.png
# (the gesture panel), docs/rejected.png (a letter refused with rejection on) and
# docs/icon.png. Builds what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target plimo-screenshots
mkdir -p docs

# The window joins a loopback bus; as root it runs in a private network namespace.
run() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}
QT_QPA_PLATFORM=offscreen run build/app/plimo-screenshots docs
