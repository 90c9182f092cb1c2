// libftdi1 on Linux and macOS. "Device 0" is the first FTDI device found with the usual
// vendor and product ids, as the vendor driver numbers them.
#include "adapter/adapter.h"

#include <cstdio>
#include <ftdi.h>

namespace {

struct ftdi_context* gContext = nullptr;

// A batch of the link's queue goes to the chip in one bulk transfer, not in 4 KiB pieces.
const unsigned kWriteChunk = 65536;

void Explain(int code) {
    switch (code) {
    case -3:
        std::fprintf(stderr, "ftdi: no FTDI device found\n");
        break;
    case -5:
        std::fprintf(stderr, "ftdi: the device is held by another driver\n");
        break;
    case -8:
        std::fprintf(stderr, "ftdi: no permission for the USB device (install the udev rule)\n");
        break;
    default:
        std::fprintf(stderr, "ftdi: %s\n", ftdi_get_error_string(gContext));
        break;
    }
}

AdapterStatus Open(int index, AdapterHandle* handle) {
    *handle = nullptr;
    gContext = ftdi_new();
    if (gContext == nullptr) {
        return ADAPTER_OTHER_ERROR;
    }
    struct ftdi_device_list* list = nullptr;
    int found = ftdi_usb_find_all(gContext, &list, 0, 0);
    int code = -3;
    struct ftdi_device_list* entry = list;
    for (int i = 0; entry != nullptr && i < index; ++i) {
        entry = entry->next;
    }
    if (found > 0 && entry != nullptr) {
        code = ftdi_usb_open_dev(gContext, entry->dev);
    }
    ftdi_list_free(&list);
    if (code < 0) {
        Explain(code == -4 && found <= 0 ? -3 : code);
        ftdi_free(gContext);
        gContext = nullptr;
        return code == -3 ? ADAPTER_DEVICE_NOT_FOUND : ADAPTER_DEVICE_NOT_OPENED;
    }
    ftdi_write_data_set_chunksize(gContext, kWriteChunk);
    *handle = gContext;
    return ADAPTER_OK;
}

AdapterStatus Close(AdapterHandle h) {
    struct ftdi_context* ctx = static_cast<struct ftdi_context*>(h);
    int code = ftdi_usb_close(ctx);
    ftdi_free(ctx);
    gContext = nullptr;
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

AdapterStatus Write(AdapterHandle h, const void* bytes, uint32_t count, uint32_t* written) {
    int code = ftdi_write_data(static_cast<struct ftdi_context*>(h),
                               static_cast<const unsigned char*>(bytes), static_cast<int>(count));
    *written = code > 0 ? static_cast<uint32_t>(code) : 0;
    return code < 0 || static_cast<uint32_t>(code) != count ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

// libftdi multiplies the rate by 4 while bit-bang mode is on; the vendor driver does not.
// Computing the divisor with bit-bang off gives the chip the vendor's divisor in any order.
AdapterStatus SetBaudRate(AdapterHandle h, uint32_t baudRate) {
    struct ftdi_context* ctx = static_cast<struct ftdi_context*>(h);
    unsigned char bitbang = ctx->bitbang_enabled;
    ctx->bitbang_enabled = 0;
    int code = ftdi_set_baudrate(ctx, static_cast<int>(baudRate));
    ctx->bitbang_enabled = bitbang;
    return code < 0 ? ADAPTER_INVALID_PARAMETER : ADAPTER_OK;
}

AdapterStatus SetLatencyTimer(AdapterHandle h, uint8_t ms) {
    int code = ftdi_set_latency_timer(static_cast<struct ftdi_context*>(h), ms);
    return code < 0 ? ADAPTER_INVALID_PARAMETER : ADAPTER_OK;
}

AdapterStatus GetLatencyTimer(AdapterHandle h, uint8_t* ms) {
    unsigned char value = 0;
    int code = ftdi_get_latency_timer(static_cast<struct ftdi_context*>(h), &value);
    *ms = value;
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

AdapterStatus SetBitMode(AdapterHandle h, uint8_t mask, uint8_t mode) {
    // mode 1 is asynchronous bit-bang in both libraries' numbering
    int code = ftdi_set_bitmode(static_cast<struct ftdi_context*>(h), mask, mode);
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

AdapterStatus GetBitMode(AdapterHandle h, uint8_t* pins) {
    unsigned char value = 0;
    int code = ftdi_read_pins(static_cast<struct ftdi_context*>(h), &value);
    *pins = value;
    return code < 0 ? ADAPTER_IO_ERROR : ADAPTER_OK;
}

// No option means anything to this driver yet.
bool CheckOptions(const char* options) {
    return AdapterRefuseOptions("ftdi", options);
}

} // namespace

const AdapterDriver kFtdiDriver = {
    "ftdi",          Open,       Close,      Write,       SetBaudRate, SetLatencyTimer,
    GetLatencyTimer, SetBitMode, GetBitMode, CheckOptions};
