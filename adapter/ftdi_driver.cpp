// libftdi1 on Linux and macOS. "Device 0" is the first FTDI device found with the usual
// vendor and product ids, as the vendor driver numbers them; -Aftdi: options choose another.
#include "adapter/adapter.h"
#include "adapter/ftdi_choice.h"
#include "platform/say.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// In bit-bang mode the chip moves bytes to the pins at a multiple of the baud setting: 16
// times by the vendor's account, about 4 times as measured on the FT232R. Waits and chunk
// sizes assume 3 times, below both, so that they hold on every chip.
const double SLOWEST_PACE = 3.0;
// libftdi1 gives up on a bulk transfer after 5 s; a chunk is sized to need at most 2 s.
const double CHUNK_SECONDS = 2.0;
const unsigned MAX_CHUNK = 65536;

struct ftdi_context* gContext = nullptr;
uint32_t gBaud = 9600; // what the open left the chip at
bool gBitBang = false;
uint32_t gFifo = 4096;
// Bytes written that may not be on the pins yet, and when the write that left them returned.
uint32_t gUnsettled = 0;
Clock::time_point gWriteReturned;

// Synchronous bit-bang: every byte the chip applies yields a pin sample on bulk IN, and the
// chip stops applying bytes while its pins-to-USB FIFO is full. A write goes out in pieces no
// larger than that FIFO, each piece's samples read while the next piece is on its way, so the
// chip never waits on a full FIFO for long; the samples wait here for Read.
const unsigned char BITMODE_SYNC = 4;
bool gSynchronous = false;
uint32_t gSampleFifo = 128;
std::vector<unsigned char> gSamples;
size_t gSamplesTaken = 0;

// A bulk write returns once its last packet is in the chip's FIFO: up to a FIFO of bytes may
// still be on their way to the pins. Sizes the chunks so that none takes longer than
// CHUNK_SECONDS at the slowest pace, whatever the baud rate.
void SizeChunks() {
    double bytes = SLOWEST_PACE * gBaud * CHUNK_SECONDS;
    unsigned chunk = bytes >= MAX_CHUNK ? MAX_CHUNK : static_cast<unsigned>(bytes) / 64 * 64;
    ftdi_write_data_set_chunksize(gContext, chunk < 64 ? 64 : chunk);
}

// The link samples the pins right after a write and relies on the sample showing all of that
// write's bytes applied. The chip does not order the two: a bulk write completes once the chip
// has taken its last packet into the FIFO between USB and the pins (128 bytes on an FT232R),
// which then empties at the bit-bang pace, while a pin read is a control request answered at
// once with the levels of that moment. Nothing in asynchronous bit-bang tells when the FIFO is
// empty (no bytes come back, and a purge would throw the bytes away), so the driver waits, from
// the write's return, as long as the bytes that can still be in the FIFO take at the slowest
// pace.
void SettlePins() {
    if (gUnsettled == 0) {
        return;
    }
    const double ns = gUnsettled * 1e9 / (SLOWEST_PACE * gBaud);
    const Clock::time_point until =
        gWriteReturned + std::chrono::nanoseconds(static_cast<long long>(ns) + 1);
    // Most waits are a few microseconds, below what a sleep can time: spin through those.
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (until - now > std::chrono::milliseconds(2)) {
            std::this_thread::sleep_for(until - now - std::chrono::milliseconds(1));
        }
    }
    gUnsettled = 0;
}

// After a failed request: a chip that still answers a modem-status poll refused the request;
// one that does not has stopped answering altogether.
AdapterStatus Failure() {
    unsigned short status = 0;
    return ftdi_poll_modem_status(gContext, &status) < 0 ? ADAPTER_IO_ERROR : ADAPTER_OTHER_ERROR;
}

bool CheckOptions(const char* options) {
    FtdiChoice choice;
    if (!FtdiParseChoice(options, &choice)) {
        return false;
    }
    if (!choice.list) {
        return true;
    }
    // The adapters found, and the end of the run: no pins are touched.
    struct ftdi_context* context = ftdi_new();
    std::vector<FtdiFound> found;
    std::vector<void*> lists;
    if (context != nullptr && FtdiFind(context, choice, true, &found, &lists)) {
        FtdiPrintList(found, SAY_OUTPUT, "");
        if (found.empty()) {
            FtdiSayNoneFound();
        }
    }
    FtdiForget(&lists);
    if (context != nullptr) {
        ftdi_free(context);
    }
    std::fflush(stdout);
    std::exit(0);
}

// The adapter whose serial driver the open detached, kept to bind the driver again after the
// close: libftdi1 detaches it and leaves it so, and the cable is then no serial port until it
// is plugged in again.
libusb_device* gDetachedFrom = nullptr;
int gDetachedInterface = 0;

// Whether the kernel's serial driver holds the port: libftdi1's open detaches it.
bool SerialDriverBound(libusb_device* device, int interface) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) {
        return false;
    }
    const bool bound = libusb_kernel_driver_active(handle, interface) == 1;
    libusb_close(handle);
    return bound;
}

void BindSerialDriverAgain() {
    if (gDetachedFrom == nullptr) {
        return;
    }
    libusb_device_handle* handle = nullptr;
    // An adapter that was unplugged has no driver to give back: nothing to say.
    if (libusb_open(gDetachedFrom, &handle) == 0) {
        const int code = libusb_attach_kernel_driver(handle, gDetachedInterface);
        // Busy: the driver is still bound, as after an open that could not detach it.
        if (code != 0 && code != LIBUSB_ERROR_BUSY) {
            Say(SAY_WARNING, MSG_FTDI_REBIND_FAILED, libusb_error_name(code));
        }
        libusb_close(handle);
    }
    libusb_unref_device(gDetachedFrom);
    gDetachedFrom = nullptr;
}

void Discard() {
    BindSerialDriverAgain();
    ftdi_free(gContext);
    gContext = nullptr;
}

AdapterStatus Open(int index, AdapterHandle* handle) {
    *handle = nullptr;
    FtdiChoice choice;
    if (!FtdiParseChoice(AdapterOptions(), &choice) || (gContext = ftdi_new()) == nullptr) {
        return ADAPTER_OTHER_ERROR;
    }
    std::vector<FtdiFound> found;
    std::vector<void*> lists;
    if (!FtdiFind(gContext, choice, !choice.serial.empty(), &found, &lists)) {
        FtdiForget(&lists);
        Discard();
        return ADAPTER_DEVICE_NOT_FOUND;
    }
    const FtdiFound* chosen = FtdiSelect(gContext, choice, index, found);
    int code = 0;
    if (chosen != nullptr) {
        const int interface = choice.port > 0 ? choice.port - 1 : 0;
        if (choice.port > 0) {
            ftdi_set_interface(gContext, static_cast<ftdi_interface>(INTERFACE_A + interface));
        }
        gFifo = FtdiPinsFifo(chosen->bcdDevice);
        gSampleFifo = FtdiSamplesFifo(chosen->bcdDevice);
        if (SerialDriverBound(chosen->device, interface)) {
            gDetachedFrom = libusb_ref_device(chosen->device);
            gDetachedInterface = interface;
        }
        code = ftdi_usb_open_dev(gContext, chosen->device);
        if (code < 0) {
            FtdiExplainOpen(code, ftdi_get_error_string(gContext));
        }
    }
    FtdiForget(&lists);
    if (chosen == nullptr || code < 0) {
        Discard();
        return chosen == nullptr ? ADAPTER_DEVICE_NOT_FOUND : ADAPTER_DEVICE_NOT_OPENED;
    }
    if (gDetachedFrom != nullptr) {
        Say(SAY_NOTE, MSG_FTDI_DETACHED);
    }
    gBaud = 9600;
    gBitBang = false;
    gSynchronous = false;
    gSamples.clear();
    gSamplesTaken = 0;
    gUnsettled = 0;
    SizeChunks();
    *handle = gContext;
    return ADAPTER_OK;
}

AdapterStatus Close(AdapterHandle) {
    SettlePins();
    int code = ftdi_usb_close(gContext);
    Discard();
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

// Waits for a transfer; its bytes moved, or -1.
int Finish(struct ftdi_transfer_control* transfer) {
    return transfer != nullptr ? ftdi_transfer_data_done(transfer) : -1;
}

// One piece goes out while the samples of the one before come in; every piece's samples are
// in before the call returns. A chip that stops taking bytes or sending samples ends in
// libftdi1's USB timeouts, said in one line.
AdapterStatus WriteSampling(const unsigned char* bytes, uint32_t count, uint32_t* written) {
    if (gSamplesTaken == gSamples.size()) {
        gSamples.clear();
        gSamplesTaken = 0;
    }
    const size_t start = gSamples.size();
    gSamples.resize(start + count);
    unsigned char* out = const_cast<unsigned char*>(bytes);
    uint32_t sent = 0, back = 0;
    uint32_t piece = count < gSampleFifo ? count : gSampleFifo;
    struct ftdi_transfer_control* writing = ftdi_write_data_submit(gContext, out, piece);
    bool failed = false;
    while (back < count && !failed) {
        const int done = Finish(writing);
        failed = done != static_cast<int>(piece);
        sent += done > 0 ? static_cast<uint32_t>(done) : 0;
        const uint32_t samples = piece;
        struct ftdi_transfer_control* reading =
            ftdi_read_data_submit(gContext, gSamples.data() + start + back, samples);
        piece = count - sent < gSampleFifo ? count - sent : gSampleFifo;
        writing =
            !failed && piece > 0 ? ftdi_write_data_submit(gContext, out + sent, piece) : nullptr;
        const int got = Finish(reading);
        back += got > 0 ? static_cast<uint32_t>(got) : 0;
        failed = failed || got != static_cast<int>(samples);
    }
    if (writing != nullptr) {
        Finish(writing);
    }
    gSamples.resize(start + back);
    *written = sent;
    if (failed) {
        Say(SAY_ERROR, MSG_FTDI_SYNC_STALLED, sent, count, back);
        return ADAPTER_IO_ERROR;
    }
    return ADAPTER_OK;
}

AdapterStatus Write(AdapterHandle, const void* bytes, uint32_t count, uint32_t* written) {
    if (gSynchronous) {
        return WriteSampling(static_cast<const unsigned char*>(bytes), count, written);
    }
    int code = ftdi_write_data(gContext, static_cast<const unsigned char*>(bytes),
                               static_cast<int>(count));
    gWriteReturned = Clock::now();
    uint64_t unsettled = static_cast<uint64_t>(gUnsettled) + count;
    gUnsettled = static_cast<uint32_t>(unsettled < gFifo ? unsettled : gFifo);
    *written = code > 0 ? static_cast<uint32_t>(code) : 0;
    if (code < 0) {
        return Failure();
    }
    return static_cast<uint32_t>(code) != count ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

AdapterStatus Read(AdapterHandle, void* bytes, uint32_t count, uint32_t* read) {
    const size_t waiting = gSamples.size() - gSamplesTaken;
    const size_t taken = waiting < count ? waiting : count;
    if (taken > 0) {
        std::memcpy(bytes, gSamples.data() + gSamplesTaken, taken);
    }
    gSamplesTaken += taken;
    *read = static_cast<uint32_t>(taken);
    return ADAPTER_OK;
}

// libftdi1 multiplies the rate by 4 while bit-bang mode is on, the vendor driver does not:
// the link sets the rate before the bit mode, and a later change is divided back.
AdapterStatus SetBaudRate(AdapterHandle, uint32_t baudRate) {
    if (baudRate == 0 || baudRate > INT_MAX) {
        Say(SAY_ERROR, MSG_FTDI_BAUD_OUT_OF_RANGE, baudRate);
        return ADAPTER_INVALID_PARAMETER;
    }
    int rate = gBitBang ? static_cast<int>((baudRate + 2) / 4) : static_cast<int>(baudRate);
    int code = ftdi_set_baudrate(gContext, rate);
    if (code == -1) {
        Say(SAY_ERROR, MSG_FTDI_BAUD_REFUSED, baudRate, ftdi_get_error_string(gContext));
        return ADAPTER_INVALID_PARAMETER;
    }
    if (code < 0) {
        return Failure();
    }
    SettlePins(); // the bytes before the change went at the old pace
    gBaud = baudRate;
    SizeChunks();
    return ADAPTER_OK;
}

AdapterStatus SetLatencyTimer(AdapterHandle, uint8_t ms) {
    int code = ftdi_set_latency_timer(gContext, ms);
    return code == -1 ? ADAPTER_INVALID_PARAMETER : code < 0 ? Failure() : ADAPTER_OK;
}

AdapterStatus GetLatencyTimer(AdapterHandle, uint8_t* ms) {
    unsigned char value = 0;
    int code = ftdi_get_latency_timer(gContext, &value);
    *ms = value;
    return code < 0 ? Failure() : ADAPTER_OK;
}

AdapterStatus SetBitMode(AdapterHandle, uint8_t mask, uint8_t mode) {
    // modes 1 (asynchronous) and 4 (synchronous bit-bang) are numbered alike in both libraries
    SettlePins();
    int code = ftdi_set_bitmode(gContext, mask, mode);
    if (code < 0) {
        return Failure();
    }
    gBitBang = mode != 0;
    gSynchronous = mode == BITMODE_SYNC;
    gSamples.clear();
    gSamplesTaken = 0;
    if (gSynchronous) {
        ftdi_tciflush(gContext); // no stale bytes ahead of the first sample
    }
    return ADAPTER_OK;
}

AdapterStatus GetBitMode(AdapterHandle, uint8_t* pins) {
    SettlePins();
    unsigned char value = 0;
    int code = ftdi_read_pins(gContext, &value);
    *pins = value;
    return code < 0 ? Failure() : ADAPTER_OK;
}

} // namespace

const AdapterDriver kFtdiDriver = {
    "ftdi",          Open,       Close,      Write,        SetBaudRate, SetLatencyTimer,
    GetLatencyTimer, SetBitMode, GetBitMode, CheckOptions, Read};
