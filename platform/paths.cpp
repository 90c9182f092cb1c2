// The output rule's reasons in words, the same on every platform.
#include "platform/paths_common.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Remembers the run's input file and the outputs claimed so far, tells whether a new path would
// hit one of them, and puts faults, errno values and odd file names into printable words. The
// platform files find a PathIdentity and pass it in; PathConflict compares it without recording
// the path, while PathClaim and PathTakeInput add to the records, which last until the process
// ends. A collision leaves its owner in gConflict, and PlatformOutputReason reads that later, so
// the reason has to be fetched before the next check clears it.
struct Claim {
    std::string owner;
    std::string path;
    PathIdentity identity; // known when the file existed at the claim
};

PathIdentity gInput = {false, 0, 0};
std::vector<Claim> gClaims;
std::string gConflict;
// Owns the composed sentence, so that the pointer PlatformOutputReason returns outlives the call;
// the next taken reason overwrites it.
std::string gTakenReason;

// An unknown identity equals nothing, not even another unknown one; otherwise two outputs that do
// not exist yet, both {false, 0, 0}, would count as one file.
bool Same(const PathIdentity& a, const PathIdentity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

} // namespace

// If -R has claimed out.bin before the file exists, a check of out.bin for vcd= has no identity,
// matches by path and gives TAKEN with gConflict "-R"; the same check for -R skips the claim and
// gives OK.
PlatformOutputFault PathConflict(const char* path, const char* owner,
                                 const PathIdentity& identity) {
    gConflict.clear();
    if (Same(identity, gInput)) {
        return PLATFORM_OUTPUT_IS_INPUT;
    }
    for (const Claim& claim : gClaims) {
        if (claim.owner == owner && claim.path == path) {
            continue; // the same output checked again
        }
        if (Same(identity, claim.identity) || (!identity.known && claim.path == path)) {
            gConflict = claim.owner;
            return PLATFORM_OUTPUT_TAKEN;
        }
    }
    return PLATFORM_OUTPUT_OK;
}

void PathClaim(const char* path, const char* owner, const PathIdentity& identity) {
    gClaims.push_back(Claim{owner, path, identity});
}

// Compares by identity alone, so a claim made while its file was missing cannot match. On a match
// gInput keeps its former value.
bool PathTakeInput(const PathIdentity& identity) {
    for (const Claim& claim : gClaims) {
        if (Same(identity, claim.identity)) {
            gConflict = claim.owner;
            return false;
        }
    }
    gInput = identity;
    return true;
}

namespace {

void Escaped(std::string* shown, unsigned char byte) {
    static const char HEX[] = "0123456789abcdef";
    *shown += "\\x";
    *shown += HEX[byte >> 4];
    *shown += HEX[byte & 15];
}

// The length of the well-formed UTF-8 sequence at text (shortest form, no surrogates, at most
// U+10FFFF), or 0.
size_t Utf8Length(const unsigned char* text) {
    const unsigned char lead = text[0];
    // Bytes 0x80 to 0xC1 give 0: they are continuation bytes, or the leads 0xC0 and 0xC1, which
    // could only start an overlong form.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4) {
        return 0;
    }
    // The string's closing NUL fails this test too, so a sequence cut short by the end is rejected
    // before a byte past it is read.
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The second byte alone settles the range: ED A0 80 would be the surrogate U+D800, and F4 90
    // 80 80 would be U+110000.
    const unsigned char second = text[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

} // namespace

bool PathEscapeShown(const char* text, bool utf8, std::string* shown) {
    shown->clear();
    bool escaped = false;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        size_t length = 1;
        bool control = *at < 0x20 || *at == 0x7F;
        if (utf8 && *at >= 0x80) {
            length = Utf8Length(at);
            control = length == 0 || (at[0] == 0xC2 && at[1] < 0xA0); // not UTF-8, or C1
            // A byte outside UTF-8 is taken alone, so the scan resumes at the very next byte; a
            // length of 0 would never advance.
            length = length == 0 ? 1 : length;
        }
        for (size_t i = 0; i < length; ++i) {
            if (control) {
                Escaped(shown, at[i]);
            } else {
                *shown += static_cast<char>(at[i]);
            }
        }
        escaped = escaped || control;
        at += length;
    }
    return escaped;
}

const char* PlatformOutputConflict() {
    return gConflict.c_str();
}

const char* PlatformOutputReason(PlatformOutputFault fault) {
    switch (fault) {
    case PLATFORM_OUTPUT_OK:
        break;
    case PLATFORM_OUTPUT_NO_NAME:
        return "the name is empty or too long";
    case PLATFORM_OUTPUT_FOLDER:
        return "it is a folder, not a regular file";
    case PLATFORM_OUTPUT_FIFO:
        return "it is a FIFO, not a regular file";
    case PLATFORM_OUTPUT_DEVICE:
        return "it is a device, not a regular file";
    case PLATFORM_OUTPUT_SOCKET:
        return "it is a socket or another special file, not a regular file";
    case PLATFORM_OUTPUT_DANGLING_LINK:
        return "it is a symbolic link to a file that does not exist";
    case PLATFORM_OUTPUT_READ_ONLY:
        return "the file may not be written";
    case PLATFORM_OUTPUT_NO_FOLDER:
        return "no file can be made in its folder";
    case PLATFORM_OUTPUT_IS_INPUT:
        return "it is the input file";
    case PLATFORM_OUTPUT_TAKEN:
        gTakenReason = std::string("the option ") + PlatformOutputConflict() +
                       " of this run writes the same file";
        return gTakenReason.c_str();
    case PLATFORM_OUTPUT_CHANGED:
        return "the path led to another file when it was to be replaced";
    }
    return "";
}

const char* PlatformReplaceReason(const PlatformReplacement* replacement) {
    // A system error outranks the rule's fault; with neither set, error 0 yields the text for no
    // reason given.
    if (replacement->error != 0 || replacement->fault == PLATFORM_OUTPUT_OK) {
        return PlatformErrorText(replacement->error);
    }
    return PlatformOutputReason(replacement->fault);
}

const char* PlatformErrorText(int error) {
    switch (error) {
    case 0:
        return "no reason given by the system";
    case ENOSPC:
        return "no space left on the device";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EFBIG:
        return "the file would exceed the size allowed";
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EBUSY:
        return "another program holds the file open and does not let it be replaced (or it may "
               "not be replaced)";
    case EIO:
        return "an input/output error";
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ENAMETOOLONG:
        return "the name is too long";
    case EXDEV:
        return "the file moved to another file system";
    case ENOMEM:
        return "no memory";
    default:
        // strerror may reuse its buffer, so this text holds only until its next call.
        return std::strerror(error);
    }
}
