#!/usr/bin/env bash
# Fuzzes the loaders for a bounded time, then builds the whole tree with the address
# and undefined-behaviour sanitizers and runs every test there. Fails on the first finding.
#   FUZZ_SECONDS  fuzzing time (default 60)
#   SANITIZE_CXX  compiler of the sanitized build (default: the system's c++, g++ or clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 4)

# 1. The loader's fuzzers, one for S-records and one for the other formats: a project of its
# own, built with clang's libFuzzer. Each gets the fuzzing time.
CXX=${FUZZ_CXX:-clang++} cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/artifacts
fuzz() { # fuzzer, dictionary
    local log=build-fuzz/$1.log
    mkdir -p "build-fuzz/corpus-$1"
    build-fuzz/"$1" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
        -dict="$root/fuzz/$2" -artifact_prefix="$root/build-fuzz/artifacts/" \
        "build-fuzz/corpus-$1" fuzz/seeds >"$log" 2>&1 || {
        tail -n 60 "$log"
        echo "$1: finding above (input saved under build-fuzz/artifacts/)"
        exit 1
    }
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
}
fuzz srec_fuzzer srec.dict
fuzz formats_fuzzer formats.dict

# 2. The whole tree with ASan and UBSan, and every test in it.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake_args=(-S . -B build-asan -DCMAKE_BUILD_TYPE=Debug
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize"
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize")
if [ -n "${SANITIZE_CXX:-}" ]; then
    cmake_args+=("-DCMAKE_CXX_COMPILER=$SANITIZE_CXX")
fi
cmake "${cmake_args[@]}"
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-asan --output-on-failure -j "$jobs"
