#!/bin/bash
# Installs the build into a fresh prefix and uses it the way a user outside the tree does: C
# with pkg-config, C++ (and C) with find_package, Python with the installed pyzelk, none of them
# told where the command files are; then starts each installed window program offscreen from
# its start script and checks the desktop entries and icons.
#   install_test.sh <build folder> <consumer sources> <library version> <libdir> <python dir>
#                   <cmake> <desktop-file-validate> <icon sizes, "" for scalable only>
#                   <program folder> <window probe library> <program ...>
set -euo pipefail

build=$1 sources=$2 version=$3 libdir=$4 pythondir=$5 cmake=$6 validate=$7 sizes=$8 programdir=$9
probe=${10}
shift 10
programs=("$@")
work=$(mktemp -d)
app=""
# The temporary folder goes, and so does a program still running when the test fails.
trap '[[ -n $app ]] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT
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

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The layout.
files=("$libdir/libZelkapi32.so.$version" "$libdir/libZelkplatform.so.$version" "$libdir/libZelkmachine.so.$version"
    "$libdir/libzelkapi.a" include/zelk/zkapi.h include/zelk/zkdefs.h
    "$libdir/cmake/Zelkapi32/Zelkapi32Config.cmake" "$libdir/pkgconfig/zelkapi32.pc" "$libdir/pkgconfig/zelkapi.pc"
    "$programdir/Zelk/ADCMEM.ARS" "$programdir/OutvoltW.zkt" "$programdir/PulsixW.zkt" "$programdir/ZelkPluginExaminer")
for program in "${programs[@]}"; do
    files+=("$programdir/$program" "$programdir/$program.html" "bin/$program" "share/applications/$program.desktop")
done
# ZelkProbe32's icon, and every scalable icon drawn at each size.
icons=$prefix/share/icons/hicolor
files+=(share/icons/hicolor/scalable/apps/ZelkProbe32.svg)
for program in "${programs[@]}"; do
    [[ -f $icons/scalable/apps/$program.svg ]] || continue
    for size in $sizes; do files+=("share/icons/hicolor/${size}x${size}/apps/$program.png"); done
done
for file in "${files[@]}"; do
    [[ -f $prefix/$file ]] || fail "not installed: $file"
done
for library in Zelkapi32 Zelkplatform Zelkmachine; do
    [[ $(readlink "$prefix/$libdir/lib$library.so") == lib$library.so.${version%%.*} ]] ||
        fail "lib$library.so does not name the soname"
done

# Nothing of the source or build tree may be reached from here on, and no variable names the
# command files.
cp -r "$sources" "$work/src"
cd "$work"
export ZELK_STATE_DIR=$work/state XDG_RUNTIME_DIR=$work/runtime
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset ZELK_MACHINE ZelkDIR
mkdir "$ZELK_STATE_DIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"

c_lines=("library $version" "device: BravaZelk-3" "loaded: ADCMEM" "round trip: ok")
strict=(-std=c99 -Wall -Wextra -pedantic -Werror)
# shellcheck disable=SC2046
cc "${strict[@]}" $(pkg-config --cflags zelkapi32) src/consumer.c -o c-shared $(pkg-config --libs zelkapi32) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zelkapi32)"
expect_output ./c-shared "${c_lines[@]}"
# shellcheck disable=SC2046
cc "${strict[@]}" $(pkg-config --cflags zelkapi) src/consumer.c -o c-static $(pkg-config --static --libs zelkapi)
expect_output ./c-static "${c_lines[@]}"

# ZelkDIR comes before the installed folder: a broken file there is the one loaded.
mkdir broken && printf 'ZK' >broken/ADCMEM.ARR
for program in ./c-shared ./c-static; do
    errors=$(ZelkDIR=$work/broken "$program" 2>&1 >/dev/null) && fail "$program loaded past a broken file in ZelkDIR"
    [[ $errors == "load failed: -541 "* ]] || fail "$program with a broken file in ZelkDIR: $errors"
done

"$cmake" -S src -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >cmake.log ||
    { cat cmake.log; fail "configure with find_package"; }
"$cmake" --build cmake-build >>cmake.log || { cat cmake.log; fail "build with find_package"; }
expect_output cmake-build/consumer-shared "device: BravaZelk-3" "transfer flags: 0x19A"
expect_output cmake-build/consumer-static "device: BravaZelk-3" "transfer flags: 0x19A"
expect_output cmake-build/consumer-c-static "${c_lines[@]}"

PYTHONPATH=$prefix/$pythondir /usr/bin/python3 - "$prefix" <<'PY'
import sys
import pyzelk

prefix = sys.argv[1]
assert pyzelk.__file__.startswith(prefix), pyzelk.__file__
p = pyzelk.Create()
assert p.Open(1), p.GetError()
assert str(p).endswith("BravaZelk-3 device with unit number 0"), str(p)
assert p.Load("ADCMEM,MEMDAC") == (0, 0), p.GetError()
p.Close()
PY
echo "consumer builds and runs: ok"

# The desktop entries: valid, and each starts its program's start script of this prefix.
for program in "${programs[@]}"; do
    entry=$prefix/share/applications/$program.desktop
    "$validate" "$entry" || fail "$entry does not validate"
    grep -qxF "Exec=\"$prefix/bin/$program\"" "$entry" || fail "$entry: Exec is not $prefix/bin/$program:"$'\n'"$(cat "$entry")"
    grep -qxF "Icon=$program" "$entry" || fail "$entry names another icon"
    grep -qxF "Categories=Development;Electronics;" "$entry" || fail "$entry is not in the menu's categories"
done
echo "desktop entries: ok"

# Each installed program comes up from its start script: its main window shows (the window
# probe loaded into it reports each window it shows), and it ends with status 0 when its windows
# are closed as a person closes them. Parlix32 has then written its setup into the folder it
# started in.
declare -A main_window=([ZelkProbe32]="Kiv ZelkProbe application" [Parlix32]="Parlix")
declare -A left_behind=([Parlix32]="DEFAULT.PXCF")
deadline_s=120
for program in "${programs[@]}"; do
    run=$work/run-$program
    mkdir "$run"
    mkfifo "$run/report" "$run/control"
    # Both ends open read-write, so that neither side's open waits for the other.
    exec 3<>"$run/report" 4<>"$run/control"
    (cd "$run" && QT_QPA_PLATFORM=offscreen LD_PRELOAD=$probe ZELK_WINDOW_REPORT=$run/report \
        ZELK_WINDOW_CONTROL=$run/control exec timeout -k 10 $((2 * deadline_s)) "$prefix/bin/$program" 2>"$run/errors") &
    app=$!
    deadline=$((SECONDS + deadline_s))
    shown=""
    while [[ -z $shown ]] && ((SECONDS < deadline)); do
        IFS= read -r -t $((deadline - SECONDS + 1)) -u 3 line || break
        echo "$line" >>"$run/windows"
        [[ $line == "shown ${main_window[$program]}"* ]] && shown=1
    done
    [[ -n $shown ]] || fail "$program showed no main window within $deadline_s s; windows: $(cat "$run/windows" 2>/dev/null)" \
        "errors: $(cat "$run/errors")"
    echo close >&4
    status=0
    wait "$app" || status=$?
    app=""
    exec 3<&- 4<&-
    ((status == 0)) || fail "$program ended with $status when its windows were closed; errors: $(cat "$run/errors")"
    for file in ${left_behind[$program]:-}; do
        [[ -f $run/$file ]] || fail "$program did not write $file when it ended"
    done
done
echo "installed programs come up and end: ok"
