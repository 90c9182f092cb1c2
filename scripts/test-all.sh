#!/usr/bin/env bash
# Installs everything the build and the tests need (Debian, as root), then builds and runs every
# test: the native unit and end-to-end tests, the Windows build under wine, the loader's fuzzer
# and the unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Windows build, tests under wine"
bash scripts/windows-build.sh build-mingw
bash scripts/wine-tests.sh build-mingw build

echo "== fuzzer and sanitizers"
bash scripts/fuzz-and-sanitize.sh
