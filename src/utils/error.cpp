/*
 * Turns system error numbers into Error values and Error values into their names, each with a
 * fallback for a value it does not list.
 */
#include "utils/error.hpp"

#include <cerrno>

std::string_view errorName(Error error) {
    switch (error) {
#define KESTRION_ERROR_NAME(name)                                                                                      \
    case Error::name: return #name;
        // Expands to one case for each entry of the list, so a new error gets its name without an
        // edit here.
        KESTRION_ERRORS(KESTRION_ERROR_NAME)
#undef KESTRION_ERROR_NAME
    }
    return "Unexpected";
}

Error errorFromErrno(int errno_value) {
    switch (errno_value) {
    case ENOENT: return Error::FileNotFound;
    case EACCES: return Error::AccessDenied;
    case EPERM: return Error::PermissionDenied;
    case EISDIR: return Error::IsDir;
    case ENOTDIR: return Error::NotDir;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ELOOP: return Error::SymLinkLoop;
    case EMFILE: return Error::ProcessFdQuotaExceeded;
    case ENFILE: return Error::SystemFdQuotaExceeded;
    // A system call's ENOMEM is reported as SystemResources, not as OutOfMemory.
    case ENOMEM: return Error::SystemResources;
    case ENODEV:
    case ENXIO: return Error::NoDevice;
    case EROFS: return Error::ReadOnlyFileSystem;
    case ENOSPC: return Error::NoSpaceLeft;
    case EDQUOT: return Error::DiskQuota;
    case EEXIST: return Error::PathAlreadyExists;
    case EBUSY: return Error::DeviceBusy;
    case ETXTBSY: return Error::FileBusy;
    case EIO: return Error::InputOutput;
    case EAGAIN: return Error::WouldBlock;
    case EFBIG:
    case EOVERFLOW: return Error::FileTooBig;
    case ESRCH: return Error::ProcessNotFound;
    case ENOEXEC: return Error::InvalidExe;
    case EPIPE: return Error::BrokenPipe;
    // EINTR, for one, ends up here; the number itself is not kept.
    default: return Error::Unexpected;
    }
}
