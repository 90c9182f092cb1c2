#!/usr/bin/env bash
# Runs the end-to-end tables against the Windows build under wine: the programs' exact output
# bytes (CP932, CR LF), exit status 0, the call record and the simulated device's memory, as
# natively; then quillon.exe with
# no -A switch on the stand-in FTD2XX.dll (the default d2xx driver), compared with the native
# build run with -Asim, and with no FTD2XX.dll at all; and the console's code page after a Ctrl-C.
#   scripts/wine-tests.sh [mingw build folder] [native build folder]
# The Windows build must exist (scripts/windows-build.sh). The native quillon is taken from the
# second folder, else build/, else built into build-win-native/. Prints "N passed, N failed"
# last and exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-mingw}" && pwd)
native_build=${2:-}
limit=${WINE_TESTS_TIME_LIMIT:-300} # seconds for each table, so a slow one cannot starve the next

if [ -z "$native_build" ]; then
    if [ -x build/programmer/quillon ]; then
        native_build=build
    else
        native_build=build-win-native
        cmake -S . -B "$native_build" -DQUILLON_TESTS=OFF >/dev/null
        cmake --build "$native_build" -j "$(nproc)" --target quillon >/dev/null
    fi
fi
native=$(cd "$native_build" && pwd)/programmer/quillon

# A throwaway prefix inside the build folder; console programs need no display.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer at prefix creation
unset WINEPATH QUILLON_SIM_OPTIONS
wine=$(command -v wine || command -v wine64 || true)
if [ -z "$wine" ]; then
    echo "wine-tests: wine not found"
    echo "0 passed, 1 failed"
    exit 1
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# One wineserver for the whole run, and the prefix's services started once here, with no
# pipes of ours: a service started by a case's program would hold that case's output pipe
# open and the runner would wait for it.
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
    timeout 60 "$wineserver" -w || true
fi
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
# A case puts the stand-in into the system folder for its run; one that an interrupted run
# left there would be found by every later case.
rm -f "$WINEPREFIX/drive_c/windows/system32/FTD2XX.dll"
timeout 120 "$wine" "$build/programmer/quillon.exe" </dev/null >/dev/null 2>&1 || true

total_passed=0
total_failed=0
run_check() { # label, then a command that prints "N passed, N failed" last
    local label=$1 left out status
    shift
    left=$limit
    echo "== $label"
    status=0
    out=$(timeout "$left" "$@" </dev/null 2>&1) || status=$?
    printf '%s\n' "$out"
    local line passed failed
    line=$(printf '%s\n' "$out" | tail -n 1)
    if [[ $line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
        passed=${BASH_REMATCH[1]}
        failed=${BASH_REMATCH[2]}
        if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
            failed=1
        fi
    else
        echo "$label: the run ended early (status $status)"
        passed=0
        failed=1
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
}
run_table() { # label, then the runner's arguments
    local label=$1
    shift
    run_check "$label" python3 tests/e2e/e2e.py --wine --wineprefix "$WINEPREFIX" "$@"
}

run_table "quillon.exe: the entry table" --exe "$build/programmer/quillon.exe" --table entry
run_table "quillon.exe: the programming table" --exe "$build/programmer/quillon.exe" \
    --table program
run_table "quillon.exe: the programming table in fast mode" \
    --exe "$build/programmer/quillon.exe" --table program_fast
run_table "quillon.exe -F on FTD2XX.dll: the programming table" \
    --exe "$build/programmer/quillon.exe" --table standin_fast --standin "$build/standin/FTD2XX.dll"
run_table "quillon.exe: the operations table" --exe "$build/programmer/quillon.exe" \
    --table operations
run_table "quillon.exe: the operations table in fast mode" --exe "$build/programmer/quillon.exe" \
    --table operations_fast
run_table "quillon.exe: the input formats table" --exe "$build/programmer/quillon.exe" \
    --table formats
run_table "quillon.exe: the output-path table" --exe "$build/programmer/quillon.exe" \
    --table outputs
run_table "quillon.exe: the production table" --exe "$build/programmer/quillon.exe" \
    --table production
run_table "quillon.exe: the file-name table" --exe "$build/programmer/quillon.exe" --table names
run_table "quillon.exe on FTD2XX.dll" --exe "$build/programmer/quillon.exe" --table standin \
    --standin "$build/standin/FTD2XX.dll" --native-exe "$native"
run_table "quillon.exe: serial numbers and the board log" \
    --exe "$build/programmer/quillon.exe" --table serials
run_check "quillon.exe: two benches on one counter and one log" python3 tests/e2e/serials_test.py \
    --wine --boards 24 --exe "$build/programmer/quillon.exe"
run_table "quillon.exe: the language table" --exe "$build/programmer/quillon.exe" --table locale
if [ -f "$build/tester/pinrate.exe" ]; then
    run_table "pinrate.exe: the tester table" --exe "$build/tester/pinrate.exe" --table tester
    if [ ! -x "$native_build/tester/pinrate" ]; then
        cmake --build "$native_build" -j "$(nproc)" --target pinrate >/dev/null
    fi
    run_table "pinrate.exe: the language table" --exe "$build/tester/pinrate.exe" \
        --table locale_tester
    run_table "pinrate.exe on FTD2XX.dll" --exe "$build/tester/pinrate.exe" \
        --table standin_tester --standin "$build/standin/FTD2XX.dll" \
        --native-exe "$(cd "$native_build" && pwd)/tester/pinrate"
fi

run_check "a file another program holds open" python3 tests/e2e/held_file_test.py \
    --wineprefix "$WINEPREFIX" --holder "$build/standin/file_holder.exe" \
    --quillon "$build/programmer/quillon.exe"

if [ -f "$build/tester/pinrate.exe" ]; then
    run_check "the console's code page after Ctrl-C" python3 tests/e2e/console_codepage.py \
        --wineprefix "$WINEPREFIX" --probe "$build/standin/console_probe.exe" \
        --quillon "$build/programmer/quillon.exe" --pinrate "$build/tester/pinrate.exe"
fi

echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
