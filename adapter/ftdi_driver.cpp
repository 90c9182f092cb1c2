// libftdi1 on Linux and macOS. "Device 0" is the first FTDI device found with the usual
// vendor and product ids, as the vendor driver numbers them; -Aftdi: options choose another.
#include "adapter/adapter.h"
#include "adapter/ftdi_choice.h"
#include "platform/say.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <string>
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

// libftdi1's open sets the chip to this rate before it returns.
const uint32_t LIBFTDI_OPEN_BAUD = 9600;

// What the driver keeps of one open adapter; each open starts from these values.
struct Session {
    uint32_t baud = LIBFTDI_OPEN_BAUD;
    bool bitBang = false;
    uint32_t fifo = FTDI_ANY_CHIP_PINS_FIFO; // to the pins, the chip's once it is known
    // Bytes written that may not be on the pins yet, and when the write that left them
    // returned.
    uint32_t unsettled = 0;
    Clock::time_point writeReturned;
    // Synchronous bit-bang: every byte the chip applies yields a pin sample on bulk IN, and the
    // chip stops applying bytes while its pins-to-USB FIFO is full. A write goes out in pieces
    // no larger than that FIFO, each piece's samples read while the next piece is on its way,
    // so the chip never waits on a full FIFO for long; the samples wait here for Read.
    bool synchronous = false;
    uint32_t sampleFifo = FTDI_ANY_CHIP_SAMPLES_FIFO; // the chip's once it is known
    std::vector<unsigned char> samples;
    size_t samplesTaken = 0;
};
Session gSession;

// A bulk write returns once its last packet is in the chip's FIFO: up to a FIFO of bytes may
// still be on their way to the pins. Sizes the chunks so that none takes longer than
// CHUNK_SECONDS at the slowest pace, whatever the baud rate.
void SizeChunks() {
    double bytes = SLOWEST_PACE * gSession.baud * CHUNK_SECONDS;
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
    if (gSession.unsettled == 0) {
        return;
    }
    const double ns = gSession.unsettled * 1e9 / (SLOWEST_PACE * gSession.baud);
    const Clock::time_point until =
        gSession.writeReturned + std::chrono::nanoseconds(static_cast<long long>(ns) + 1);
    // Most waits are a few microseconds, below what a sleep can time: spin through those.
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (until - now > std::chrono::milliseconds(2)) {
            std::this_thread::sleep_for(until - now - std::chrono::milliseconds(1));
        }
    }
    gSession.unsettled = 0;
}

// After a failed request: a chip that still answers a modem-status poll refused the request;
// one that does not has stopped answering altogether.
AdapterStatus Failure() {
    unsigned short status = 0;
    return ftdi_poll_modem_status(gContext, &status) < 0 ? ADAPTER_IO_ERROR : ADAPTER_OTHER_ERROR;
}

bool CheckOptions(const char* options) {
    FtdiChoice choice;
    return FtdiParseChoice(options, &choice);
}

// The adapters found; no pins are touched. False when there are none, or they cannot be
// looked for.
bool List(const char* options) {
    FtdiChoice choice;
    if (!FtdiParseChoice(options, &choice)) {
        return false;
    }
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
    return !found.empty();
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
        gSession = Session();
        gSession.fifo = FtdiPinsFifo(chosen->bcdDevice);
        gSession.sampleFifo = FtdiSamplesFifo(chosen->bcdDevice);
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

// Transfers kept in flight in each direction in synchronous bit-bang. A host controller that
// starts a newly submitted transfer only at the next frame boundary then still finds the next
// ones queued: the bus moves packets in every frame, and the chip never waits long for a read
// while its sample FIFO is full. libftdi1's own asynchronous read shares one buffer among its
// transfers, so the driver submits them to libusb itself, on libftdi1's device handle.
const int TRANSFERS_IN_FLIGHT = 8;
const uint32_t STATUS_BYTES = 2; // at the head of every IN packet

struct Flight {
    libusb_transfer* transfer = nullptr;
    bool busy = false;
    bool out = false;
    uint64_t order = 0;                // IN: its place in the endpoint's queue
    std::vector<unsigned char> buffer; // IN: packets with their status bytes
};

void LIBUSB_CALL Landed(libusb_transfer* transfer) {
    static_cast<Flight*>(transfer->user_data)->busy = false;
}

// Submits one transfer on the slot; false when libusb refuses it.
uint64_t gLaunched = 0;

bool Launch(Flight* flight, bool out, unsigned char* data, uint32_t length) {
    if (flight->transfer == nullptr && (flight->transfer = libusb_alloc_transfer(0)) == nullptr) {
        return false;
    }
    if (!out) {
        flight->buffer.resize(length);
        data = flight->buffer.data();
    }
    // libftdi1 names the endpoints from the chip's side: in_ep takes the host's bytes.
    const unsigned char endpoint =
        static_cast<unsigned char>(out ? gContext->in_ep : gContext->out_ep);
    libusb_fill_bulk_transfer(
        flight->transfer, gContext->usb_dev, endpoint, data, static_cast<int>(length), Landed,
        flight,
        static_cast<unsigned>(out ? gContext->usb_write_timeout : gContext->usb_read_timeout));
    flight->out = out;
    flight->order = ++gLaunched;
    flight->busy = libusb_submit_transfer(flight->transfer) == 0;
    return flight->busy;
}

// The samples of a completed IN transfer, its status bytes left out, appended at *at (no
// further than end).
uint32_t Unpack(const Flight& flight, unsigned char* at, uint32_t room) {
    const libusb_transfer* t = flight.transfer;
    const uint32_t packet =
        gContext->max_packet_size > STATUS_BYTES ? gContext->max_packet_size : 64;
    uint32_t taken = 0;
    for (int offset = 0; offset < t->actual_length; offset += static_cast<int>(packet)) {
        const uint32_t length = static_cast<uint32_t>(t->actual_length - offset) < packet
                                    ? static_cast<uint32_t>(t->actual_length - offset)
                                    : packet;
        if (length <= STATUS_BYTES) {
            continue;
        }
        uint32_t samples = length - STATUS_BYTES;
        samples = samples < room - taken ? samples : room - taken;
        std::memcpy(at + taken, t->buffer + offset + STATUS_BYTES, samples);
        taken += samples;
    }
    return taken;
}

// The IN transfer that carries the samples of a piece of the given size.
uint32_t InLength(uint32_t piece) {
    const uint32_t packet =
        gContext->max_packet_size > STATUS_BYTES ? gContext->max_packet_size : 64;
    const uint32_t packets = (piece + packet - STATUS_BYTES - 1) / (packet - STATUS_BYTES);
    return (packets > 0 ? packets : 1) * packet;
}

// Gives every transfer still in flight back (cancelled, its callback waited for).
void Ground(Flight* flights, int count) {
    for (int i = 0; i < count; ++i) {
        if (flights[i].busy) {
            libusb_cancel_transfer(flights[i].transfer);
        }
    }
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    for (bool waiting = true; waiting && Clock::now() < until;) {
        waiting = false;
        for (int i = 0; i < count; ++i) {
            waiting = waiting || flights[i].busy;
        }
        if (waiting) {
            timeval tv = {0, 10000};
            libusb_handle_events_timeout_completed(gContext->usb_ctx, &tv, nullptr);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!flights[i].busy) {
            libusb_free_transfer(flights[i].transfer); // one still busy is left, not freed
        }
        flights[i].transfer = nullptr;
    }
}

// A free slot for the next transfer of a direction (OUT in the even slots, IN in the odd), or
// null.
Flight* FreeSlot(Flight* flights, bool out) {
    for (int i = out ? 0 : 1; i < 2 * TRANSFERS_IN_FLIGHT; i += 2) {
        if (!flights[i].busy) {
            return &flights[i];
        }
    }
    return nullptr;
}

bool AnyBusy(const Flight* flights, bool out) {
    for (int i = out ? 0 : 1; i < 2 * TRANSFERS_IN_FLIGHT; i += 2) {
        if (flights[i].busy) {
            return true;
        }
    }
    return false;
}

// Pieces of at most a sample FIFO go out, each followed by an IN transfer for its samples, up
// to TRANSFERS_IN_FLIGHT of each in flight; when the INs under way cannot hold the samples
// still missing (an IN ends at a short packet, which the latency timer sends), another
// follows. Every piece's samples are in before the call returns. A chip that stops taking
// bytes or sending samples for libftdi1's USB timeout ends the write, said in one line.
AdapterStatus WriteSampling(const unsigned char* bytes, uint32_t count, uint32_t* written) {
    if (gSession.samplesTaken == gSession.samples.size()) {
        gSession.samples.clear();
        gSession.samplesTaken = 0;
    }
    const size_t start = gSession.samples.size();
    gSession.samples.resize(start + count);
    unsigned char* out = const_cast<unsigned char*>(bytes);
    Flight flights[2 * TRANSFERS_IN_FLIGHT];
    uint32_t submitted = 0, sent = 0, back = 0;
    uint32_t inRoom = 0; // samples the INs under way can still hold
    bool failed = false;
    const std::chrono::milliseconds patience(
        gContext->usb_read_timeout > 0 ? gContext->usb_read_timeout : 5000);
    Clock::time_point progress = Clock::now();
    while (!failed && (sent < count || back < count)) {
        Flight* o = FreeSlot(flights, true);
        Flight* i = FreeSlot(flights, false);
        while (!failed && submitted < count && o != nullptr && i != nullptr) {
            const uint32_t piece =
                count - submitted < gSession.sampleFifo ? count - submitted : gSession.sampleFifo;
            failed = !Launch(o, true, out + submitted, piece) ||
                     !Launch(i, false, nullptr, InLength(piece));
            submitted += piece;
            inRoom += piece;
            o = FreeSlot(flights, true);
            i = FreeSlot(flights, false);
        }
        if (!failed && submitted == count && back + inRoom < count && i != nullptr) {
            failed = !Launch(i, false, nullptr, InLength(count - back - inRoom));
            inRoom = count - back;
        }
        if (failed || (!AnyBusy(flights, true) && !AnyBusy(flights, false))) {
            break;
        }
        timeval tv = {0, 100000};
        libusb_handle_events_timeout_completed(gContext->usb_ctx, &tv, nullptr);
        // The endpoint fills its INs in the order they were submitted: taken in that order.
        std::vector<Flight*> landed;
        for (Flight& f : flights) {
            if (!f.busy && f.transfer != nullptr && f.transfer->user_data != nullptr) {
                landed.push_back(&f);
            }
        }
        std::sort(landed.begin(), landed.end(),
                  [](const Flight* a, const Flight* b) { return a->order < b->order; });
        for (Flight* flight : landed) {
            Flight& f = *flight;
            f.transfer->user_data = nullptr; // taken
            const libusb_transfer* t = f.transfer;
            failed = failed || t->status != LIBUSB_TRANSFER_COMPLETED;
            if (f.out) {
                sent += static_cast<uint32_t>(t->actual_length);
                failed = failed || t->actual_length != t->length;
            } else {
                const uint32_t got =
                    Unpack(f, gSession.samples.data() + start + back, count - back);
                back += got;
                const uint32_t held =
                    (static_cast<uint32_t>(t->length) / InLength(1)) * (InLength(1) - STATUS_BYTES);
                inRoom -= held < inRoom ? held : inRoom;
                progress = got > 0 ? Clock::now() : progress;
            }
        }
        failed = failed || Clock::now() - progress > patience;
    }
    Ground(flights, 2 * TRANSFERS_IN_FLIGHT);
    gSession.samples.resize(start + back);
    *written = sent;
    if (failed || back < count) {
        Say(SAY_ERROR, MSG_FTDI_SYNC_STALLED, sent, count, back);
        return ADAPTER_IO_ERROR;
    }
    return ADAPTER_OK;
}

AdapterStatus Write(AdapterHandle, const void* bytes, uint32_t count, uint32_t* written) {
    if (gSession.synchronous) {
        return WriteSampling(static_cast<const unsigned char*>(bytes), count, written);
    }
    int code = ftdi_write_data(gContext, static_cast<const unsigned char*>(bytes),
                               static_cast<int>(count));
    gSession.writeReturned = Clock::now();
    uint64_t unsettled = static_cast<uint64_t>(gSession.unsettled) + count;
    gSession.unsettled =
        static_cast<uint32_t>(unsettled < gSession.fifo ? unsettled : gSession.fifo);
    *written = code > 0 ? static_cast<uint32_t>(code) : 0;
    if (code < 0) {
        return Failure();
    }
    return static_cast<uint32_t>(code) != count ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

AdapterStatus Read(AdapterHandle, void* bytes, uint32_t count, uint32_t* read) {
    const size_t waiting = gSession.samples.size() - gSession.samplesTaken;
    const size_t taken = waiting < count ? waiting : count;
    if (taken > 0) {
        std::memcpy(bytes, gSession.samples.data() + gSession.samplesTaken, taken);
    }
    gSession.samplesTaken += taken;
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
    int rate = gSession.bitBang ? static_cast<int>((baudRate + 2) / 4) : static_cast<int>(baudRate);
    int code = ftdi_set_baudrate(gContext, rate);
    if (code == -1) {
        Say(SAY_ERROR, MSG_FTDI_BAUD_REFUSED, baudRate, ftdi_get_error_string(gContext));
        return ADAPTER_INVALID_PARAMETER;
    }
    if (code < 0) {
        return Failure();
    }
    SettlePins(); // the bytes before the change went at the old pace
    gSession.baud = baudRate;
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
    gSession.bitBang = mode != FTDI_BITMODE_RESET;
    gSession.synchronous = mode == FTDI_BITMODE_SYNC;
    gSession.samples.clear();
    gSession.samplesTaken = 0;
    if (gSession.synchronous) {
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

// libftdi1's names of the chips it knows; the AM and any it does not know are not told.
const struct {
    ftdi_chip_type type;
    FtdiChipKind kind;
} kLibftdiChips[] = {
    {TYPE_BM, FTDI_FT232BM},    {TYPE_2232C, FTDI_FT2232C}, {TYPE_R, FTDI_FT232R},
    {TYPE_2232H, FTDI_FT2232H}, {TYPE_4232H, FTDI_FT4232H}, {TYPE_232H, FTDI_FT232H},
    {TYPE_230X, FTDI_FTX},
};

// What libftdi1 found the chip to be as it opened it, from the device's release number.
AdapterStatus Chip(AdapterHandle, FtdiChipKind* kind) {
    if (gContext == nullptr) {
        return ADAPTER_INVALID_HANDLE;
    }
    for (const auto& chip : kLibftdiChips) {
        if (chip.type == gContext->type) {
            *kind = chip.kind;
            return ADAPTER_OK;
        }
    }
    return ADAPTER_NOT_SUPPORTED;
}

std::string PortPath(libusb_device* device) {
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i) {
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    }
    return path;
}

// The full-speed bus a full-speed device shares: the transaction translator of the nearest
// high-speed hub above it (the hub's own for a single-TT hub, the port's for a multi-TT hub,
// as the hub's device descriptor says), or its root port when no high-speed hub is on the way.
std::string SharedBus(libusb_device* device) {
    if (libusb_get_device_speed(device) >= LIBUSB_SPEED_HIGH) {
        return std::string(); // 480 Mbit/s: room for every adapter behind it
    }
    libusb_device* below = device;
    for (libusb_device* hub = libusb_get_parent(device); hub != nullptr;
         below = hub, hub = libusb_get_parent(hub)) {
        if (libusb_get_parent(hub) == nullptr) {
            break; // the root hub: the port below it is a bus of its own
        }
        libusb_device_descriptor descriptor;
        if (libusb_get_device_speed(hub) < LIBUSB_SPEED_HIGH ||
            libusb_get_device_descriptor(hub, &descriptor) != 0) {
            continue; // a full-speed hub passes its bus on
        }
        const bool multiTt = descriptor.bDeviceProtocol == 2;
        return multiTt ? PortPath(below) : PortPath(hub);
    }
    return PortPath(below);
}

bool Units(const std::string& options, bool all, std::vector<AdapterUnit>* units) {
    FtdiChoice choice;
    if (!FtdiParseChoice(options.c_str(), &choice)) {
        return false;
    }
    struct ftdi_context* context = ftdi_new();
    std::vector<FtdiFound> found;
    std::vector<void*> lists;
    const bool listed = context != nullptr && FtdiFind(context, choice, true, &found, &lists);
    const std::string head = "ftdi:" + options + (options.empty() ? "" : ",");
    const std::string port(1, static_cast<char>('A' + (choice.port > 0 ? choice.port - 1 : 0)));
    for (size_t i = 0; listed && i < found.size(); ++i) {
        const FtdiFound& one = found[i];
        size_t alike = 0;
        for (const FtdiFound& other : found) {
            alike += other.serial == one.serial ? 1 : 0;
        }
        const bool named = !one.serial.empty() && one.serial != "?" && alike == 1;
        const bool chosen = choice.serial.empty()
                                ? static_cast<int>(i) == (choice.index >= 0 ? choice.index : 0)
                                : named && one.serial == choice.serial;
        if (!all && !chosen) {
            continue;
        }
        const std::string value =
            all ? head + (named ? "serial=" + one.serial : "index=" + std::to_string(i))
                : "ftdi:" + options;
        units->push_back(AdapterUnit{value, named ? one.serial : "",
                                     "usb:" + PortPath(one.device) + ":" + port,
                                     SharedBus(one.device)});
    }
    if (!all && units->empty()) {
        // Not found now: its own run says so when it opens it.
        units->push_back(AdapterUnit{"ftdi:" + options, choice.serial, "ftdi:" + options, ""});
    }
    FtdiForget(&lists);
    if (context != nullptr) {
        ftdi_free(context);
    }
    return listed || !all;
}

// The table by name: a call appended to it cannot land in another's place.
AdapterDriver FtdiTable() {
    AdapterDriver driver = {};
    driver.name = "ftdi";
    driver.Open = Open;
    driver.Close = Close;
    driver.Write = Write;
    driver.SetBaudRate = SetBaudRate;
    driver.SetLatencyTimer = SetLatencyTimer;
    driver.GetLatencyTimer = GetLatencyTimer;
    driver.SetBitMode = SetBitMode;
    driver.GetBitMode = GetBitMode;
    driver.CheckOptions = CheckOptions;
    driver.Read = Read;
    driver.List = List;
    driver.Units = Units;
    driver.Chip = Chip;
    return driver;
}

} // namespace

const AdapterDriver kFtdiDriver = FtdiTable();
