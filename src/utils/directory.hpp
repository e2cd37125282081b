#pragma once

#include "utils/error.hpp"
#include "utils/sys.hpp"

#include <cstdint>
#include <optional>
#include <utility>

// The number of entries of every type in a directory, "." and ".." left out.
Expected<std::uint64_t> countEntries(const char* path);
// The same for `path` opened relative to the open directory `dir_fd`.
Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path);

// The type of `entry` of the open directory `dir_fd` (DT_DIR, DT_REG, DT_LNK,
// ...). Where the listing gives none (DT_UNKNOWN: ext4 without filetype, XFS
// with ftype=0, some network file systems), it is looked up without following
// links, so that a link stays a link. An entry removed since the listing
// gives DT_UNKNOWN, which counts as neither a folder nor a file.
Expected<unsigned char> entryType(int dir_fd, const sys::DirEntry& entry);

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
