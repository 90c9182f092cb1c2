// Generated once from the message texts; each line holds the CP932 bytes and the UTF-8 bytes
// of one text. Non-ASCII bytes are octal escapes. Their English texts follow the table.
#include "platform/messages.h"

#include "platform/platform.h"

namespace {

// An English text is its own code page 932 text: ASCII is the same in both.
constexpr MessageEntry English(const char* text) {
    // Stores the one pointer in both encodings' fields, so whichever field MessageText picks gives
    // the same bytes. This holds only for plain ASCII: a text with any other character needs its
    // two encodings written out as a pair, and a row in kEnglish besides. A text wrapped here
    // needs no kEnglish row, because MessageText falls back to this table when the English lookup
    // finds nothing.
    return MessageEntry{text, text};
}

} // namespace

// MessageText indexes this table by MessageId, so the entries must stand in the order of the enum.
// The names in the comments are not checked by the compiler: an entry put in the wrong place
// shifts the texts after it without an error. Too many entries do not compile, but too few leave
// null pointers at the end. In each pair the CP932 bytes come first and the UTF-8 bytes second. An
// octal escape ends after three digits, so in "\201B" the B is a byte of its own, and adjacent
// literals join, so "%" followed by "u\214" still forms %u.
const MessageEntry kMessages[MSG_COUNT] = {
    /* MSG_OPEN_ERROR */ {"open error\n", "open error\n"},
    /* MSG_SET_BAUD_RATE_ERROR */ {"FT_SetBaudRate error\n", "FT_SetBaudRate error\n"},
    /* MSG_SET_BIT_MODE_ERROR */ {"FT_SetBitMode error\n", "FT_SetBitMode error\n"},
    /* MSG_COUNTERS */ {"gdwTck=%u, gdwTdo=%u\n", "gdwTck=%u, gdwTdo=%u\n"},
    /* MSG_USAGE_1 */ {"usage : quillon <infile>", "usage : quillon <infile>"},
    /* MSG_USAGE_2 */ {"                  |", "                  |"},
    /* MSG_USAGE_3 */
    {"                  +--- \225\317\212\267\214\263MOT\314\247\262\331",
     "                  +--- "
     "\345\244\211\346\217\233\345\205\203MOT\357\276\214\357\275\247\357\275\262\357\276\231"},
    /* MSG_UNDEFINED_OPTION */
    {"\222\350\213`"
     "\202\263\202\352\202\304\202\242\202\310\202\242\265\314\337\274\256\335\202\252\220\335\222"
     "\350\202\263\202\352\202\304\202\334\202\267\201B\n",
     "\345\256\232\347\276\251\343\201\225\343\202\214\343\201\246\343\201\204\343\201\252\343\201"
     "\204\357\275\265\357\276\214\357\276\237\357\275\274\357\275\256\357\276\235\343\201\214\350"
     "\250\255\345\256\232\343\201\225\343\202\214\343\201\246\343\201\276\343\201\231\343\200\202"
     "\n"},
    /* MSG_INPUT_TWICE */
    {"\223\374\227\315\314\247\262\331\202\252\221\275\217d\216w\222\350\202\263\202\352\202\304"
     "\202\334\202\267\201B\n",
     "\345\205\245\345\212\233\357\276\214\357\275\247\357\275\262\357\276\231\343\201\214\345\244"
     "\232\351\207\215\346\214\207\345\256\232\343\201\225\343\202\214\343\201\246\343\201\276\343"
     "\201\231\343\200\202\n"},
    /* MSG_NO_INPUT */
    {"\223\374\227\315\314\247\262\331\202\314\216w\222\350\202\252\202\240\202\350\202\334\202\271"
     "\202\361\201B\n",
     "\345\205\245\345\212\233\357\276\214\357\275\247\357\275\262\357\276\231\343\201\256\346\214"
     "\207\345\256\232\343\201\214\343\201\202\343\202\212\343\201\276\343\201\233\343\202\223\343"
     "\200\202\n"},
    /* MSG_CANNOT_OPEN */
    {"\223\374\227\315\314\247\262\331[%s]"
     "\202\252\265\260\314\337\335\202\305\202\253\202\334\202\271\202\361\201B\n",
     "\345\205\245\345\212\233\357\276\214\357\275\247\357\275\262\357\276\231[%s]"
     "\343\201\214\357\275\265\357\275\260\357\276\214\357\276\237\357\276\235\343\201\247\343\201"
     "\215\343\201\276\343\201\233\343\202\223\343\200\202\n"},
    /* MSG_UNDEFINED_ADAPTER */
    {"\222\350\213`\202\263\202\352\202\304\202\242\202\310\202\242\261\300\336\314\337\300[%s]"
     "\202\252\216w\222\350\202\263\202\352\202\304\202\334\202\267\201B\n",
     "\345\256\232\347\276\251\343\201\225\343\202\214\343\201\246\343\201\204\343\201\252\343\201"
     "\204\357\275\261\357\276\200\357\276\236\357\276\214\357\276\237\357\276\200[%s]"
     "\343\201\214\346\214\207\345\256\232\343\201\225\343\202\214\343\201\246\343\201\276\343\201"
     "\231\343\200\202\n"},
    /* MSG_CHECKSUM */
    {"\301\252\257\270\273\321\202\311\210\331\217\355\202\252\202\240\202\350\202\334\202\267\201B"
     "\n",
     "\357\276\201\357\275\252\357\275\257\357\275\270\357\275\273\357\276\221\343\201\253\347\225"
     "\260\345\270\270\343\201\214\343\201\202\343\202\212\343\201\276\343\201\231\343\200\202\n"},
    /* MSG_INITIALIZE_OK */ {"initialize OK\n", "initialize OK\n"},
    /* MSG_GET_DEVICE */ {"Get Device\n", "Get Device\n"},
    /* MSG_ERASE_START */ {"Erase Start\n", "Erase Start\n"},
    /* MSG_ERASE_CHECK_HIGH */ {"Erase Check High address\n", "Erase Check High address\n"},
    /* MSG_ERASE_CHECK_LOW */ {"Erase Check low address\n", "Erase Check low address\n"},
    /* MSG_STATUS */ {"status = %d, index = %d\n", "status = %d, index = %d\n"},
    /* MSG_NOT_SREC */
    {"\216w\222\350\202\263\202\352\202\275\314\247\262\331\202\315\323\304\333\260\327S\314\253"
     "\260\317\257\304\202\305\202\240\202\350\202\334\202\271\202\361\201B\n",
     "\346\214\207\345\256\232\343\201\225\343\202\214\343\201\237\357\276\214\357\275\247\357\275"
     "\262\357\276\231\343\201\257\357\276\223\357\276\204\357\276\233\357\275\260\357\276\227S\357"
     "\276\214\357\275\253\357\275\260\357\276\217\357\275\257\357\276\204\343\201\247\343\201\202"
     "\343\202\212\343\201\276\343\201\233\343\202\223\343\200\202\n"},
    /* MSG_NO_MEMORY */
    {"\215\354\213\306\227p\202\314\322\323\330\202\252\212m\225\333\202\305\202\253\202\334\202"
     "\271\202\361\201B\n",
     "\344\275\234\346\245\255\347\224\250\343\201\256\357\276\222\357\276\223\357\276\230\343\201"
     "\214\347\242\272\344\277\235\343\201\247\343\201\215\343\201\276\343\201\233\343\202\223\343"
     "\200\202\n"},
    /* MSG_WRITE */ {"write ", "write "},
    /* MSG_DOT */ {".", "."},
    /* MSG_DONE */ {" done.", " done."},
    /* MSG_WRITE_FAILED */
    {" \314\327\257\274\255\245\322\323\330\202\314\217\221\215\236\202\335\202\311\216\270\224s"
     "\202\265\202\334\202\265\202\275\201B",
     " \357\276\214\357\276\227\357\275\257\357\275\274\357\275\255\357\275\245\357\276\222\357\276"
     "\223\357\276\230\343\201\256\346\233\270\350\276\274\343\201\277\343\201\253\345\244\261\346"
     "\225\227\343\201\227\343\201\276\343\201\227\343\201\237\343\200\202"},
    /* MSG_NEWLINE */ {"\n", "\n"},
    /* MSG_ABOVE_RANGE */
    {"\314\247\262\331\202\314\261\304\336\332\275\202\252\217\221\215\236\202\335\224\315\210\315("
     "0xFFFF)\202\360\222\264\202\246\202\304\202\242\202\334\202\267\201B\n",
     "\357\276\214\357\275\247\357\275\262\357\276\231\343\201\256\357\275\261\357\276\204\357\276"
     "\236\357\276\232\357\275\275\343\201\214\346\233\270\350\276\274\343\201\277\347\257\204\345"
     "\233\262(0xFFFF)"
     "\343\202\222\350\266\205\343\201\210\343\201\246\343\201\204\343\201\276\343\201\231\343\200"
     "\202\n"},
    /* MSG_BELOW_RANGE */
    {"\314\247\262\331\202\314\261\304\336\332\275\202\252\217\221\215\236\202\335\224\315\210\315("
     "0x1000)\202\360\211\272\211\361\202\301\202\304\202\242\202\334\202\267\201B\n",
     "\357\276\214\357\275\247\357\275\262\357\276\231\343\201\256\357\275\261\357\276\204\357\276"
     "\236\357\276\232\357\275\275\343\201\214\346\233\270\350\276\274\343\201\277\347\257\204\345"
     "\233\262(0x1000)"
     "\343\202\222\344\270\213\345\233\236\343\201\243\343\201\246\343\201\204\343\201\276\343\201"
     "\231\343\200\202\n"},
    /* MSG_INPUT_NOT_REGULAR */
    {"\222\312\217\355\202\314\314\247\262\331\202\305\202\315\202\240\202\350\202\334\202\271\202"
     "\361\201B\n",
     "\351\200\232\345\270\270\343\201\256\357\276\214\357\275\247\357\275\262\357\276\231\343\201"
     "\247\343\201\257\343\201\202\343\202\212\343\201\276\343\201\233\343\202\223\343\200\202\n"},
    /* MSG_INPUT_TOO_LARGE */
    {"\314\247\262\331\202\252\221\345\202\253\202\267\202\254\202\334\202\267(\217\343\214\300"
     "16MiB)\201B\n",
     "\357\276\214\357\275\247\357\275\262\357\276\231\343\201\214\345\244\247\343\201\215\343\201"
     "\231\343\201\216\343\201\276\343\201\231(\344\270\212\351\231\220"
     "16MiB)\343\200\202\n"},
    /* MSG_INPUT_READ_ERROR */
    {"\314\247\262\331\202\314\223\307\215\236\202\335\202\311\216\270\224s\202\265\202\334\202\265"
     "\202\275\201B\n",
     "\357\276\214\357\275\247\357\275\262\357\276\231\343\201\256\350\252\255\350\276\274\343\201"
     "\277\343\201\253\345\244\261\346\225\227\343\201\227\343\201\276\343\201\227\343\201\237\343"
     "\200\202\n"},
    /* MSG_SKIPPED_RECORDS */
    {"\223\307\202\335\224\362\202\316\202\265\202\275\332\272\260\304\336\202\252%"
     "u\214\217\202\240\202\350\202\334\202\267(\215\305\217\211\202\315%u\215s\226\332)\201B\n",
     "\350\252\255\343\201\277\351\243\233\343\201\260\343\201\227\343\201\237\357\276\232\357\275"
     "\272\357\275\260\357\276\204\357\276\236\343\201\214%"
     "u\344\273\266\343\201\202\343\202\212\343\201\276\343\201\231("
     "\346\234\200\345\210\235\343\201\257%u\350\241\214\347\233\256)\343\200\202\n"},
    /* MSG_TESTER_USAGE_1 */ {"usage: %s [-on] [-bn] [-tn]\n", "usage: %s [-on] [-bn] [-tn]\n"},
    /* MSG_TESTER_USAGE_2 */
    {"            |     |     +--- Latency Timer value (2-255)\n",
     "            |     |     +--- Latency Timer value (2-255)\n"},
    /* MSG_TESTER_USAGE_3 */
    {"            |     +--------- Baudrate (300-9216000)\n",
     "            |     +--------- Baudrate (300-9216000)\n"},
    /* MSG_TESTER_USAGE_4 */
    {"            +--------------- operation (0:write, 1:read)\n",
     "            +--------------- operation (0:write, 1:read)\n"},
    /* MSG_PAST_TIME */ {"past time = %d\n", "past time = %d\n"},

    /* MSG_OUTPUT_LOST */
    English("quillon: the output could not be written; the run went on to its end\n"),
    /* MSG_VERSION */ English("%s %s - %s\n"),
    /* MSG_USAGE_SEE_HELP */ English("quillon -H lists every operation and switch.\n"),
    /* MSG_SWITCH_UNDEFINED */ English("%s: undefined switch [%s]; %s -H lists the switches\n"),
    /* MSG_SWITCH_VALUE_APART */
    English("%s: a switch's value is glued to its letter, as in %s\n"),
    /* MSG_LINK_ADAPTER_LOST */
    English("the adapter stopped answering (%s failed): %s\n"),
    /* MSG_LINK_BAUD_REFUSED */
    English("the adapter refused FT_SetBaudRate: the pins ran at the adapter's previous rate\n"),
    /* MSG_LINK_BIT_MODE_REFUSED */
    English("the adapter refused FT_SetBitMode: the pins were not in bit-bang mode, so the "
            "results say nothing about the target\n"),
    /* MSG_LINK_CALL_FAILED */
    English("an adapter call failed (%s first): the target's state is unknown\n"),
    /* MSG_LINK_SAMPLES_SHORT */ English("fast mode: the adapter returned %u of %u pin samples\n"),
    /* MSG_LINK_NO_SAMPLE_READ */
    English("fast mode: the %s driver cannot read pin samples; using the asynchronous stream\n"),
    /* MSG_LINK_NO_SYNC_MODE */
    English("fast mode: the adapter has no synchronous bit-bang mode; using the asynchronous "
            "stream\n"),
    /* MSG_NO_VALUE */ English("quillon: -%c takes no value: [%s]\n"),
    /* MSG_TWO_OPERATIONS */
    English("quillon: -%c and -%c cannot be given together: one operation a run\n"),
    /* MSG_READ_NEEDS_FILE */
    English("quillon: -R needs the file to read the chip into: -R<file>\n"),
    /* MSG_READBACK_UNWRITABLE */ English("quillon: cannot write the read-back file [%s]\n"),
    /* MSG_MAIN_START_BAD */
    English("quillon: -M needs the start of main flash in hex, a multiple of 100 from 1100 to "
            "FF00: [%s]\n"),
    /* MSG_IDENTIFY_DEVICE */ English("device 0x%04X, %s, table row %u\n"),
    /* MSG_IDENTIFY_JTAG */ English("JTAG id 0x%02X, JTAG fuse intact\n"),
    /* MSG_ERASE_OK */ English("Erase OK\n"),
    /* MSG_VERIFY */ English("verify "),
    /* MSG_VERIFY_DIFFERS */ English(" block 0x%04X differs.\n"),
    /* MSG_MAIN_START_WITHOUT_READ */ English("quillon: -M goes only with a run, -V or -R\n"),
    /* MSG_TAKES_NO_INPUT */ English("quillon: -%c takes no input file: [%s]\n"),
    /* MSG_STOPPED_UNCHANGED */ English("quillon: interrupted; the chip is unchanged\n"),
    /* MSG_STOPPED_ERASED */ English("quillon: interrupted; the chip is erased\n"),
    /* MSG_STOPPED_PARTLY_WRITTEN */
    English("quillon: interrupted; the chip is partly written: %u of %u blocks\n"),
    /* MSG_CONNECT_NO_ANSWER */
    English("quillon: no answer on TDO (the identity reads 0x%02X): check the wiring and that the "
            "target is powered\n"),
    /* MSG_CONNECT_FUSE_BLOWN */
    English("quillon: the JTAG fuse is blown: this device cannot be programmed by JTAG\n"),
    /* MSG_CONNECT_WRONG_IDENTITY */
    English("quillon: wrong JTAG id 0x%02X (an MSP430 gives 0x89): another device on the JTAG "
            "lines, or lines swapped\n"),
    /* MSG_CONNECT_NOT_UNDER_JTAG */
    English("quillon: the device does not come under JTAG control: check its reset line and its "
            "supply\n"),
    /* MSG_CONNECT_NO_FETCH */
    English("quillon: the CPU does not reach its instruction-fetch state: the device may be held "
            "in reset or have no clock\n"),
    /* MSG_CONNECT_UNKNOWN_DEVICE */
    English("quillon: device id 0x%04X is not in the device table: this device is not supported\n"),
    /* MSG_CONNECT_LOST_AT_RESET */
    English("quillon: the device stops answering after its reset (JTAG id not 0x89): check its "
            "supply and its reset line\n"),
    /* MSG_ERASE_CHECK_FAILED */
    English("quillon: 0x%04X-0x%04X does not read as erased: the erase did not take (most often "
            "a TCLK outside the flash's 257-476 kHz, see -B), or the flash there is worn out\n"),
    /* MSG_STRICT_SKIPPED */
    English("quillon: -S: %u record(s) would be skipped, the first on line %u; the chip was not "
            "touched\n"),
    /* MSG_CLOCK_NOT_POSITIVE */
    English("quillon: warning: baud rate %lld is not a positive rate (the adapter is given %u), so "
            "TCLK is not in"),
    /* MSG_CLOCK_OUTSIDE */
    English("quillon: warning: baud rate %u gives a TCLK of about %llu.%03u kHz, outside"),
    /* MSG_CLOCK_WINDOW */
    English(" the flash timing generator's window of %u to %u kHz (baud rates %u to %u)\n"),
    /* MSG_FAST_BUS_RATE */
    English("quillon: fast mode at baud rate %u: a full-speed adapter (FT232R) cannot carry the "
            "pins' bytes and their samples over USB that fast, so its flash operations may be "
            "clocked below the window; -B%u or lower keeps them inside, a high-speed adapter "
            "(FT232H, FT2232H) is not limited\n"),
    /* MSG_SEGMENT_A_KEPT */
    English("quillon: information segment A (0x10C0-0x10FF) holds the chip's calibration and was "
            "kept: %u bytes of the file not written\n"),
    /* MSG_SEGMENT_A_NOT_COMPARED */
    English("quillon: information segment A (0x10C0-0x10FF) holds the chip's calibration and was "
            "not compared: %u bytes of the file\n"),
    /* MSG_ELF_CUT_SHORT */ English("quillon: the ELF header is cut short\n"),
    /* MSG_ELF_NOT_32_LITTLE */ English("quillon: not a 32-bit little-endian ELF file\n"),
    /* MSG_ELF_NOT_MSP430 */ English("quillon: the ELF file is not for the MSP430\n"),
    /* MSG_ELF_TABLE_UNSOUND */ English("quillon: the ELF program header table is not sound\n"),
    /* MSG_ELF_TABLE_OUTSIDE */
    English("quillon: the ELF program header table lies outside the file\n"),
    // The section header table; the conversions are filled by the loader's words
    // (ElfRefusalWords): a section, a count, an address.
    /* MSG_ELF_SECTIONS_SHORT */
    English("quillon: the ELF section headers are shorter than 40 bytes\n"),
    /* MSG_ELF_SECTIONS_BEYOND_END */
    English("quillon: the ELF section headers lie beyond the end of the file\n"),
    /* MSG_ELF_SECTIONS_TOO_MANY */
    English("quillon: the ELF file claims %s section headers, more than its %s bytes hold\n"),
    /* MSG_ELF_NAMES_NOT_A_SECTION */
    English("quillon: the ELF section name table is section %s of %s sections\n"),
    /* MSG_ELF_NAMES_OUTSIDE */
    English("quillon: the ELF section name table lies outside the file\n"),
    /* MSG_ELF_NAMES_NO_END */
    English("quillon: the ELF section name table has no end (its last byte is not 0)\n"),
    /* MSG_ELF_SECTION_IN_NO_SEGMENT */
    English("quillon: ELF %s lies in no loadable segment\n"),
    /* MSG_ELF_SECTION_PAST_SEGMENT */
    English("quillon: ELF %s runs past the end of its segment (program header %s)\n"),
    /* MSG_ELF_SECTIONS_OVERLAP */
    English("quillon: ELF %s and %s overlap at load address %s\n"),
    /* MSG_READBACK_NOT_WRITTEN */ English("quillon: [%s] was not written\n"),
    /* MSG_READ */ English("read "),
    /* MSG_READ_BLOCK_BAD */
    English(" block 0x%04X does not read back as the chip's signature says.\n"),
    /* MSG_READBACK_VACANT */
    English("quillon: 0x%04X-0x%04X reads as vacant memory (0x3FFF), so this chip's flash starts "
            "at 0x%04X: that range is left out of the file\n"),
    /* MSG_EXPECTED_PART_BAD */
    English("quillon: -P needs the device id of a known part in hex (F149, F227, ...): [%s]\n"),
    /* MSG_EXPECTED_PART_WRONG */
    English(
        "quillon: the chip is 0x%04X (%s), not 0x%04X (%s) as -P asks; it was left as it was\n"),
    /* MSG_OUTPUT_REASON */ English("quillon: %s\n"),
    /* MSG_INPUT_IS_OUTPUT */
    English("quillon: the input file [%s] is also written by this run (%s)\n"),
    /* MSG_NO_END_IHEX */
    English("quillon: [%s] has no end record (:00000001FF): the file may be cut short; the "
            "chip was not touched\n"),
    /* MSG_NO_END_TITXT */
    English("quillon: [%s] has no end record (q): the file may be cut short; the chip was not "
            "touched\n"),
    /* MSG_NO_END_STRICT */
    English("quillon: -S: [%s] has no end record (S7, S8 or S9): the file may be cut short; the "
            "chip was not touched\n"),
    /* MSG_NO_END_RECORD */ English("quillon: no end record: the file may be cut short\n"),
    /* MSG_CONFLICTING_VALUES */
    English("quillon: the file gives %u address(es) two different values, the first 0x%04X; the "
            "last value given counts\n"),
    /* MSG_SIM_IMAGE_IN_USE */
    English("sim: the simulated chip's image is in use by another run (option 'flash=%s')\n"),
    /* MSG_SIM_REASON */ English("sim: %s\n"),
    /* MSG_STOPPED_NOT_RELEASED */
    English("quillon: interrupted; the chip holds the image, but was not released into it\n"),
    /* MSG_LINK_LOST_AT_CLOSE */
    English("the adapter stopped answering (%s failed) once every byte of the run had gone out: "
            "the target got all of it\n"),
    /* MSG_ADAPTER_LISTED */ English("%s%u %04x:%04x %s %s\n"),
    /* MSG_D2XX_UNKNOWN_OPTION */ English("d2xx: unknown option '%s'\n"),
    /* MSG_D2XX_BAD_INDEX */ English("d2xx: bad value in option '%s' (a number from 0)\n"),
    /* MSG_D2XX_NOT_FOUND */ English("d2xx: the vendor's D2XX library was not found\n"),
    /* MSG_D2XX_CANNOT_LIST */ English("d2xx: the vendor's D2XX library cannot list its devices\n"),
    /* MSG_D2XX_NONE_FOUND */ English("d2xx: no adapter found; check the cable\n"),
    /* MSG_FTDI_UNKNOWN_OPTION */ English("ftdi: unknown option '%s'\n"),
    /* MSG_FTDI_BAD_VID */
    English("ftdi: bad value in option '%s' (a USB vendor id, hex 1 to FFFF)\n"),
    /* MSG_FTDI_BAD_PID */
    English("ftdi: bad value in option '%s' (a USB product id, hex 1 to FFFF)\n"),
    /* MSG_FTDI_BAD_SERIAL */
    English("ftdi: bad value in option '%s' (the adapter's serial number)\n"),
    /* MSG_FTDI_BAD_INDEX */ English("ftdi: bad value in option '%s' (a number from 0)\n"),
    /* MSG_FTDI_BAD_INTERFACE */
    English("ftdi: bad value in option '%s' (a port letter, A to D)\n"),
    /* MSG_FTDI_CANNOT_LIST */ English("ftdi: cannot list the USB devices (libftdi1: %s)\n"),
    /* MSG_FTDI_FOUND */ English("ftdi: found:\n"),
    /* MSG_FTDI_NO_SERIAL */ English("ftdi: no adapter has the serial number '%s'\n"),
    /* MSG_FTDI_SERIAL_TWICE */ English("ftdi: more than one adapter has the serial number '%s'\n"),
    /* MSG_FTDI_NO_INDEX */ English("ftdi: there is no adapter %d among the %u that match\n"),
    /* MSG_FTDI_NO_INTERFACE_ONE_PORT */
    English("ftdi: adapter %04X:%04X has %d port; there is no interface %c\n"),
    /* MSG_FTDI_NO_INTERFACE */
    English("ftdi: adapter %04X:%04X has %d ports; there is no interface %c\n"),
    /* MSG_FTDI_NONE_FOUND */
    English("ftdi: no FTDI adapter found; check the cable, or name its USB ids with "
            "-Aftdi:vid=...,pid=...\n"),
    /* MSG_FTDI_OPEN_PERMISSION */
    English("ftdi: permission denied for the adapter's USB device; install the udev rule (see "
            "README) and plug the adapter in again (libftdi1: %s)\n"),
    /* MSG_FTDI_OPEN_BUSY */
    English("ftdi: the adapter is busy: another program holds it (the kernel's serial driver would "
            "have been detached); close that program (libftdi1: %s)\n"),
    /* MSG_FTDI_OPEN_KERNEL_DRIVER */
    English("ftdi: the kernel's serial driver holds the adapter and this program may not detach "
            "it; unbind the driver from the adapter (see README) or run without that restriction "
            "(libftdi1: %s)\n"),
    /* MSG_FTDI_OPEN_CONFIGURATION */
    English("ftdi: the adapter's USB configuration cannot be set: another driver or program may "
            "hold it (libftdi1: %s)\n"),
    /* MSG_FTDI_OPEN_NO_ANSWER */
    English("ftdi: the adapter does not answer; unplug it and plug it in again (libftdi1: %s)\n"),
    /* MSG_FTDI_OPEN_FAILED */ English("ftdi: the adapter cannot be opened (libftdi1: %s)\n"),
    /* MSG_FTDI_REBIND_FAILED */
    English("ftdi: the kernel's serial driver could not be bound to the adapter again (libusb: "
            "%s); plug the adapter in again to use it as a serial port\n"),
    /* MSG_FTDI_DETACHED */
    English("ftdi: the kernel's serial driver is detached from the adapter for this run; it is "
            "bound again at the end\n"),
    /* MSG_FTDI_SYNC_STALLED */
    English("ftdi: synchronous bit-bang stalled: %u of %u bytes sent, %u pin samples back within "
            "libftdi1's USB timeouts\n"),
    /* MSG_FTDI_BAUD_OUT_OF_RANGE */ English("ftdi: the adapter cannot run at %u baud\n"),
    /* MSG_FTDI_BAUD_REFUSED */ English("ftdi: the adapter cannot run at %u baud (libftdi1: %s)\n"),
    /* MSG_SIM_UNKNOWN_OPTION */ English("sim: unknown option '%s'\n"),
    /* MSG_SIM_BAD_VALUE */ English("sim: bad value in option '%s'\n"),
    /* MSG_SIM_FLASH_UNWRITABLE */
    English("sim: cannot write the flash image (option 'flash=%s')\n"),
    /* MSG_SIM_FLASH_SIZE */
    English("sim: the flash image '%s' is not 65536 bytes long (option 'flash=%s')\n"),
    /* MSG_SIM_VCD_UNWRITABLE */ English("sim: cannot write the waveform file (option 'vcd=%s')\n"),
    /* MSG_SIM_FLASH_NOT_SAVED */ English("sim: cannot save the flash image to '%s'\n"),
    /* MSG_SIM_STATE_UNWRITABLE */ English("sim: cannot write the state to '%s'\n"),
    /* MSG_SIM_RECORD_UNWRITABLE */ English("sim: cannot write the record file '%s'\n"),
    /* MSG_SIM_USB_TIME */
    English("sim: on the USB link of an emulated %s the run took %.2f s, %.2f s of them pauses\n"),
    /* MSG_SIM_USB_BURSTS */
    English("sim: TCLK bursts of 35 pulses or more: %llu, at %.1f to %.1f kHz, %llu outside the "
            "flash's 257 to 476 kHz\n"),
    /* MSG_SERIAL_ADDRESS_BAD */
    English("quillon: -N needs the serial number's address in hex, even, in flash (1000 to FFFC), "
            "then :<counter file> if not quillon-serial.txt: [%s]\n"),
    /* MSG_SERIAL_COUNTER_NAME_EMPTY */
    English("quillon: -N<address>: needs the counter file's name after the colon\n"),
    /* MSG_SERIAL_ONLY_PROGRAMMING */
    English("quillon: -N goes only with the programming run, not with -I, -E, -V or -R\n"),
    /* MSG_SERIAL_OVER_DATA */
    English("quillon: the serial number at 0x%04X would overwrite data of the file: give an "
            "address the file leaves free\n"),
    /* MSG_SERIAL_IN_SEGMENT_A */
    English(
        "quillon: the serial number at 0x%04X would be in information segment A (0x10C0-0x10FF), "
        "which keeps the chip's calibration and is never written; the chip was not touched\n"),
    /* MSG_SERIAL_OUTSIDE_PART */
    English(
        "quillon: the serial number at 0x%04X is not in the flash of device 0x%04X (%s: "
        "information memory 0x1000-0x10FF, main flash from 0x%04X); the chip was not touched\n"),
    /* MSG_SERIAL_TAKEN */ English("quillon: serial number %lu for this board, at 0x%04X\n"),
    /* MSG_SERIAL_NOT_HANDED_OUT */
    English("quillon: no serial number was handed out; the chip was not touched\n"),
    /* MSG_COUNTER_NOT_REGULAR */
    English("quillon: the serial number counter [%s] is not a regular file\n"),
    /* MSG_COUNTER_MISSING */
    English("quillon: the serial number counter [%s] cannot be read (it holds the next number to "
            "hand out: make it with that number, such as 1)\n"),
    /* MSG_COUNTER_READ_ERROR */
    English("quillon: the serial number counter [%s] cannot be read\n"),
    /* MSG_COUNTER_NOT_NUMBER */
    English("quillon: the serial number counter [%s] does not hold one decimal number\n"),
    /* MSG_COUNTER_AT_END */
    English("quillon: the serial number counter [%s] is at its end: 4294967295 is never handed "
            "out, erased flash reads so\n"),
    /* MSG_COUNTER_NOT_REPLACEABLE */
    English("quillon: the serial number counter [%s] cannot be replaced\n"),
    /* MSG_COUNTER_NOT_WRITTEN */
    English("quillon: the serial number counter [%s] could not be written\n"),
    /* MSG_COUNTER_NOT_LOCKED */
    English("quillon: the serial number counter [%s] cannot be locked: its lock file (.lock beside "
            "it) cannot be made or opened\n"),
    /* MSG_LOG_NEEDS_FILE */ English("quillon: -L needs the log file: -L<file>\n"),
    /* MSG_LOG_NOT_LOCKED */
    English("quillon: the log [%s] cannot be locked: its lock file (.lock beside it) cannot be "
            "made or opened\n"),
    /* MSG_LOG_NOT_REGULAR */ English("quillon: the log [%s] is not a regular file\n"),
    /* MSG_LOG_CANNOT_OPEN */ English("quillon: the log [%s] cannot be opened for appending\n"),
    /* MSG_LOG_NOT_WRITTEN */ English("quillon: the log [%s] could not be written\n"),
    /* MSG_LOG_LINE_LOST */
    English("quillon: the log [%s] could not be written: this board's line is lost\n"),
    /* MSG_ADAPTERS_NONE_MATCH */
    English("quillon: -A%s matches no adapter; nothing was opened\n"),
    /* MSG_ADAPTERS_TWICE */
    English("quillon: -A%s and -A%s name the same adapter (%s); nothing was opened\n"),
    /* MSG_ADAPTERS_ALL_SIM */
    English("quillon: -A%s: 'all' goes with the ftdi and d2xx drivers; name each "
            "simulated adapter with a -A of its own\n"),
    /* MSG_ADAPTERS_NOT_STARTED */
    English("quillon: %s: the run for this adapter could not be started\n"),
    /* MSG_ADAPTERS_SHARE_BUS */
    English("quillon: %u adapters share the full-speed USB bus at %s (%s): %s, at %u baud, so "
            "that the flash clock keeps to its window\n"),
    /* MSG_ADAPTERS_LINE */
    English("%s: %s\n"),
    /* MSG_ADAPTERS_SUMMARY */
    English("summary:\n"),
    /* MSG_ADAPTERS_SUMMARY_ROW */
    English("  %-*s  device %-6s  %-22s %7.1f s%s%s\n"),
    /* MSG_ADAPTERS_TOTAL */
    English("total: %u adapters, %u ok, %u failed, %.1f s\n"),
    /* MSG_ADAPTERS_READ_BACK */
    English("quillon: -R reads one chip into one file: name one adapter, not %u; nothing was "
            "opened\n"),
    /* MSG_HANDSFREE_VALUE */
    English("quillon: -W takes no value: [%s]\n"),
    /* MSG_HANDSFREE_WITH_READ */
    English("quillon: -W goes with the programming run, -I, -E and -V, not with -R\n"),
    /* MSG_HANDSFREE_WAITING */
    English("quillon: -W: waiting for a board; Ctrl-C ends\n"),
    /* MSG_HANDSFREE_BOARD */
    English("board %u: %s, device %s, %.1f s\n"),
    /* MSG_HANDSFREE_BOARDS */
    English("boards: %s\n"),
    /* MSG_DB_NOT_BUILT */
    English("quillon: -%c names a PostgreSQL database, but this build has no PostgreSQL client "
            "(libpq): give a counter file or a log file\n"),
    /* MSG_DB_BAD_CONNINFO */ English("quillon: the connection string of -%c cannot be read: %s\n"),
    /* MSG_DB_PASSWORD */
    English("quillon: the connection string of -%c carries a password: put it in ~/.pgpass (or the "
            "file PGPASSFILE names) or in PGPASSWORD, never on the command line\n"),
    /* MSG_DB_UNREACHABLE */ English("quillon: the database of -%c cannot be reached: %s\n"),
    /* MSG_DB_SETUP_FAILED */
    English("quillon: the database of -%c: its sequence or table cannot be made: %s\n"),
    /* MSG_DB_SERIAL_FAILED */
    English("quillon: no serial number from the sequence quillon_serial: %s\n"),
    /* MSG_DB_SERIAL_OUTSIDE */
    English("quillon: the sequence quillon_serial gave %lld, outside 0 to 4294967294\n"),
    /* MSG_DB_ROW_FAILED */
    English("quillon: the board's row could not be written to the table quillon_boards: %s\n"),
    /* MSG_IDENTIFY_FLASH */
    English("flash 0x%04X-0xFFFF and information memory 0x1000-0x10FF (the largest part behind the "
            "id)\n"),
    /* MSG_IMAGE_OUTSIDE_PART */
    English("quillon: the file holds data at 0x%04X, outside the flash of the largest part behind "
            "device id 0x%04X (%s): information memory 0x1000-0x10FF and main flash "
            "0x%04X-0xFFFF; the chip was left as it was (-M<hex> gives the main flash start of a "
            "larger part)\n"),
    /* MSG_IMAGE_OUTSIDE_GIVEN */
    English("quillon: the file holds data at 0x%04X, outside the flash -M gives: information "
            "memory 0x1000-0x10FF and main flash 0x%04X-0xFFFF; the chip was left as it "
            "was\n"),
    /* MSG_SIM_RECORD_FULL */
    English(
        "sim: the call record in memory is full after %llu calls; the later calls are not kept\n"),
    /* MSG_INPUT_SYSTEM_REASON */ English("quillon: the system says: %s\n"),
    // A file of none of the formats: what it looks like, then what is taken.
    /* MSG_UNKNOWN_FORMAT */
    English("quillon: the file %s; quillon takes Motorola S-records, Intel HEX, TI-TXT and MSP430 "
            "ELF executables\n"),
    /* MSG_LOOKS_EMPTY */ English("is empty"),
    /* MSG_LOOKS_TI_COFF */
    English("is a TI COFF object file (TI's hex converter makes TI-TXT or Intel HEX of it)"),
    /* MSG_LOOKS_BINARY */ English("is a binary file, not text"),
    /* MSG_LOOKS_BLANK */ English("holds only blank lines"),
    /* MSG_LOOKS_TEKTRONIX */ English("looks like Tektronix hex (lines that begin with '/')"),
    /* MSG_LOOKS_TEKTRONIX_EXTENDED */
    English("looks like extended Tektronix hex (lines that begin with a percent sign)"),
    /* MSG_LOOKS_BROKEN_SREC */
    English("begins as S-records, but a line begins otherwise or no record has a good checksum"),
    /* MSG_LOOKS_BROKEN_IHEX */
    English("begins as Intel HEX, but no record in it has a good checksum"),
    /* MSG_LOOKS_BROKEN_TITXT */
    English("begins as TI-TXT, but its first line is no address (@ and 1 to 8 hex digits)"),
    /* MSG_LOOKS_TEXT */ English("is text of another kind"),
    /* MSG_WRITER_NO_ROOM */
    English("quillon: fast mode: the %u bytes of RAM of the smallest part behind device 0x%04X "
            "cannot hold the flash writer and a row of flash; the image is written with the "
            "default stream\n"),
    /* MSG_WRITER_DID_NOT_END */
    English("quillon: the flash writer in RAM did not end for the words from 0x%04X (block "
            "0x%04X): the address bus showed 0x%04X, the routine ends at 0x%04X; %u of %u "
            "blocks of words finished\n"),
    /* MSG_WRITER_BLOCK_BAD */
    English("quillon: block 0x%04X does not hold the image after the flash writer in RAM ended "
            "(the address bus showed 0x%04X)\n"),
    /* MSG_REPLACEMENT_PRIVATE */
    English("[%s] cannot be given the permissions it had or a new file gets (%s): once replaced, "
            "only its owner may read or write it\n"),
    // Why the vendor's library did not open the adapter, as its list option would say.
    /* MSG_D2XX_INCOMPLETE */
    English("d2xx: the D2XX library found lacks calls of the vendor's library; it was let go\n"),
    /* MSG_D2XX_NO_SUCH_DEVICE */
    English("d2xx: there is no device %d: the library knows %u (-Ad2xx:list names them)\n"),
    /* MSG_D2XX_OPEN_FAILED */
    English("d2xx: device %d is there but did not open (FT_Open status %u): another program may "
            "hold it\n"),
    // What a simulator option takes, after its refusal: the option's name, and for id= the
    // parts played.
    /* MSG_SIM_OPTIONS */
    English("sim: the options are id=, flash=, vcd=, state=, target=, segmenta=, clockpace=, "
            "locked, jtagid=, fetch=, ready=, flashstart=, deadrow=, cpustop=, stuck=, record=, "
            "pace=, interrupt=, savestop=, suspend=, vanish=, stall=, usb=, usbshare=, usbsched=, "
            "fail= (quillon -H says what each does)\n"),
    /* MSG_SIM_VALUES_ID */
    English("sim: %s= takes a device id in hex, 1 to 4 digits; the parts played are %s\n"),
    /* MSG_SIM_VALUES_FILE */ English("sim: %s= takes a file name\n"),
    /* MSG_SIM_VALUES_TARGET */ English("sim: %s= takes none or msp430\n"),
    /* MSG_SIM_VALUES_SEGMENT_A */ English("sim: %s= takes blank or factory\n"),
    /* MSG_SIM_VALUES_PACE */
    English("sim: %s= takes bytes a second per baud, above 0 and at most 1000, with up to three "
            "decimals\n"),
    /* MSG_SIM_VALUES_JTAG_ID */ English("sim: %s= takes hex 0 to FF\n"),
    /* MSG_SIM_VALUES_CAPTURES */ English("sim: %s= takes a count from 1 to 1000000, or never\n"),
    /* MSG_SIM_VALUES_FLASH_START */
    English("sim: %s= takes hex, a multiple of 100 from 1100 to FE00\n"),
    /* MSG_SIM_VALUES_FLASH_ADDRESS */
    English("sim: %s= takes a flash address in hex, 1000 to FFFF\n"),
    /* MSG_SIM_VALUES_ADDRESS */ English("sim: %s= takes an address in hex, 0 to FFFF\n"),
    /* MSG_SIM_VALUES_STUCK */
    English("sim: %s= takes AAAA or AAAA:MMMM in hex: a flash address from 1000, and the bits held "
            "at 1 (not 0; FFFF when left out)\n"),
    /* MSG_SIM_VALUES_INTERRUPT */
    English("sim: %s= takes N or N:M, counts of bytes written in decimal, M above N\n"),
    /* MSG_SIM_VALUES_STOPS */ English("sim: %s= takes 1, 2 or 3\n"),
    /* MSG_SIM_VALUES_BYTES */ English("sim: %s= takes a count of bytes written, in decimal\n"),
    /* MSG_SIM_VALUES_USB */ English("sim: %s= takes ft232r or ft232h\n"),
    /* MSG_SIM_VALUES_USB_SHARE */ English("sim: %s= takes 1 to 16\n"),
    /* MSG_SIM_VALUES_USB_SCHEDULE */ English("sim: %s= takes slot, frame or immediate\n"),
    /* MSG_SIM_VALUES_FAIL */ English("sim: %s= takes open, baud, bitmode, sync or read\n"),
    // After the write-failure message: the block, and what that usually means.
    /* MSG_WRITE_FAILED_AT */
    English("quillon: the block at 0x%04X did not verify after its write (%u of %u blocks were "
            "written before it): a cell that does not take the data, TCLK outside the flash timing "
            "generator's window (-B), or no flash there (a part smaller than the largest behind "
            "the device id)\n"),
    // After the refusal of data below 0x1000: the first such address and where it stands.
    /* MSG_BELOW_RANGE_LINE */
    English("quillon: the first data below 0x1000 is at 0x%04X, on line %u of the file\n"),
    /* MSG_BELOW_RANGE_SEGMENT */
    English("quillon: the first data below 0x1000 is at 0x%04X, in the segment of ELF program "
            "header %u\n"),
    // The help (-H), after the version line: the operations and the switches up to -L.
    /* MSG_HELP_SWITCHES */
    English(
        "\n"
        "usage: quillon [switches] <file>     erase, write and verify the file\n"
        "       quillon -I [switches]         identify the device\n"
        "       quillon -E [switches]         erase the flash and check that it is blank\n"
        "       quillon -V [switches] <file>  verify the chip against the file, writing nothing\n"
        "       quillon -R<out> [switches]    read main and information flash into an S-record "
        "file\n"
        "\n"
        "<file>: Motorola S-records, Intel HEX, TI-TXT or an MSP430 ELF executable, told apart\n"
        "by content\n"
        "\n"
        "Switches (the letter in either case, its value glued to it, '-' or on Windows '/'):\n"
        "  -I          identify: device id, family, table row, JTAG id and fuse\n"
        "  -E          erase only, with the erase checks\n"
        "  -V          verify only: each block of the file against the chip's signature\n"
        "  -R<file>    read back into <file>, replaced only when the read succeeded\n"
        "  -P<id>      the part expected (hex device id, e.g. F149): a chip with another id is\n"
        "              refused before anything is erased or read\n"
        "  -W          hands-free: wait for a board, run on it, wait for it to be taken out,\n"
        "              and again until Ctrl-C (a board is looked for twice a second by its\n"
        "              JTAG identity, which disturbs no program running on it)\n"
        "  -M<hex>     with a run, -V or -R: main flash starts here (default: where the largest\n"
        "              part behind the device id starts it, as -I says; 1100 on an F149)\n"
        "  -Q          quiet: no progress bar on the terminal (standard output is the same)\n"
        "  -S          strict: the exit status tells the outcome, and a file with records that\n"
        "              would be skipped is refused before the chip is touched\n"
        "  -B<baud>    adapter baud rate (default 230400)\n"
        "  -T<ms>      adapter latency timer (default: left as it is)\n"
        "  -F          fast mode: programming by a flash writer in the chip's RAM, all blocks\n"
        "              in one asynchronous stream, then checked (the RAM is not kept);\n"
        "              -E, -V and -R in synchronous bit-bang, captures batched, two bytes a\n"
        "              JTAG bit (the default stream where the adapter lacks the mode); -E at\n"
        "              150000 baud unless -B is given\n"
        "  -N<hex>[:<counter>]  programming: a serial number for each board, the counter\n"
        "              file's next (default quillon-serial.txt, one decimal number, moved on\n"
        "              under its lock) as a 32-bit little-endian word at <hex> in flash\n"
        "  -L<file>    a CSV line for each board appended to <file>: time, host, version,\n"
        "              adapter, device, image and its SHA-256, serial number, operation,\n"
        "              result, seconds\n"),
    // The help: what -N and -L take in a build with the PostgreSQL client.
    /* MSG_HELP_DATABASE */
    English("              <counter> and <file> may be PostgreSQL databases\n"
            "              (postgresql://...): the sequence quillon_serial, the table\n"
            "              quillon_boards; the password from ~/.pgpass or PGPASSWORD\n"),
    // The help: what -N and -L take in a build without it.
    /* MSG_HELP_NO_DATABASE */
    English("              this build has no PostgreSQL client: the counter and the log\n"
            "              are files (Debian has no libpq for the Windows build)\n"),
    // The help: -A, -H and the options of the adapter drivers, up to the simulator's.
    /* MSG_HELP_ADAPTERS */
    English("  -A<driver>[:<options>]  adapter driver: d2xx, ftdi (not on Windows), sim; given\n"
            "              more than once (or with all), several adapters at once, each line\n"
            "              with the adapter's name, then a summary\n"
            "  -H          this help (also --help or -?; --version prints its first line)\n"
            "\n"
            "Options of the adapter drivers, -A<driver>:<option>,<option>,...:\n"
            "  ftdi: vid=HHHH, pid=HHHH  the adapter's USB ids (hex); serial=TEXT  its serial\n"
            "        number; index=N  adapter N (from 0) of those that fit; interface=A..D  the\n"
            "        port of a chip with several; list  print the adapters found and end\n"
            "  d2xx: index=N  the vendor driver's device N; list  print its devices and end\n"
            "  ftdi, d2xx: all  every adapter found that the other options fit\n"
            "\n"
            "Simulated adapter and MSP430, -Asim:<option>,<option>,...:\n"),
    // The help: the simulator's options a user gives, one or more lines from its option table.
    /* MSG_HELP_SIM_OPTIONS */
    English("%s"),
    // The help: where the test options are told, and the exit statuses of -S.
    /* MSG_HELP_END */
    English("  (the options for tests, faults, stop requests and records: README, \"The simulated\n"
            "  adapter\")\n"
            "\n"
            "Exit status with -S: 0 success, 2 usage or input file refused, 3 no adapter,\n"
            "4 no device identified, 5 erase check failed, 6 write, verify or read-back file\n"
            "failed, 7 interrupted, 8 the adapter lost after the last write (the chip holds the\n"
            "image but was not released), 9 the simulated chip's image not saved, 10 the serial\n"
            "number's counter or the log failed, 11 not the part -P names. Without -S: 0.\n"),
};

namespace {

// The English texts of those that are not English already: what an English environment is
// shown instead. Each keeps the conversions (%s, %u) of its built-in text, in their order.
const struct {
    // MessageEnglish finds a row by this id and not by its position, so the rows may stand in any
    // order and leave ids out. If an id stood here twice, the first row would be used. A message
    // whose built-in text is not ASCII needs a row, or an English environment is shown the
    // built-in Japanese text.
    MessageId id;
    // Besides the conversions, a text has to keep the spacing and line end of its built-in text,
    // since the output around it relies on them. MSG_WRITE_FAILED starts with a space and has no
    // newline, and MSG_USAGE_3 has no newline either, while the others end their line. Arguments
    // are matched to conversions by position: in MSG_SKIPPED_RECORDS the first %u is the number of
    // records and the second the line, so a rewording that named the line first would print the
    // two numbers swapped.
    const char* text;
} kEnglish[] = {
    // Third line of the usage text; the bar above points at <infile>.
    {MSG_USAGE_3, "                  +--- source MOT file"},
    {MSG_UNDEFINED_OPTION, "An undefined option is given.\n"},
    {MSG_INPUT_TWICE, "More than one input file is given.\n"},
    {MSG_NO_INPUT, "No input file is given.\n"},
    {MSG_CANNOT_OPEN, "The input file [%s] cannot be opened.\n"},
    {MSG_UNDEFINED_ADAPTER, "An undefined adapter [%s] is given.\n"},
    {MSG_CHECKSUM, "A record has a bad checksum.\n"},
    {MSG_NOT_SREC, "The file given is not in Motorola S-record format.\n"},
    {MSG_NO_MEMORY, "The working memory cannot be allocated.\n"},
    // Follows the dots of the written blocks on the same line.
    {MSG_WRITE_FAILED, " Writing the flash memory failed."},
    {MSG_ABOVE_RANGE, "An address in the file is beyond the writable range (0xFFFF).\n"},
    {MSG_BELOW_RANGE, "An address in the file is below the writable range (0x1000).\n"},
    // Follows the cannot-open message: why the input file was not taken.
    {MSG_INPUT_NOT_REGULAR, "It is not a regular file.\n"},
    {MSG_INPUT_TOO_LARGE, "The file is too large (16 MiB at most).\n"},
    {MSG_INPUT_READ_ERROR, "Reading the file failed.\n"},
    // After the run: the records of the file that were skipped, and the line of the first.
    {MSG_SKIPPED_RECORDS, "%u records were skipped (the first on line %u).\n"},
};

} // namespace

// Searches only the replacement rows, so a null result does not mean an unknown message: MSG_DONE
// gives null although its text in kMessages is already English. A caller must test for null before
// using the result, as MessageText does. A pointer that is returned refers to a string literal, so
// it stays valid for the whole run and must not be freed or written to.
const char* MessageEnglish(MessageId id) {
    // A scan from the first row to the last is enough for a table this short, and it spares the
    // rows from having to be sorted by id.
    for (const auto& english : kEnglish) {
        if (english.id == id) {
            return english.text;
        }
    }
    // Reached for the messages whose kMessages entry serves every language, such as MSG_VERSION.
    // Null, unlike an empty string, lets the caller tell "use the built-in text" from a text that
    // is really empty.
    return nullptr;
}

// Chooses the text in two steps: the English replacement if English is in force and a row exists,
// else the kMessages entry in the platform's encoding. With LANG=en_GB and the other language
// variables unset, MSG_CHECKSUM gives "A record has a bad checksum.\n", while MSG_DONE has no row
// and gives " done." from the table. The id must be below MSG_COUNT, since the index is not
// checked. The result is a literal that the caller does not own, and a format string where it
// holds conversions.
const char* MessageText(MessageId id) {
    // The language is asked for at each call and not remembered here. PlatformEnglish is false
    // until PlatformSelectLanguage has read the environment, so a message fetched before that is
    // the built-in one, and a pointer already fetched does not change afterwards. The test stands
    // ahead of the platform's choice of encoding, so it applies on Windows as well as on POSIX.
    if (PlatformEnglish()) {
        const char* english = MessageEnglish(id);
        // Null here is the ordinary case of a message with one text for every language. Control
        // then drops to the table below, so English output is a mix of replacement rows and
        // kMessages entries.
        if (english != nullptr) {
            return english;
        }
    }
#ifdef _WIN32
    // On Windows the built-in texts go out as code page 932 bytes. In that encoding the second
    // byte of a character can be an ASCII value, such as the B in "\201B", so code that searches
    // or cuts these strings byte by byte can split a character. A percent sign is never such a
    // second byte, so the conversions are still found correctly.
    return kMessages[id].cp932;
#else
    // Everywhere else the same message is given in UTF-8, where each byte of a non-ASCII character
    // has its high bit set and cannot be mistaken for ASCII. The two fields must say the same
    // thing with the same conversions in the same order, because callers pass the same arguments
    // whichever one is compiled in.
    return kMessages[id].utf8;
#endif
}
