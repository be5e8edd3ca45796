#!/bin/bash
# Installs the build into a fresh prefix and builds programs against it the way a user outside
# the tree does: C with pkg-config, C++ (and C) with find_package, Python with the installed
# pyzelk; each runs on the default machine.
#   consumer_test.sh <build folder> <consumer sources> <library version> <libdir> <python dir> <cmake>
set -euo pipefail

build=$1 sources=$2 version=$3 libdir=$4 pythondir=$5 cmake=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a program and checks that its output holds every expected line.
expect_output() {
    local program=$1; shift
    local output
    output=$("$program") || fail "$program exited with $?"
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$output" || fail "$program: no line '$line' in:"$'\n'"$output"
    done
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# The layout.
for file in "$libdir/libZelkapi32.so.$version" "$libdir/libzelkapi.a" include/zelk/zkapi.h \
    include/zelk/zkdefs.h "$libdir/cmake/Zelkapi32/Zelkapi32Config.cmake" \
    "$libdir/pkgconfig/zelkapi32.pc" "$libdir/pkgconfig/zelkapi.pc" lib/zelk/Zelk/ADCMEM.ARS; do
    [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ $(readlink "$prefix/$libdir/libZelkapi32.so") == libZelkapi32.so.${version%%.*} ]] ||
    fail "libZelkapi32.so does not name the soname"

# Nothing of the source or build tree may be reached from here on.
cp -r "$sources" "$work/src"
cd "$work"
export ZELK_STATE_DIR=$work/state ZelkDIR=$prefix/lib/zelk/Zelk
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset ZELK_MACHINE
mkdir "$ZELK_STATE_DIR"

c_lines=("library $version" "device: BravaZelk-3" "loaded: ADCMEM" "round trip: ok")
strict=(-std=c99 -Wall -Wextra -pedantic -Werror)
# shellcheck disable=SC2046
cc "${strict[@]}" $(pkg-config --cflags zelkapi32) src/consumer.c -o c-shared $(pkg-config --libs zelkapi32) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zelkapi32)"
expect_output ./c-shared "${c_lines[@]}"
# shellcheck disable=SC2046
cc "${strict[@]}" $(pkg-config --cflags zelkapi) src/consumer.c -o c-static $(pkg-config --static --libs zelkapi)
expect_output ./c-static "${c_lines[@]}"

"$cmake" -S src -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >cmake.log ||
    { cat cmake.log; fail "configure with find_package"; }
"$cmake" --build cmake-build >>cmake.log || { cat cmake.log; fail "build with find_package"; }
expect_output cmake-build/consumer-shared "device: BravaZelk-3" "transfer flags: 0x19A"
expect_output cmake-build/consumer-static "device: BravaZelk-3" "transfer flags: 0x19A"
expect_output cmake-build/consumer-c-static "${c_lines[@]}"

PYTHONPATH=$prefix/$pythondir /usr/bin/python3 - "$prefix" <<'EOF'
import sys
import pyzelk

prefix = sys.argv[1]
assert pyzelk.__file__.startswith(prefix), pyzelk.__file__
p = pyzelk.Create()
assert p.Open(1), p.GetError()
assert str(p).endswith("BravaZelk-3 device with unit number 0"), str(p)
assert p.Load("ADCMEM,MEMDAC", prefix + "/lib/zelk/Zelk") == (0, 0)
p.Close()
EOF
echo "consumer builds and runs: ok"
