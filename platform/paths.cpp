// The output rule's reasons in words, the same on every platform.
#include "platform/paths_common.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Claim {
    std::string owner;
    std::string path;
    PathIdentity identity; // known when the file existed at the claim
};

PathIdentity gInput = {false, 0, 0};
std::vector<Claim> gClaims;
std::string gConflict;
std::string gTakenReason;

bool Same(const PathIdentity& a, const PathIdentity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

} // namespace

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
        return "another program holds the file open and does not let it be replaced";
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
        return std::strerror(error);
    }
}
