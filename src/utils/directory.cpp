#include "utils/directory.hpp"

#include <dirent.h>
#include <fcntl.h>

Expected<std::uint64_t> countEntries(const char* path) { return countEntriesAt(AT_FDCWD, path); }

Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path) {
    sys::Dir dir = TRY(sys::opendirat(dir_fd, path));
    return countEntriesIn(dir);
}

Expected<std::uint64_t> countEntriesIn(sys::Dir& dir) {
    std::uint64_t count = 0;
    while (TRY(dir.next())) ++count;
    return count;
}

Expected<unsigned char> entryType(int dir_fd, const sys::DirEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    const Expected<struct stat> found = sys::fstatat(dir_fd, entry.name.data(), AT_SYMLINK_NOFOLLOW);
    if (found) return static_cast<unsigned char>(IFTODT(found->st_mode));
    if (found.error() == Error::FileNotFound) return static_cast<unsigned char>(DT_UNKNOWN);
    return std::unexpected(found.error());
}

bool isLink(int dir_fd, const char* name) {
    const Expected<struct stat> found = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    return found && S_ISLNK(found->st_mode);
}
