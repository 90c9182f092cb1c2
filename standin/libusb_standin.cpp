// A stand-in libusb-1.0.so.0 for tests: the calls the unmodified libftdi1 makes, answered by
// emulated FTDI chips (ftdi_chip.h) instead of the USB bus. A test loads it through
// LD_LIBRARY_PATH; it has no install rule and must never take the place of the real library.
#include "standin/ftdi_chip.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

// Answers libusb calls from the emulated chips that ChipDevices() builds. Each libusb_device holds
// an index into that vector or into the hub list, and a handle points to its device, so a call
// goes from handle to device to ChipDevice and then to the Chip functions. Bulk transfers,
// synchronous or asynchronous, pass through one helper that turns an endpoint into a port.
// Submitted transfers run at once and wait in a shared queue until an event-handling call delivers
// their callbacks. Devices, hubs and that queue are globals shared by all contexts, and no lock
// guards them here.
#define STANDIN_EXPORT __attribute__((visibility("default")))

// Carries no state: the device, hub and transfer lists are global, so calls behave alike whichever
// context, or none, is passed in.
struct libusb_context {
    int unused;
};

struct libusb_device {
    size_t index; // in ChipDevices(), or in the hubs
    // Raised by listing, opening and ref calls and lowered by their counterparts. Nothing is freed
    // when it reaches zero, because the object lives in a global deque.
    int references;
    bool hub = false;
};

struct libusb_device_handle {
    libusb_device* device;
    bool autoDetach;
    // What this handle holds, as opposed to ChipPort::claimed, which belongs to the device.
    // Comparing the two tells a repeated claim from a claim made through another handle.
    bool claimed[2];
};

namespace {

std::deque<libusb_device> gUsbDevices; // stable addresses, one per emulated device
// Transfers that have run but whose callbacks are still due, in the order they were submitted.
std::deque<libusb_transfer*> gCompleted;

// Brings the list up to the number of chips on demand, so that entry i always stands for
// ChipDevices()[i]. Appending to a deque leaves existing elements where they are, which keeps
// pointers already given to the caller valid.
std::deque<libusb_device>& UsbDevices() {
    std::vector<ChipDevice>& chips = ChipDevices();
    while (gUsbDevices.size() < chips.size()) {
        gUsbDevices.push_back(libusb_device{gUsbDevices.size(), 0, false});
    }
    return gUsbDevices;
}

// The hubs above the devices: not in the device list (libftdi1 looks for FTDI ids only), but
// their parents, for a program that asks where a device is plugged in. A root hub's path is
// its bus number alone.
struct Hub {
    std::string path;
    char kind; // 'm' multi-TT, 's' single-TT, 'f' full speed, 'r' a root hub
};
// Runs parallel to gHubDevices: the entry at a given position in one describes the entry at the
// same position in the other, so both must grow together.
std::deque<Hub> gHubs;
std::deque<libusb_device> gHubDevices;

// Gives the plug position as bus, dash, then ports joined by dots. A chip without a configured
// place gets bus 1 and its index plus one: the chip at index 0 is at "1-1", the next at "1-2".
std::string DevicePath(libusb_device* device) {
    if (device->hub) {
        return gHubs[device->index].path;
    }
    const ChipDevice& chip = ChipDevices()[device->index];
    return chip.at.empty() ? "1-" + std::to_string(device->index + 1) : chip.at;
}

// Finds the hub at a path or creates it, so that two devices behind the same hub get the same
// parent pointer. The kind counts only at creation: a later request for a known path returns the
// hub with the kind it already has.
libusb_device* HubAt(const std::string& path, char kind) {
    for (size_t i = 0; i < gHubs.size(); ++i) {
        if (gHubs[i].path == path) {
            return &gHubDevices[i];
        }
    }
    gHubs.push_back(Hub{path, kind});
    // gHubs has already grown by one, so its size minus one is the index of the new entry. The
    // reference count starts at 1 for the global list itself.
    gHubDevices.push_back(libusb_device{gHubs.size() - 1, 1, true});
    return &gHubDevices.back();
}

// Valid only for a device that is not a hub, since a hub's index refers to gHubs.
ChipDevice& Chip(libusb_device* device) {
    return ChipDevices()[device->index];
}

ChipDevice& Chip(libusb_device_handle* handle) {
    return Chip(handle->device);
}

// Endpoints: 0x02, 0x04 out to ports A, B; 0x81, 0x83 in from them.
int EndpointPort(unsigned char endpoint) {
    // Bit 7 is the direction and the low four bits are the endpoint number. Thus 0x83 gives (3 -
    // 1) / 2 = 1 and 0x04 gives (4 - 2) / 2 = 1, both port B, while 0x00 gives -1, which Transfer
    // rejects.
    return (endpoint & 0x80) ? ((endpoint & 0x0F) - 1) / 2 : ((endpoint & 0x0F) - 2) / 2;
}

// The configuration descriptor and everything it points to, in one allocation.
struct ConfigBlock {
    // Must stay the first member: the caller gets only a pointer to it, and freeing that pointer
    // has to free the whole block.
    libusb_config_descriptor config;
    libusb_interface interfaces[2];
    libusb_interface_descriptor settings[2];
    libusb_endpoint_descriptor endpoints[2][2];
};

// The common path of synchronous and asynchronous bulk transfers. It returns 0 or a negative
// libusb error and leaves the byte count in done.
int Transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
             int* done, unsigned int timeout) {
    ChipDevice& chip = Chip(handle);
    int port = EndpointPort(endpoint);
    // On a chip with one port, the endpoints 0x83 and 0x04 decode to port 1 and are turned away
    // here, before the chip's port array is touched.
    if (port < 0 || port >= chip.model->ports) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (endpoint & 0x80) {
        return ChipBulkIn(chip, port, data, length, done, timeout);
    }
    return ChipBulkOut(chip, port, data, length, done, timeout);
}

// What a call on one interface of the device gets first: 0 while both are there.
int Reachable(const ChipDevice& chip, int interface) {
    // Checked before the range, so an unplugged device reports its absence whatever interface
    // number was asked for.
    if (chip.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    return interface < 0 || interface >= chip.model->ports ? LIBUSB_ERROR_NOT_FOUND : 0;
}

} // namespace

extern "C" {

STANDIN_EXPORT int LIBUSB_CALL libusb_init(libusb_context** context) {
    // Called for its side effect: the first call builds the devices from the environment. The
    // result is not needed here.
    ChipDevices();
    if (context != nullptr) {
        *context = new libusb_context();
    }
    return 0;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_exit(libusb_context* context) {
    delete context;
}

STANDIN_EXPORT ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::deque<libusb_device>& devices = UsbDevices();
    // One entry more than there are devices, zeroed by calloc, so the array ends in a null pointer
    // even when every device is listed.
    libusb_device** entries =
        static_cast<libusb_device**>(std::calloc(devices.size() + 1, sizeof(libusb_device*)));
    if (entries == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    ssize_t count = 0;
    for (libusb_device& device : devices) {
        const ChipDevice& chip = Chip(&device);
        // Devices left out make list positions differ from chip indices: with the second of three
        // absent, the entries hold indices 0 and 2 and the count is 2. Each listed device takes a
        // reference for the list.
        if (!chip.absent && !chip.gone) {
            ++device.references;
            entries[count++] = &device;
        }
    }
    *list = entries;
    return count;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref) {
    if (list == nullptr) {
        return;
    }
    // Stops at the null entry that ends the list. With unref zero the loop is skipped and the
    // references taken by the listing stay with the caller.
    for (libusb_device** entry = list; unref && *entry != nullptr; ++entry) {
        --(*entry)->references;
    }
    std::free(list);
}

STANDIN_EXPORT libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device) {
    ++device->references;
    return device;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_unref_device(libusb_device* device) {
    --device->references;
}

STANDIN_EXPORT uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* device) {
    // atoi stops at the first character that is not a digit, so "2-1.4" gives bus 2, and a root
    // hub's bare "2" gives the same.
    return static_cast<uint8_t>(std::atoi(DevicePath(device).c_str()));
}

// Reads the port numbers out of the path, from the root port downwards. For "1-2.3" it stores 2
// and 3 and returns 2; a root hub's path has no dash, so it returns 0 and writes nothing.
STANDIN_EXPORT int LIBUSB_CALL libusb_get_port_numbers(libusb_device* device, uint8_t* ports,
                                                       int length) {
    const std::string path = DevicePath(device);
    const size_t dash = path.find('-');
    int count = 0;
    for (size_t at = dash; at != std::string::npos; at = path.find('.', at + 1)) {
        if (count == length) {
            // Reached only when another port remains and the array is full; a path that exactly
            // fills the array succeeds.
            return LIBUSB_ERROR_OVERFLOW;
        }
        ports[count++] = static_cast<uint8_t>(std::atoi(path.c_str() + at + 1));
    }
    return count;
}

// Cuts the last port off the path and looks up the hub there: "1-2.3" leads to "1-2", which leads
// to "1", whose own parent is null. The hubs come into being through these calls, and no reference
// is added for the caller.
STANDIN_EXPORT libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device* device) {
    const std::string path = DevicePath(device);
    const size_t cut = path.find_last_of("-.");
    if (cut == std::string::npos) {
        return nullptr; // a root hub
    }
    // The configured hub kind describes only the hub directly above a chip; hubs further up are
    // taken as multi-TT.
    const char kind = device->hub ? 'm' : ChipDevices()[device->index].hubKind;
    // A dash at the cut means that only the bus number remains, so the parent is a root hub
    // whatever kind was chosen above.
    return HubAt(path.substr(0, cut), path[cut] == '-' ? 'r' : kind);
}

STANDIN_EXPORT int LIBUSB_CALL libusb_get_device_speed(libusb_device* device) {
    if (device->hub) {
        return gHubs[device->index].kind == 'f' ? LIBUSB_SPEED_FULL : LIBUSB_SPEED_HIGH;
    }
    return ChipDevices()[device->index].model->highSpeed ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

STANDIN_EXPORT uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device) {
    return Chip(device).address;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device,
                                                            libusb_device_descriptor* desc) {
    std::memset(desc, 0, sizeof *desc);
    if (device->hub) {
        // A hub's device protocol: 0 full speed, 1 high speed with a single transaction
        // translator, 2 with one per port.
        const char kind = gHubs[device->index].kind;
        desc->bLength = LIBUSB_DT_DEVICE_SIZE;
        desc->bDescriptorType = LIBUSB_DT_DEVICE;
        // Binary-coded decimal: 0x0110 is USB 1.1 and 0x0200 is USB 2.0.
        desc->bcdUSB = kind == 'f' ? 0x0110 : 0x0200;
        desc->bDeviceClass = LIBUSB_CLASS_HUB;
        // A root hub, kind 'r', falls through to 2 along with the multi-TT hubs.
        desc->bDeviceProtocol = kind == 'f' ? 0 : kind == 's' ? 1 : 2;
        desc->idVendor = 0x1D6B;
        desc->bNumConfigurations = 1;
        return 0;
    }
    const ChipDevice& chip = Chip(device);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = chip.vendorId;
    desc->idProduct = chip.productId;
    desc->bcdDevice = chip.model->chip.bcdDevice;
    // These string indices must agree with the order of the texts in
    // libusb_get_string_descriptor_ascii.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    // Index 0 is USB's way of saying that there is no such string, so a chip without a serial
    // number does not promise one.
    desc->iSerialNumber = chip.serial.empty() ? 0 : 3;
    desc->bNumConfigurations = 1;
    return 0;
}

// Builds the descriptor tree inside one zeroed block, so every pointer in it refers to the same
// allocation and any field not set below reads as zero or null. The caller releases it with
// libusb_free_config_descriptor.
STANDIN_EXPORT int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                                            libusb_config_descriptor** config) {
    if (index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    const ChipDevice& chip = Chip(device);
    ConfigBlock* block = static_cast<ConfigBlock*>(std::calloc(1, sizeof(ConfigBlock)));
    if (block == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = static_cast<uint8_t>(chip.model->ports);
    block->config.bConfigurationValue = 1;
    block->config.MaxPower = 45;
    block->config.interface = block->interfaces;
    // The block has room for two interfaces, so a chip model may not have more than two ports.
    for (int i = 0; i < chip.model->ports; ++i) {
        libusb_interface_descriptor& setting = block->settings[i];
        setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting.bDescriptorType = LIBUSB_DT_INTERFACE;
        setting.bInterfaceNumber = static_cast<uint8_t>(i);
        setting.bNumEndpoints = 2;
        setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        setting.endpoint = block->endpoints[i];
        // The IN endpoint comes first, then OUT: 0x81 and 0x02 for interface 0, 0x83 and 0x04 for
        // interface 1. EndpointPort undoes this numbering, so the two must change together.
        const uint8_t addresses[2] = {static_cast<uint8_t>(0x81 + 2 * i),
                                      static_cast<uint8_t>(0x02 + 2 * i)};
        for (int e = 0; e < 2; ++e) {
            libusb_endpoint_descriptor& endpoint = block->endpoints[i][e];
            endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
            endpoint.bEndpointAddress = addresses[e];
            endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            endpoint.wMaxPacketSize = chip.model->chip.packetSize;
        }
        block->interfaces[i].altsetting = &setting;
        block->interfaces[i].num_altsetting = 1;
    }
    *config = &block->config;
    return 0;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config) {
    std::free(config); // the first member of its ConfigBlock
}

STANDIN_EXPORT int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    ChipDevice& chip = Chip(device);
    if (chip.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (chip.denied) {
        ChipLog(chip, "open denied");
        // Set after the record line is written, so that file output cannot overwrite the value the
        // caller may look at.
        errno = EACCES;
        return LIBUSB_ERROR_ACCESS;
    }
    ChipLog(chip, "open");
    *handle = new libusb_device_handle{device, false, {false, false}};
    // The handle keeps its own reference, given back in libusb_close, so the caller may free the
    // device list while the device is open.
    ++device->references;
    return 0;
}

// Gives back an interface this handle holds, and binds the serial driver again if the claim had
// detached it. On an unplugged device the bookkeeping still runs to its end, and only the result
// reports the loss.
STANDIN_EXPORT int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle,
                                                        int interface) {
    ChipDevice& chip = Chip(handle);
    if (interface < 0 || interface >= chip.model->ports || !handle->claimed[interface]) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    handle->claimed[interface] = false;
    ChipRelease(chip, interface);
    ChipPort& port = chip.port[interface];
    ChipLog(chip, "release %c", 'A' + interface);
    // Set only by a claim that detached the driver automatically. After an explicit detach the
    // flag stays false, and the driver returns only through libusb_attach_kernel_driver.
    if (port.reattach) {
        port.reattach = false;
        port.kernelDriver = true;
        ChipLog(chip, "reattach %c", 'A' + interface);
    }
    return chip.gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) {
        return;
    }
    // Interfaces still claimed go through the normal release, so the target gets to save its state
    // and an automatically detached driver is bound again. This has to come before the handle is
    // deleted.
    for (int i = 0; i < 2; ++i) {
        if (handle->claimed[i]) {
            libusb_release_interface(handle, i);
        }
    }
    ChipLog(Chip(handle), "close");
    --handle->device->references;
    delete handle;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* handle, int* config) {
    if (Chip(handle).gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *config = 1;
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* handle, int config) {
    ChipLog(Chip(handle), "configuration %d", config);
    // The configuration descriptor offers value 1 alone, so any other value is not found.
    return config == 1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* handle,
                                                           int interface) {
    ChipDevice& chip = Chip(handle);
    const int reachable = Reachable(chip, interface);
    return reachable != 0 ? reachable : chip.port[interface].kernelDriver ? 1 : 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* handle,
                                                           int interface) {
    ChipDevice& chip = Chip(handle);
    if (const int reachable = Reachable(chip, interface); reachable != 0) {
        return reachable;
    }
    if (!chip.port[interface].kernelDriver) {
        errno = ENODATA; // what the kernel says when no driver is bound
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (chip.detachDenied) {
        ChipLog(chip, "detach %c denied", 'A' + interface);
        errno = EPERM;
        return LIBUSB_ERROR_ACCESS;
    }
    // Leaves reattach alone, so releasing the interface later does not bind the driver again by
    // itself.
    chip.port[interface].kernelDriver = false;
    ChipLog(chip, "detach %c", 'A' + interface);
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* handle,
                                                           int interface) {
    ChipDevice& chip = Chip(handle);
    if (const int reachable = Reachable(chip, interface); reachable != 0) {
        return reachable;
    }
    ChipPort& port = chip.port[interface];
    if (port.kernelDriver || port.claimed) {
        return LIBUSB_ERROR_BUSY; // bound already, or a program holds the interface
    }
    port.kernelDriver = true;
    ChipLog(chip, "reattach %c", 'A' + interface);
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle,
                                                                    int enable) {
    // Only stores the wish; the driver is detached when an interface is claimed and bound again
    // when it is released.
    handle->autoDetach = enable != 0;
    return 0;
}

// Takes an interface for this handle, after checking for other holders and then for the serial
// driver. A repeated claim by the same handle returns 0 without starting the target a second time.
STANDIN_EXPORT int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface) {
    ChipDevice& chip = Chip(handle);
    if (const int reachable = Reachable(chip, interface); reachable != 0) {
        return reachable;
    }
    ChipPort& port = chip.port[interface];
    const char letter = static_cast<char>('A' + interface);
    // The second condition catches another handle in this process: the port is claimed, but not
    // through this handle.
    if (chip.busy || (port.claimed && !handle->claimed[interface])) {
        ChipLog(chip, "claim %c busy: another program holds it", letter);
        return LIBUSB_ERROR_BUSY;
    }
    if (port.kernelDriver) {
        if (!handle->autoDetach) {
            ChipLog(chip, "claim %c busy: the serial driver holds it", letter);
            return LIBUSB_ERROR_BUSY;
        }
        port.kernelDriver = false;
        // Remembered on the port so that libusb_release_interface knows it has to bind the driver
        // again.
        port.reattach = true;
        ChipLog(chip, "detach %c", letter);
    }
    if (!handle->claimed[interface]) {
        handle->claimed[interface] = true;
        ChipClaim(chip, interface);
        ChipLog(chip, "claim %c", letter);
    }
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle,
                                                                  uint8_t index,
                                                                  unsigned char* data, int length) {
    ChipDevice& chip = Chip(handle);
    if (chip.gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const std::string texts[] = {"", "FTDI", chip.description, chip.serial};
    if (index == 0 || index > 3 || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const std::string& text = texts[index];
    // Leaves room for the terminating zero, which the returned count does not include: with length
    // 4, "FTDI" is cut to "FTD" and the result is 3. The check above guarantees a length of at
    // least 1, so the count cannot become negative.
    int count = std::min<int>(static_cast<int>(text.size()), length - 1);
    std::memcpy(data, text.data(), static_cast<size_t>(count));
    data[count] = 0;
    return count;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle,
                                                       uint8_t requestType, uint8_t request,
                                                       uint16_t value, uint16_t index,
                                                       unsigned char* data, uint16_t length,
                                                       unsigned int) {
    return ChipControl(Chip(handle), requestType, request, value, index, data, length);
}

STANDIN_EXPORT int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle,
                                                    unsigned char endpoint, unsigned char* data,
                                                    int length, int* actual, unsigned int timeout) {
    // Handed back even when the transfer fails, so that a caller can see how much went through
    // before a timeout.
    int done = 0;
    int result = Transfer(handle, endpoint, data, length, &done, timeout);
    if (actual != nullptr) {
        *actual = done;
    }
    return result;
}

// Asynchronous transfers run to their end when submitted; their callbacks come from the next
// event handling, as libusb's do.
STANDIN_EXPORT libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    // The packet descriptors follow the structure directly in memory, so they belong to the same
    // allocation. The zeroing also leaves the callback null and the flags clear until the caller
    // fills them in.
    size_t size = sizeof(libusb_transfer) +
                  static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    libusb_transfer* transfer = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (transfer != nullptr) {
        transfer->num_iso_packets = isoPackets;
    }
    return transfer;
}

STANDIN_EXPORT void LIBUSB_CALL libusb_free_transfer(libusb_transfer* transfer) {
    // With this flag the transfer owns its buffer, which must then come from malloc or its
    // relatives, since it goes to free.
    if (transfer != nullptr && (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)) {
        std::free(transfer->buffer);
    }
    std::free(transfer);
}

// Runs the whole transfer before returning, so a paced transfer can hold up the caller here. Once
// it has run, the return value is 0 even if it failed: the outcome is in status and reaches the
// caller through the callback. The early errors queue nothing, so no callback follows them.
STANDIN_EXPORT int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* transfer) {
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    if (Chip(transfer->dev_handle).gone) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    int done = 0;
    int result = Transfer(transfer->dev_handle, transfer->endpoint, transfer->buffer,
                          transfer->length, &done, transfer->timeout);
    transfer->actual_length = done;
    transfer->status = result == 0                        ? LIBUSB_TRANSFER_COMPLETED
                       : result == LIBUSB_ERROR_TIMEOUT   ? LIBUSB_TRANSFER_TIMED_OUT
                       : result == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE
                                                          : LIBUSB_TRANSFER_ERROR;
    gCompleted.push_back(transfer);
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_FOUND; // every submitted transfer has already run
}

STANDIN_EXPORT int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*, timeval*,
                                                                      int* completed) {
    std::deque<libusb_transfer*> ready;
    // Takes the whole queue first. A callback may submit its transfer again, which appends to
    // gCompleted; working on a separate list keeps the loop's iterators valid and leaves the new
    // entry for the next call, so a transfer that keeps resubmitting itself cannot hold the loop
    // forever.
    ready.swap(gCompleted);
    for (libusb_transfer* transfer : ready) {
        if (transfer->callback != nullptr) {
            transfer->callback(transfer);
        }
        // Comes after the callback, which still needs the transfer's contents.
        if (transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER) {
            libusb_free_transfer(transfer);
        }
    }
    (void)completed;
    return 0;
}

STANDIN_EXPORT int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* context, timeval* tv) {
    return libusb_handle_events_timeout_completed(context, tv, nullptr);
}

} // extern "C"
