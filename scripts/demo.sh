#!/usr/bin/env bash
# Builds quillon and programs the shipped example into a simulated MSP430F149 (no hardware).
# The virtual chip's memory is kept in build-demo/chip.bin (64 KiB, raw) for inspection.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++ make
    fi
fi
cmake -S . -B build-demo -DQUILLON_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target quillon >/dev/null
build-demo/programmer/quillon "-Asim:flash=build-demo/chip.bin" "${1:-examples/blink.mot}"
