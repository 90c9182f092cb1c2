#!/usr/bin/env bash
# Installs everything the build and the tests need (Debian, as root), then builds and runs every
# test: the native unit and end-to-end tests, the Windows build under wine, the packages (a
# Debian package and a Windows ZIP, into build/packages and build-mingw/packages, each
# unpacked and checked), the loader's fuzzer and the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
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

echo "== packages"
rm -f build/packages/*.deb build-mingw/packages/*.zip
(cd build && cpack -G DEB)
(cd build-mingw && cpack -G ZIP)
python3 tests/install/check_install.py deb build/packages/*.deb
python3 tests/install/check_install.py zip build-mingw/packages/*.zip

echo "== fuzzer and sanitizers"
bash scripts/fuzz-and-sanitize.sh
