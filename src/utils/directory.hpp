#pragma once

#include "utils/error.hpp"
#include "utils/sys.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// Directory listings are read with getdents64 straight into a buffer. This
// avoids the allocation, checks, flag calls and set-up of a glibc DIR stream,
// which repeat what open has already done (checked the descriptor and marked
// it close-on-exec).

struct DirEntry {
    std::string_view name;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
};

// The entries in the records one getdents64 call wrote, from byte `at` on,
// leaving out "." and ".."; the names point into those records. A record
// that runs past the bytes given, is too short to hold a name, or has no NUL
// in its name ends the records, since a loop over it would never end or
// would read past them.
class DirRecords {
public:
    DirRecords() = default;
    explicit DirRecords(std::span<const char> records, std::size_t at = 0) : records_(records), at_(at) {}
    std::optional<DirEntry> next();
    // The offset of the record after the last entry returned.
    std::size_t position() const { return at_; }

private:
    std::span<const char> records_;
    std::size_t at_ = 0;
};

// The entries of an open directory, read into a buffer the caller lends
// (8-byte aligned, large enough for one entry). The descriptor stays the
// caller's.
class DirEntries {
public:
    DirEntries(int dir_fd, std::span<char> buffer) : fd_(dir_fd), buffer_(buffer) {}

    // The next entry other than "." and "..", std::nullopt at the end.
    // The name is valid until the next call.
    Expected<std::optional<DirEntry>> next();

private:
    friend class Dir;

    int fd_;
    std::span<char> buffer_;
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    bool done_ = false;
};

// An open directory that owns its descriptor and a buffer for its listing,
// for a listing kept open while the entries in it are opened.
class Dir {
public:
    explicit Dir(sys::Fd fd) : fd_(std::move(fd)), entries_(fd_.get(), buffer_) {}
    // Copies the records not yet read into the new buffer.
    Dir(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    int fd() const { return fd_.get(); }
    // The next entry other than "." and "..", std::nullopt at the end.
    // The name is valid until the next call.
    Expected<std::optional<DirEntry>> next() { return entries_.next(); }

private:
    // Holds about a hundred entries of the folders a run lists, so that one
    // getdents64 call reads most of them.
    static constexpr std::size_t buffer_size = 4096;

    sys::Fd fd_;
    alignas(8) std::array<char, buffer_size> buffer_;
    DirEntries entries_;
};

Expected<Dir> openDir(const char* path);
Expected<Dir> openDirAt(int dir_fd, const char* path);

// The number of entries of every type in a directory, "." and ".." left out.
Expected<std::uint64_t> countEntries(const char* path);
// The same for `path` opened relative to the open directory `dir_fd`.
Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path);
// The same for a directory already open, counting from where its listing
// has reached.
Expected<std::uint64_t> countEntriesIn(Dir& dir);

// The type of `entry` of the open directory `dir_fd` (DT_DIR, DT_REG, DT_LNK,
// ...). Where the listing gives none (DT_UNKNOWN: ext4 without filetype, XFS
// with ftype=0, some network file systems), it is looked up without following
// links, so that a link stays a link. An entry removed since the listing
// gives DT_UNKNOWN, which counts as neither a folder nor a file.
Expected<unsigned char> entryType(int dir_fd, const DirEntry& entry);

// Whether `name` in the open directory `dir_fd` is a symbolic link.
bool isLink(int dir_fd, const char* name);

// The result of opening or reading the listed entry `name` of `dir_fd`, or
// std::nullopt where it failed because the entry was removed since the
// listing (an app being uninstalled): such an entry counts as not there. The
// name may have been made again since; only a link can exist and still give
// FileNotFound, so a link that leads nowhere keeps its error, as every other
// error is kept.
template <class T> Expected<std::optional<T>> unlessGone(int dir_fd, const char* name, Expected<T> found) {
    if (found) return std::optional<T>(std::move(*found));
    if (found.error() == Error::FileNotFound && !isLink(dir_fd, name)) return std::optional<T>();
    return std::unexpected(found.error());
}
