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

// Directory listings read with getdents64 straight into a buffer: no
// allocation and none of the checks, flag calls and set-up of a glibc stream,
// on a descriptor that open has already checked and marked close-on-exec.

struct DirEntry {
    std::string_view name;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
};

// The entries in the records one getdents64 call wrote, "." and ".." left
// out, from byte `at` of them on; the names point into those records. A
// record that runs past the bytes given, has no length, or has no NUL in its
// name ends the records, since a loop over it would never end or would read
// past them.
class DirRecords {
public:
    DirRecords() = default;
    explicit DirRecords(std::span<const char> records, std::size_t at = 0) : records_(records), at_(at) {}
    std::optional<DirEntry> next();
    // Where the entries after the last one given start.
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

    // The next entry other than "." and "..", none at the end of the listing.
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
    // Takes the records not yet read along.
    Dir(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    int fd() const { return fd_.get(); }
    // The next entry other than "." and "..", none at the end of the listing.
    // The name is valid until the next call.
    Expected<std::optional<DirEntry>> next() { return entries_.next(); }

private:
    // About a hundred entries of the folders a run lists, in one call.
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
// The same for a directory already open, read from where its listing stands.
Expected<std::uint64_t> countEntriesIn(Dir& dir);

// The type of `entry` of the open directory `dir_fd` (DT_DIR, DT_REG, DT_LNK,
// ...). Where the listing gives none (DT_UNKNOWN: ext4 without filetype, XFS
// with ftype=0, some network file systems), it is looked up without following
// links, so that a link stays a link. An entry removed since the listing
// gives DT_UNKNOWN, which counts as neither a folder nor a file.
Expected<unsigned char> entryType(int dir_fd, const DirEntry& entry);

// Whether `name` in the open directory `dir_fd` is a symbolic link.
bool isLink(int dir_fd, const char* name);

// What opening or reading the listed entry `name` of `dir_fd` gave, or none
// where it failed because the entry was removed since the listing (an app
// being uninstalled): such an entry counts as not there. The name may have
// been made again since; only a link can be there and still give FileNotFound,
// so a link that leads nowhere keeps its error, as every other error is kept.
template <class T> Expected<std::optional<T>> unlessGone(int dir_fd, const char* name, Expected<T> found) {
    if (found) return std::optional<T>(std::move(*found));
    if (found.error() == Error::FileNotFound && !isLink(dir_fd, name)) return std::optional<T>();
    return std::unexpected(found.error());
}
