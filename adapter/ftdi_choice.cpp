/*
 * Turns the option text of the libftdi1 driver into a choice, finds the USB devices that fit it
 * and picks one, or says on standard error why none can be used. FtdiParseChoice fills the choice,
 * FtdiFind collects the devices for its ids, and FtdiSelect narrows them by serial number, index
 * and interface. The devices found point into libftdi1's lists, so FtdiForget comes last, once no
 * device pointer is needed. The remaining functions word the result of a failed open and give the
 * FIFO sizes that go with a chip's release number.
 */
#include "adapter/ftdi_choice.h"

#include "adapter/adapter.h"
#include "platform/platform.h"
#include "platform/say.h"

#include <cstdlib>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>

namespace {

// The product ids libftdi1 looks for when given none: FT232/FT245 (6001), FT2232 (6010),
// FT4232 (6011), FT232H (6014), FT-X (6015).
const uint16_t kUsualProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
// Used when a product id is given without a vendor id.
const uint16_t FTDI_VENDOR = 0x0403;

// Returns false in every case, so that a parser can end with "|| Bad(...)" and report and fail in
// one expression.
bool Bad(const std::string& option, MessageId message) {
    Say(SAY_ERROR, message, PlatformShownName(option.c_str()));
    return false;
}

// Reads the id as hexadecimal with or without "0x": "6001" is 0x6001, not a decimal number. Four
// digits at most keep it within 16 bits. Zero is refused because a zero id in the choice means
// that none was given.
bool ParseId(const std::string& text, uint16_t* id) {
    const char* digits = text.c_str();
    if (text.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits += 2;
    }
    if (*digits == '\0' || std::strspn(digits, "0123456789abcdefABCDEF") != std::strlen(digits) ||
        std::strlen(digits) > 4) {
        return false;
    }
    *id = static_cast<uint16_t>(std::strtoul(digits, nullptr, 16));
    return *id != 0;
}

bool ParseIndex(const std::string& text, int* index) {
    // Four digits at most, so 0 to 9999: atoi cannot overflow, and a sign or a space is refused.
    if (text.empty() || text.size() > 4 || std::strspn(text.c_str(), "0123456789") != text.size()) {
        return false;
    }
    *index = std::atoi(text.c_str());
    return true;
}

bool TakeOption(const std::string& option, FtdiChoice* choice) {
    // Splits at the first "=", so a serial number may itself contain one.
    const size_t eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    if (option == "list") {
        choice->list = true;
        return true;
    }
    if (eq == std::string::npos) {
        return Bad(option, MSG_FTDI_UNKNOWN_OPTION);
    }
    if (name == "vid") {
        return ParseId(value, &choice->vendorId) || Bad(option, MSG_FTDI_BAD_VID);
    }
    if (name == "pid") {
        return ParseId(value, &choice->productId) || Bad(option, MSG_FTDI_BAD_PID);
    }
    if (name == "serial") {
        choice->serial = value;
        return !value.empty() || Bad(option, MSG_FTDI_BAD_SERIAL);
    }
    if (name == "index") {
        return ParseIndex(value, &choice->index) || Bad(option, MSG_FTDI_BAD_INDEX);
    }
    if (name == "interface") {
        // Clearing bit 0x20 makes an ASCII letter upper case: "b" (0x62) becomes "B" (0x42), which
        // gives port 2. Ports count from 1, as 0 stands for no interface asked for.
        const char letter = value.size() == 1 ? static_cast<char>(value[0] & 0xDF) : 0;
        choice->port = letter >= 'A' && letter <= 'D' ? letter - 'A' + 1 : 0;
        return choice->port != 0 || Bad(option, MSG_FTDI_BAD_INTERFACE);
    }
    return Bad(option, MSG_FTDI_UNKNOWN_OPTION);
}

// libftdi1 has to open the device to read these. When that fails, for want of permission for
// instance, both texts keep the "?" that FindIds gave them.
void ReadStrings(ftdi_context* context, FtdiFound* found) {
    char manufacturer[128], description[128], serial[128];
    if (ftdi_usb_get_strings(context, found->device, manufacturer, sizeof manufacturer, description,
                             sizeof description, serial, sizeof serial) == 0) {
        found->serial = serial;
        found->description = description;
    }
}

// Appends to found and lists without clearing them, so that several searches can add up to one
// result.
bool FindIds(ftdi_context* context, uint16_t vendorId, uint16_t productId,
             std::vector<FtdiFound>* found, std::vector<void*>* lists) {
    ftdi_device_list* list = nullptr;
    int count = ftdi_usb_find_all(context, &list, vendorId, productId);
    if (count < 0) {
        Say(SAY_ERROR, MSG_FTDI_CANNOT_LIST, ftdi_get_error_string(context));
        return false;
    }
    // Kept even when the search found nothing. The list holds the references that keep each
    // entry's device pointer valid.
    lists->push_back(list);
    for (ftdi_device_list* entry = list; entry != nullptr; entry = entry->next) {
        // Values for a device whose descriptors cannot be read: ids of 0, one port, unknown texts.
        // It still takes its place in the list, and so its index.
        FtdiFound one{entry->dev, 0, 0, 0, 1, "?", "?"};
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(entry->dev, &descriptor) == 0) {
            one.vendorId = descriptor.idVendor;
            one.productId = descriptor.idProduct;
            one.bcdDevice = descriptor.bcdDevice;
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(entry->dev, 0, &config) == 0) {
            // A chip with several ports shows one interface for each; FtdiSelect checks the port
            // asked for against this number.
            one.ports = config->bNumInterfaces;
            libusb_free_config_descriptor(config);
        }
        found->push_back(one);
    }
    return true;
}

void SayFound(const std::vector<FtdiFound>& found) {
    Say(SAY_ERROR, MSG_FTDI_FOUND);
    FtdiPrintList(found, SAY_ERROR, "  ");
}

} // namespace

bool FtdiParseChoice(const char* options, FtdiChoice* choice) {
    *choice = FtdiChoice();
    for (const std::string& option : AdapterOptionList(options)) {
        if (!TakeOption(option, choice)) {
            return false;
        }
    }
    return true;
}

// Pass strings as true when the choice has a serial number: without them every serial stays "?"
// and FtdiSelect finds no match. The lists must go to FtdiForget even after a failure, since
// earlier searches may have filled them.
bool FtdiFind(ftdi_context* context, const FtdiChoice& choice, bool strings,
              std::vector<FtdiFound>* found, std::vector<void*>* lists) {
    bool good = true;
    if (choice.vendorId == 0 && choice.productId == 0) {
        good = FindIds(context, 0, 0, found, lists); // libftdi1's own search of the usual ids
    } else if (choice.productId != 0) {
        good = FindIds(context, choice.vendorId != 0 ? choice.vendorId : FTDI_VENDOR,
                       choice.productId, found, lists);
    } else {
        // libftdi1 does not take a zero product id beside a vendor id as "any", so each usual
        // product is searched for in turn. The devices are therefore ordered by product first,
        // which is the order an index counts in. The first failed search stops the rest.
        for (uint16_t product : kUsualProducts) {
            good = good && FindIds(context, choice.vendorId, product, found, lists);
        }
    }
    for (FtdiFound& one : *found) {
        if (strings) {
            ReadStrings(context, &one);
        }
    }
    return good;
}

// Freeing a list drops its device references, so the device pointers in found must not be used
// afterwards.
void FtdiForget(std::vector<void*>* lists) {
    for (void* list : *lists) {
        ftdi_device_list* entries = static_cast<ftdi_device_list*>(list);
        ftdi_list_free(&entries);
    }
    lists->clear();
}

// The result points into found, which must outlive it and not be resized meanwhile. Null means
// that a message has been printed.
const FtdiFound* FtdiSelect(ftdi_context* context, const FtdiChoice& choice, int linkIndex,
                            std::vector<FtdiFound>& found) {
    std::vector<const FtdiFound*> matching;
    for (const FtdiFound& one : found) {
        if (choice.serial.empty() || one.serial == choice.serial) {
            matching.push_back(&one);
        }
    }
    // The index counts among the devices that match the serial number, not among all found. With
    // serials A, B, A, the options "serial=A,index=1" choose the third device.
    const int index = choice.index >= 0 ? choice.index : linkIndex;
    const FtdiFound* chosen = nullptr;
    // A serial number alone must fit exactly one device: linkIndex is left aside, and two with the
    // same serial are refused rather than the first being taken.
    if (!choice.serial.empty() && choice.index < 0) {
        if (matching.size() == 1) {
            chosen = matching[0];
        } else {
            Say(SAY_ERROR, matching.empty() ? MSG_FTDI_NO_SERIAL : MSG_FTDI_SERIAL_TWICE,
                choice.serial.c_str());
        }
    } else if (index >= 0 && static_cast<size_t>(index) < matching.size()) {
        chosen = matching[static_cast<size_t>(index)];
    } else if (found.empty()) {
        FtdiSayNoneFound();
    } else {
        Say(SAY_ERROR, MSG_FTDI_NO_INDEX, index, static_cast<unsigned>(matching.size()));
    }
    if (chosen == nullptr && !found.empty()) {
        // The search may have skipped the texts, so they are read now for the list that shows the
        // user what there is to choose from.
        for (FtdiFound& one : found) {
            if (one.serial == "?") {
                ReadStrings(context, &one);
            }
        }
        SayFound(found);
    }
    // Port 0, no interface asked for, always passes. Interface C is port 3, refused on a chip with
    // two ports; the message turns the number back into its letter.
    if (chosen != nullptr && choice.port > chosen->ports) {
        Say(SAY_ERROR, chosen->ports == 1 ? MSG_FTDI_NO_INTERFACE_ONE_PORT : MSG_FTDI_NO_INTERFACE,
            chosen->vendorId, chosen->productId, chosen->ports, 'A' + choice.port - 1);
        return nullptr;
    }
    return chosen;
}

void FtdiSayNoneFound() {
    Say(SAY_ERROR, MSG_FTDI_NONE_FOUND);
}

void FtdiPrintList(const std::vector<FtdiFound>& found, SaySeverity severity, const char* indent) {
    for (size_t i = 0; i < found.size(); ++i) {
        const FtdiFound& one = found[i];
        // What a device reports is shown as safely as a file name.
        const std::string serial = PlatformShownName(one.serial.c_str());
        const std::string description = PlatformShownName(one.description.c_str());
        // The number shown is the place in found, which is what index= selects when the same ids
        // are searched and no serial number narrows them.
        Say(severity, MSG_ADAPTER_LISTED, indent, static_cast<unsigned>(i), one.vendorId,
            one.productId, serial.c_str(), description.c_str());
    }
}

namespace {

// libftdi1 1.5's open codes: -3 setting the configuration failed, -4 libusb_open failed,
// -5 claiming the interface failed, -6 the reset failed, -7 the baud rate failed, -8 claiming
// failed after the kernel's driver refused to be detached (EPERM), -9 and -10 the product
// text or the serial number could not be read, -11 the kernel's driver could not be detached.
MessageId OpenAdvice(int code) {
    switch (code) {
    case -4: // on Linux nearly always the permissions of the device node
        return MSG_FTDI_OPEN_PERMISSION;
    case -5:
        return MSG_FTDI_OPEN_BUSY;
    case -8:
    case -11:
        return MSG_FTDI_OPEN_KERNEL_DRIVER;
    case -3:
        return MSG_FTDI_OPEN_CONFIGURATION;
    // These four come after the device was opened: a reset, a baud rate or a text that failed, so
    // the advice is about a device that does not respond and not about access to it.
    case -6:
    case -7:
    case -9:
    case -10:
        return MSG_FTDI_OPEN_NO_ANSWER;
    default:
        return MSG_FTDI_OPEN_FAILED;
    }
}

} // namespace

void FtdiExplainOpen(int code, const char* libftdiText) {
    Say(SAY_ERROR, OpenAdvice(code), libftdiText);
}

// The size for bytes on their way to the pins. A release that is not in the chip table gets the
// value meant for any chip, so the caller always has a size to work with.
uint32_t FtdiPinsFifo(uint16_t bcdDevice) {
    const FtdiChipFacts* chip = FtdiChipByRelease(bcdDevice);
    return chip != nullptr ? chip->toPinsFifo : FTDI_ANY_CHIP_PINS_FIFO;
}

// The same lookup for the other direction, the samples on their way back to USB.
uint32_t FtdiSamplesFifo(uint16_t bcdDevice) {
    const FtdiChipFacts* chip = FtdiChipByRelease(bcdDevice);
    // a piece too small costs time, one too large stalls the chip
    return chip != nullptr ? chip->toUsbFifo : FTDI_ANY_CHIP_SAMPLES_FIFO;
}
