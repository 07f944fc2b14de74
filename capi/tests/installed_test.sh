#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the library from outside the build
# tree: a C program built with pkg-config, the same program built through
# find_package(plimo), and a Python ctypes script all name the same strokes, with the same
# outputs, as the installed `plimo-cli recognize --json`, and train the same weights as
# `plimo-cli train`.
#   installed_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(realpath "$2")/capi/tests
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
libdir=$(pkg-config --variable=libdir plimo)
test "$libdir" = "$prefix/$lib" || { echo "pkg-config libdir is $libdir" >&2; exit 1; }
test "$(readlink "$libdir/libplimo.so.1")" = libplimo.so.1.0.0
test "$(readlink "$libdir/libplimo.so")" = libplimo.so.1
# (grep reads to the end: grep -q would stop early and, with pipefail, the writer's broken
# pipe would fail the check at random)
objdump -p "$libdir/libplimo.so.1" | grep 'SONAME *libplimo.so.1$' >/dev/null

work=$scratch/work
mkdir "$work"
cd "$work"
# C, through pkg-config.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o c-pkgconfig "$here/recognize_strokes.c" $(pkg-config --cflags --libs plimo)
# C, through the CMake package.
mkdir cmake-src
cat >cmake-src/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(use_plimo C)
find_package(plimo 1 REQUIRED)
add_executable(c-cmake "$here/recognize_strokes.c")
target_link_libraries(c-cmake PRIVATE plimo::plimo)
CMAKE
cmake -S cmake-src -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build cmake-build >/dev/null

# The strokes: the fixture, then pseudo-random ones of every size (a fixed seed).
cp "$here/strokes.txt" strokes.txt
python3 - >>strokes.txt <<'PY'
import random
random.seed(17)
for _ in range(300):
    n = random.randint(1, 60)
    span = random.choice([3, 100, 1000, 100000])
    points = [(random.randint(-span, span), random.randint(-span, span)) for _ in range(n)]
    if random.random() < 0.3:
        points = [p for p in points for _ in range(random.randint(1, 3))]
    print(" ".join("%d,%d" % p for p in points))
PY

"$prefix/bin/plimo-cli" train --out weights.dat >/dev/null
"$prefix/bin/plimo-cli" recognize --weights weights.dat --json strokes.txt >cli.json
LD_LIBRARY_PATH=$libdir ./c-pkgconfig weights.dat <strokes.txt >c-pkgconfig.json
./cmake-build/c-cmake weights.dat <strokes.txt >c-cmake.json   # RUNPATH from the package
python3 "$here/recognize_strokes.py" "$libdir/libplimo.so.1" weights.dat <strokes.txt >python.json
test "$(wc -l <cli.json)" -eq "$(wc -l <strokes.txt)"
for out in c-pkgconfig c-cmake python; do
  diff -u cli.json "$out.json" || { echo "$out differs from plimo-cli recognize" >&2; exit 1; }
done

# Training through the library writes the weights plimo-cli writes, bit for bit.
LD_LIBRARY_PATH=$libdir ./c-pkgconfig --train menu -1 c-menu.dat
cmp weights.dat c-menu.dat
"$prefix/bin/plimo-cli" train --recipe real-strokes --iterations 4000 --out cli-real.dat >/dev/null || true
python3 "$here/recognize_strokes.py" "$libdir/libplimo.so.1" --train real-strokes 4000 py-real.dat || true
cmp cli-real.dat py-real.dat
if cmp -s cli-real.dat weights.dat; then echo "the two recipes trained alike" >&2; exit 1; fi
# Errors come back through the API.
if LD_LIBRARY_PATH=$libdir ./c-pkgconfig missing.dat </dev/null 2>err.txt; then
  echo "a missing weight file was accepted" >&2; exit 1
fi
grep -q "missing.dat" err.txt
echo "installed library: $(wc -l <strokes.txt) strokes agree in C (pkg-config, CMake), Python and plimo-cli"
