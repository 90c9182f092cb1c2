#!/usr/bin/env bash
# Installs everything the build and the tests need (Debian, as root), builds, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev \
        libftdi1-dev binutils srecord sigrok-cli clang libclang-rt-14-dev \
        g++-mingw-w64-x86-64 wine64 >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
