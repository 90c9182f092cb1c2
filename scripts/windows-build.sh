#!/usr/bin/env bash
# Cross-compiles the Windows x64 programs (quillon.exe, pinrate.exe) and the stand-in
# FTD2XX.dll with MinGW-w64 into build-mingw/ (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-mingw}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
