// The console texts of both programs. Each text exists once, in two encodings: code page 932
// (the bytes the Windows console shows) and UTF-8 (what POSIX terminals show), and, where it is
// not English already, once more in English (ASCII, so the same bytes in both). MessageText
// gives the English text when the environment chose English (PlatformSelectLanguage), else the
// built-in text in the encoding of the platform the program was built for.
//
// The messages are printed through Say (platform/say.h). The first block holds the texts the
// programs have always printed, in Japanese or English as they were; the English block after
// MSG_FIRST_ENGLISH holds the lines added since, one ASCII text for every platform and language.
#pragma once

enum MessageId {
    MSG_OPEN_ERROR,
    MSG_SET_BAUD_RATE_ERROR,
    MSG_SET_BIT_MODE_ERROR,
    MSG_COUNTERS,
    MSG_USAGE_1,
    MSG_USAGE_2,
    MSG_USAGE_3,
    MSG_UNDEFINED_OPTION,
    MSG_INPUT_TWICE,
    MSG_NO_INPUT,
    MSG_CANNOT_OPEN,
    MSG_UNDEFINED_ADAPTER,
    MSG_CHECKSUM,
    MSG_INITIALIZE_OK,
    MSG_GET_DEVICE,
    MSG_ERASE_START,
    MSG_ERASE_CHECK_HIGH,
    MSG_ERASE_CHECK_LOW,
    MSG_STATUS,
    MSG_NOT_SREC,
    MSG_NO_MEMORY,
    MSG_WRITE,
    MSG_DOT,
    MSG_DONE,
    MSG_WRITE_FAILED,
    MSG_NEWLINE,
    MSG_ABOVE_RANGE,
    MSG_BELOW_RANGE,
    MSG_INPUT_NOT_REGULAR,
    MSG_INPUT_TOO_LARGE,
    MSG_INPUT_READ_ERROR,
    MSG_SKIPPED_RECORDS,
    MSG_TESTER_USAGE_1,
    MSG_TESTER_USAGE_2,
    MSG_TESTER_USAGE_3,
    MSG_TESTER_USAGE_4,
    MSG_PAST_TIME,

    // English, the same bytes on every platform.
    MSG_OUTPUT_LOST,
    MSG_LINK_ADAPTER_LOST,
    MSG_LINK_BAUD_REFUSED,
    MSG_LINK_BIT_MODE_REFUSED,
    MSG_LINK_CALL_FAILED,
    MSG_LINK_SAMPLES_SHORT,
    MSG_LINK_NO_SAMPLE_READ,
    MSG_LINK_NO_SYNC_MODE,
    MSG_NO_VALUE,
    MSG_TWO_OPERATIONS,
    MSG_READ_NEEDS_FILE,
    MSG_READBACK_UNWRITABLE,
    MSG_MAIN_START_BAD,
    MSG_IDENTIFY_DEVICE,
    MSG_IDENTIFY_JTAG,
    MSG_ERASE_OK,
    MSG_VERIFY,
    MSG_VERIFY_DIFFERS,
    MSG_MAIN_START_WITHOUT_READ,
    MSG_TAKES_NO_INPUT,
    MSG_STOPPED_UNCHANGED,
    MSG_STOPPED_ERASED,
    MSG_STOPPED_PARTLY_WRITTEN,
    MSG_CONNECT_NO_ANSWER,
    MSG_CONNECT_FUSE_BLOWN,
    MSG_CONNECT_WRONG_IDENTITY,
    MSG_CONNECT_NOT_UNDER_JTAG,
    MSG_CONNECT_NO_FETCH,
    MSG_CONNECT_UNKNOWN_DEVICE,
    MSG_CONNECT_LOST_AT_RESET,
    MSG_STRICT_SKIPPED,
    MSG_CLOCK_NOT_POSITIVE,
    MSG_CLOCK_OUTSIDE,
    MSG_CLOCK_WINDOW,
    MSG_FAST_BUS_RATE,
    MSG_SEGMENT_A_KEPT,
    MSG_SEGMENT_A_NOT_COMPARED,
    MSG_ELF_CUT_SHORT,
    MSG_ELF_NOT_32_LITTLE,
    MSG_ELF_NOT_MSP430,
    MSG_ELF_TABLE_UNSOUND,
    MSG_ELF_TABLE_OUTSIDE,
    MSG_READBACK_NOT_WRITTEN,
    MSG_READ,
    MSG_READ_BLOCK_BAD,
    MSG_EXPECTED_PART_BAD,
    MSG_EXPECTED_PART_WRONG,
    MSG_WRITER_NO_ROOM,
    MSG_WRITER_DID_NOT_END,
    MSG_WRITER_BLOCK_BAD,
    MSG_COUNT
};

const MessageId MSG_FIRST_ENGLISH = MSG_OUTPUT_LOST;

struct MessageEntry {
    const char* cp932;
    const char* utf8;
};

extern const MessageEntry kMessages[MSG_COUNT];

const char* MessageText(MessageId id);
// The English text of a message that has one, else null.
const char* MessageEnglish(MessageId id);
