#!/usr/bin/env bash
# `cpack -G DEB` in the build directory, then the package unpacked into a scratch root with
# `dpkg -x` and its plimo-cli run from there.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log") || {
  cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/plimo_*.deb)
info=$(dpkg-deb --info "$deb")
echo "$info" | grep -E '^ (Package|Version|Architecture|Depends):'
# dpkg-shlibdeps found the libraries the programs link: Qt and the C++ runtime.
depends=$(echo "$info" | sed -n 's/^ Depends: //p' | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for lib in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6widgets6; do
  grep -qxF "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends" >&2; exit 1; }
done
contents=$(dpkg-deb --contents "$deb")
grep -qE ' \./usr/lib/([a-z0-9_-]+/)?libplimo\.so\.1 -> libplimo\.so\.1\.0\.0$' <<<"$contents"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/plimo usr/bin/plimo-cli usr/share/applications/plimo.desktop \
         usr/share/man/man1/plimo-cli.1 usr/include/plimo.h; do
  [ -e "$root/$f" ] || { echo "not in the package: $f" >&2; exit 1; }
done
pc=$(find "$root/usr/lib" -name plimo.pc)
[ -n "$pc" ] || { echo "not in the package: plimo.pc" >&2; exit 1; }
grep -qx 'prefix=/usr' "$pc"
mkdir "$scratch/work"
cd "$scratch/work"
# (grep reads to the end: grep -q would stop early and, with pipefail, the writer's broken
# pipe would fail the check at random)
"$root/usr/bin/plimo-cli" --help | grep '^  train' >/dev/null
"$root/usr/bin/plimo-cli" train --out weights.dat | grep -x 'saved weights.dat' >/dev/null
test "$(echo '0,0 100,0' | "$root/usr/bin/plimo-cli" recognize --weights weights.dat)" = right
printf 'expected\tpoints\nright\t0,0 100,0\n' >table.tsv
"$root/usr/bin/plimo-cli" evaluate --weights weights.dat table.tsv |
  grep '^overall: 1 of 1 correct' >/dev/null
echo "$(basename "$deb"): unpacked and run"
