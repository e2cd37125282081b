// Each errno the program meets has its own Error, and every Error its name.
#include "utils/error.hpp"

#include "support/cases.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

// One row of the table: an errno value and the `Error` it must become.
struct ErrnoCase {
    // The errno's name, an underscore, then the exact text `errorName` must give. The test reads
    // the second half, so it is an expected value and not just a label. The first half keeps rows
    // apart that share an `Error`.
    const char* name;
    int errno_value;
    Error error;
};
// GoogleTest finds this by the argument's type and prints the row's name in its messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ErrnoCase& c, std::ostream* out) { *out << c.name; }

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

// Checks two steps for each row: the errno to its `Error`, then that `Error` to its name. A wrong
// mapping fails both, a wrong name only the second.
TEST_P(ErrnoMapping, GivesItsErrorAndThatErrorsName) {
    const ErrnoCase& c = GetParam();
    EXPECT_EQ(errorFromErrno(c.errno_value), c.error);
    // Cuts the row's name after its first underscore: in "ENOENT_FileNotFound" that is at 6, so
    // the text from 7 on, "FileNotFound", is compared. The part before it must therefore hold no
    // underscore itself.
    EXPECT_EQ(errorName(errorFromErrno(c.errno_value)), std::string(c.name).substr(std::string(c.name).find('_') + 1));
}

// The mapping is not one to one: ENODEV and ENXIO both give NoDevice, EFBIG and EOVERFLOW both
// give FileTooBig. EACCES and EPERM stay apart, as AccessDenied and PermissionDenied. Zero is no
// errno at all, and it too gives Unexpected, not some sign of success. A new mapping needs a row
// here, with its `Error` spelled in the name just as `errorName` gives it.
INSTANTIATE_TEST_SUITE_P(, ErrnoMapping,
                         ::testing::Values(ErrnoCase{"ENOENT_FileNotFound", ENOENT, Error::FileNotFound},
                                           ErrnoCase{"EACCES_AccessDenied", EACCES, Error::AccessDenied},
                                           ErrnoCase{"EPERM_PermissionDenied", EPERM, Error::PermissionDenied},
                                           ErrnoCase{"EISDIR_IsDir", EISDIR, Error::IsDir},
                                           ErrnoCase{"ENOTDIR_NotDir", ENOTDIR, Error::NotDir},
                                           ErrnoCase{"ENAMETOOLONG_NameTooLong", ENAMETOOLONG, Error::NameTooLong},
                                           ErrnoCase{"ELOOP_SymLinkLoop", ELOOP, Error::SymLinkLoop},
                                           ErrnoCase{"EMFILE_ProcessFdQuotaExceeded", EMFILE,
                                                     Error::ProcessFdQuotaExceeded},
                                           ErrnoCase{"ENFILE_SystemFdQuotaExceeded", ENFILE,
                                                     Error::SystemFdQuotaExceeded},
                                           ErrnoCase{"ENOMEM_SystemResources", ENOMEM, Error::SystemResources},
                                           ErrnoCase{"ENODEV_NoDevice", ENODEV, Error::NoDevice},
                                           ErrnoCase{"ENXIO_NoDevice", ENXIO, Error::NoDevice},
                                           ErrnoCase{"EROFS_ReadOnlyFileSystem", EROFS, Error::ReadOnlyFileSystem},
                                           ErrnoCase{"ENOSPC_NoSpaceLeft", ENOSPC, Error::NoSpaceLeft},
                                           ErrnoCase{"EDQUOT_DiskQuota", EDQUOT, Error::DiskQuota},
                                           ErrnoCase{"EEXIST_PathAlreadyExists", EEXIST, Error::PathAlreadyExists},
                                           ErrnoCase{"EBUSY_DeviceBusy", EBUSY, Error::DeviceBusy},
                                           ErrnoCase{"ETXTBSY_FileBusy", ETXTBSY, Error::FileBusy},
                                           ErrnoCase{"EIO_InputOutput", EIO, Error::InputOutput},
                                           ErrnoCase{"EAGAIN_WouldBlock", EAGAIN, Error::WouldBlock},
                                           ErrnoCase{"EFBIG_FileTooBig", EFBIG, Error::FileTooBig},
                                           ErrnoCase{"EOVERFLOW_FileTooBig", EOVERFLOW, Error::FileTooBig},
                                           ErrnoCase{"ESRCH_ProcessNotFound", ESRCH, Error::ProcessNotFound},
                                           ErrnoCase{"ENOEXEC_InvalidExe", ENOEXEC, Error::InvalidExe},
                                           ErrnoCase{"EPIPE_BrokenPipe", EPIPE, Error::BrokenPipe},
                                           // Any other errno, an interrupted call's among them.
                                           ErrnoCase{"EINTR_Unexpected", EINTR, Error::Unexpected},
                                           ErrnoCase{"EINVAL_Unexpected", EINVAL, Error::Unexpected},
                                           ErrnoCase{"zero_Unexpected", 0, Error::Unexpected}),
                         CaseName());

} // namespace
