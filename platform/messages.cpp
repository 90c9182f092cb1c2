// Generated once from the message texts; each line holds the CP932 bytes and the UTF-8 bytes
// of one text. Non-ASCII bytes are octal escapes. Their English texts follow the table.
#include "platform/messages.h"

#include "platform/platform.h"

namespace {

// An English text is its own code page 932 text: ASCII is the same in both.
constexpr MessageEntry English(const char* text) {
    return MessageEntry{text, text};
}

} // namespace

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
    /* MSG_LINK_ADAPTER_LOST */
    English("the adapter stopped answering (%s failed): the target's state is unknown\n"),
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
    /* MSG_MAIN_START_WITHOUT_READ */ English("quillon: -M goes only with -R\n"),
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
    /* MSG_READBACK_NOT_WRITTEN */ English("quillon: [%s] was not written\n"),
    /* MSG_READ */ English("read "),
    /* MSG_READ_BLOCK_BAD */
    English(" block 0x%04X does not read back as the chip's signature says.\n"),
    /* MSG_EXPECTED_PART_BAD */
    English("quillon: -P needs the device id of a known part in hex (F149, F227, ...): [%s]\n"),
    /* MSG_EXPECTED_PART_WRONG */
    English(
        "quillon: the chip is 0x%04X (%s), not 0x%04X (%s) as -P asks; it was left as it was\n"),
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
};

namespace {

// The English texts of those that are not English already: what an English environment is
// shown instead. Each keeps the conversions (%s, %u) of its built-in text, in their order.
const struct {
    MessageId id;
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

const char* MessageEnglish(MessageId id) {
    for (const auto& english : kEnglish) {
        if (english.id == id) {
            return english.text;
        }
    }
    return nullptr;
}

const char* MessageText(MessageId id) {
    if (PlatformEnglish()) {
        const char* english = MessageEnglish(id);
        if (english != nullptr) {
            return english;
        }
    }
#ifdef _WIN32
    return kMessages[id].cp932;
#else
    return kMessages[id].utf8;
#endif
}
