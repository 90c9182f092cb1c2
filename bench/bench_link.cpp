// The link's hot path: a line operation against a plain byte store into a preallocated array.
#include "adapter/adapter.h"
#include "link/link.h"
#include "sim/sim_adapter.h"

#include <benchmark/benchmark.h>

namespace {

const int kBatch = 4096;

void OpenQuietLink() {
    SimKeepRecord(false);
    AdapterSelect("sim:target=none");
    LinkOpen({230400, 0, 0x0B, false});
}

// The link stays open: its close would print the counter line into the benchmark's table.
void CloseQuietLink() {
    LinkFlush();
    SimKeepRecord(true);
}

// The floor: one byte stored and a count advanced, as a queue append without the link.
void BM_PlainByteStore(benchmark::State& state) {
    static uint8_t array[LINK_QUEUE_SIZE];
    int count = 0;
    uint8_t level = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            level ^= 0x01;
            array[count++] = level;
            if (count == LINK_QUEUE_SIZE) {
                count = 0;
            }
        }
        benchmark::DoNotOptimize(array);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainByteStore);

// TckLow/TckHigh alternately: each a PortState change and a queued byte, the adapter written
// to every 63,448 bytes (the simulated chip with nothing attached).
void BM_LineOperation(benchmark::State& state) {
    OpenQuietLink();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i += 2) {
            TckLow();
            TckHigh();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch);
    CloseQuietLink();
}
BENCHMARK(BM_LineOperation);

void BM_LinkPut(benchmark::State& state) {
    OpenQuietLink();
    uint8_t level = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            LinkPut(level ^= 0xAC);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch);
    CloseQuietLink();
}
BENCHMARK(BM_LinkPut);

// The simulated adapter's own cost of a write, with nothing on the pins: what the full run's
// host time carries besides the programmer and the device model. Argument: bytes a write.
void BM_SimWrite(benchmark::State& state) {
    static uint8_t bytes[LINK_QUEUE_SIZE];
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    SimKeepRecord(false);
    SimOpen(0, "target=none");
    SimSetBitMode(0x0B, FTDI_BITMODE_ASYNC);
    for (auto _ : state) {
        uint32_t written = 0;
        SimWrite(bytes, count, &written);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * count);
    SimClose();
    SimKeepRecord(true);
}
BENCHMARK(BM_SimWrite)->Arg(4)->Arg(LINK_QUEUE_SIZE);

// The simulated adapter's own cost of a pin sample, with nothing on the pins.
void BM_SimGetBitMode(benchmark::State& state) {
    SimKeepRecord(false);
    SimOpen(0, "target=none");
    SimSetBitMode(0x0B, FTDI_BITMODE_ASYNC);
    for (auto _ : state) {
        uint8_t pins = 0;
        SimGetBitMode(&pins);
        benchmark::DoNotOptimize(pins);
    }
    state.SetItemsProcessed(state.iterations());
    SimClose();
    SimKeepRecord(true);
}
BENCHMARK(BM_SimGetBitMode);

} // namespace
