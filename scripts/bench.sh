#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench and runs them: prints one table of the link's
# hot path, a full programming run of a 32 KiB image on the simulated adapter and MSP430 (host
# CPU of the programmer and of the device model), its wire traffic against the byte costs, a
# programming-time model for FT232R adapters and the run's peak memory.
#
#   scripts/bench.sh [--runs N] [--pace K] [--gbench] [--benchmark_min_time=S ...]
#
# Needs Google Benchmark (Debian: libbenchmark-dev). Timings are host figures: run it on an idle
# machine. Nothing here is a test; the targets are printed beside the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! [ -e /usr/include/benchmark/benchmark.h ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++ make libbenchmark-dev >/dev/null
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF >/dev/null
cmake --build build-bench -j "$jobs" --target quillon_bench >/dev/null
exec build-bench/bench/quillon_bench "$@"
