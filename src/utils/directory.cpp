/*
 * Turns the raw records of getdents64 into entries. DirEntries::next walks the buffer through a
 * DirRecords that resumes at the saved offset, and refills it once no entry is left, overwriting
 * the names handed out before. The functions without a descriptor pass AT_FDCWD, so their paths
 * are relative to the working folder.
 */
#include "utils/directory.hpp"

#include <cstring>
#include <fcntl.h>

std::optional<DirEntry> DirRecords::next() {
    constexpr std::size_t name_at = offsetof(struct dirent64, d_name);
    while (at_ < records_.size()) {
        const char* record = records_.data() + at_;
        const std::size_t left = records_.size() - at_;
        unsigned short length = 0;
        unsigned char type = DT_UNKNOWN;
        // `name_at` is 19 on Linux: with 19 bytes or fewer left, `length` stays 0 and the walk
        // ends below.
        if (left > name_at) {
            std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
            std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
        }
        if (length <= name_at || length > left) break;
        const std::size_t name_size = ::strnlen(record + name_at, length - name_at);
        if (name_size == length - name_at) break;
        // Advanced before the dot test, or `continue` would meet the same record for ever.
        at_ += length;
        const std::string_view name(record + name_at, name_size);
        if (name == "." || name == "..") continue;
        return DirEntry{name, type};
    }
    at_ = records_.size();
    return std::nullopt;
}

Expected<std::optional<DirEntry>> DirEntries::next() {
    for (;;) {
        DirRecords records(std::span<const char>(buffer_.data(), filled_), at_);
        const std::optional<DirEntry> entry = records.next();
        at_ = records.position();
        if (entry) return entry;
        if (done_) return std::nullopt;
        filled_ = TRY(sys::getdents64(fd_, buffer_));
        at_ = 0;
        // Later calls then return std::nullopt without asking the kernel again.
        if (filled_ == 0) done_ = true;
    }
}

Dir::Dir(Dir&& other) noexcept : fd_(std::move(other.fd_)), entries_(other.entries_) {
    // The copied `entries_` still refers to the other object's buffer. `at_` stays right because
    // the bytes keep their offsets.
    entries_.fd_ = fd_.get();
    entries_.buffer_ = buffer_;
    std::memcpy(buffer_.data(), other.buffer_.data(), entries_.filled_);
}

Expected<Dir> openDir(const char* path) { return openDirAt(AT_FDCWD, path); }

Expected<Dir> openDirAt(int dir_fd, const char* path) {
    return Dir(TRY(sys::openat(dir_fd, path, O_RDONLY | O_DIRECTORY)));
}

Expected<std::uint64_t> countEntries(const char* path) { return countEntriesAt(AT_FDCWD, path); }

Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path) {
    Dir dir = TRY(openDirAt(dir_fd, path));
    return countEntriesIn(dir);
}

Expected<std::uint64_t> countEntriesIn(Dir& dir) {
    std::uint64_t count = 0;
    while (TRY(dir.next())) ++count;
    return count;
}

Expected<unsigned char> entryType(int dir_fd, const DirEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    // DirRecords::next has checked the NUL after the name, so data() works as a C string.
    const Expected<struct stat> found = sys::fstatat(dir_fd, entry.name.data(), AT_SYMLINK_NOFOLLOW);
    if (found) return static_cast<unsigned char>(IFTODT(found->st_mode));
    if (found.error() == Error::FileNotFound) return static_cast<unsigned char>(DT_UNKNOWN);
    return std::unexpected(found.error());
}

bool isLink(int dir_fd, const char* name) {
    const Expected<struct stat> found = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    // A failed lookup counts as no link.
    return found && S_ISLNK(found->st_mode);
}
