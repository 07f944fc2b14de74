#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file in its place, the desktop entry valid,
# and the installed programs working from a directory that is neither the build nor the
# source tree (the weight file is test.dat in the working directory).
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
expected=(
  bin/plimo bin/plimo-cli
  share/applications/plimo.desktop
  share/man/man1/plimo.1 share/man/man1/plimo-cli.1
  include/plimo.h "$lib/libplimo.so.1.0.0" "$lib/libplimo.so.1" "$lib/libplimo.so"
  "$lib/pkgconfig/plimo.pc"
  "$lib/cmake/plimo/plimoConfig.cmake" "$lib/cmake/plimo/plimoConfigVersion.cmake"
  "$lib/cmake/plimo/plimoTargets.cmake"
  "$lib/plimo/plimo-cli-bus.so" "$lib/plimo/plimo-cli-evaluate.so" "$lib/plimo/plimo-cli-plot.so"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/plimo.png")
done
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# (grep reads to the end: grep -q would stop early and, with pipefail, the writer's broken
# pipe would fail the check at random)
for size in 16 256; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/plimo.png" |
    grep "PNG image data, $size x $size" >/dev/null
done
desktop-file-validate "$prefix/share/applications/plimo.desktop"
grep -qx 'Exec=plimo' "$prefix/share/applications/plimo.desktop"
grep -qx 'Icon=plimo' "$prefix/share/applications/plimo.desktop"
# Nothing points back into the build tree (no run path, no file name; debug information
# naturally records where the sources were compiled).
for f in bin/plimo bin/plimo-cli "$lib/libplimo.so.1"; do
  if readelf -d "$prefix/$f" | grep -iE 'r(un)?path'; then
    echo "$f has a run path" >&2; exit 1
  fi
  objcopy --strip-debug "$prefix/$f" "$scratch/stripped"
  if grep -qF "$build" "$scratch/stripped"; then
    echo "$f names the build tree $build" >&2; exit 1
  fi
done

work=$scratch/work
mkdir "$work"
cd "$work"
"$prefix/bin/plimo-cli" --help | grep '^  train' >/dev/null
"$prefix/bin/plimo-cli" train >train.txt
grep -qx 'saved test.dat' train.txt
test "$(stat -c %s test.dat)" -eq 8052
test "$(echo '0,0 100,0' | "$prefix/bin/plimo-cli" recognize)" = right
# The commands that run in modules find them where the install put them.
printf 'expected\tpoints\nright\t0,0 100,0\nrectangle\t0,0 0,50 50,50 50,0 0,0\n' >table.tsv
"$prefix/bin/plimo-cli" evaluate --plot confusion.png table.tsv >evaluate.txt
grep -q '^overall: 2 of 2 correct' evaluate.txt
file confusion.png | grep 'PNG image data' >/dev/null
if "$prefix/bin/plimo-cli" send --bus 127:23379 --wait-peers 0 hello 2>send.err; then
  echo "send to an empty bus succeeded" >&2; exit 1
fi
grep -q '"hello" reached no application' send.err || { cat send.err >&2; exit 1; }

# The window starts from here and looks for test.dat here: in an empty folder it says so.
mkdir empty
cd empty
XDG_CONFIG_HOME=$scratch/config QT_QPA_PLATFORM=offscreen "$prefix/bin/plimo" 2>"$scratch/plimo.err" &
pid=$!
for _ in $(seq 600); do
  grep -q "no weight file $work/empty/test.dat" "$scratch/plimo.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "no weight file $work/empty/test.dat" "$scratch/plimo.err" || {
  echo "the installed window did not look for test.dat in its working directory:" >&2
  cat "$scratch/plimo.err" >&2
  exit 1
}
echo "installed under $prefix: ${#expected[@]} files; plimo-cli and plimo run from $work"
