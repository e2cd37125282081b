#include "utils/cache_file.hpp"

#include "utils/directory.hpp"
#include "utils/env.hpp"
#include "utils/file.hpp"
#include "utils/number.hpp"
#include "utils/owned_folder.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <limits>
#include <time.h>

namespace {

// The new contents are written to a temporary file beside the cache, which is
// then renamed over it. If the rename does not happen, the file is removed.
class TemporaryCacheFile {
public:
    TemporaryCacheFile(int dir_fd, String name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    TemporaryCacheFile(const TemporaryCacheFile&) = delete;
    TemporaryCacheFile& operator=(const TemporaryCacheFile&) = delete;
    ~TemporaryCacheFile() {
        if (!kept_) (void)sys::unlinkat(dir_fd_, name_.c_str(), 0);
    }
    Expected<void> replace(const char* target) {
        TRY(sys::renameat(dir_fd_, name_.c_str(), dir_fd_, target));
        kept_ = true;
        return {};
    }

private:
    int dir_fd_;
    String name_;
    bool kept_ = false;
};

// A name no other run writing at the same moment uses: the process id tells
// apart runs on one system, the clock tells apart runs in containers that
// share a home folder.
String temporaryCacheName(Allocator allocator, std::string_view file_name, std::uint64_t attempt) {
    const timespec now = sys::clockGettime(CLOCK_MONOTONIC);
    String name(file_name, allocator);
    name.push_back('.');
    appendDecimal(name, static_cast<std::uint64_t>(sys::getpid()));
    name.push_back('.');
    appendDecimal(name, static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                            static_cast<std::uint64_t>(now.tv_nsec) + attempt);
    return name;
}

// A run that ended between making its temporary file and the rename leaves
// that file behind. A file older than a minute cannot be one that another run
// is still writing, because a run writes its file as soon as it has made it.
// Only regular files with temporary-file names are removed, and they are
// checked and removed through the open folder without following links. This
// is housekeeping: a listing that fails, or a file that cannot be removed
// (another run removed it first, or it is another user's), does not affect
// the count.
void removeLeftoverTemporaryFiles(int dir_fd, std::string_view file_name) {
    constexpr time_t left_for = 60;
    const timespec now = sys::clockGettime(CLOCK_REALTIME);
    // The walk's descriptor is O_PATH, which cannot list the folder.
    const Expected<sys::Fd> folder = sys::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    if (!folder) return;
    alignas(8) std::array<char, 2048> listing;
    DirEntries entries(folder->get(), listing);
    for (;;) {
        const Expected<std::optional<DirEntry>> entry = entries.next();
        if (!entry || !*entry) return;
        const DirEntry& found = **entry;
        if (found.type != DT_REG && found.type != DT_UNKNOWN) continue;
        if (!isTemporaryCacheName(found.name, file_name)) continue;
        // The name points into the listing's own record, which ends in a NUL.
        const char* name = found.name.data();
        const Expected<struct stat> st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISREG(st->st_mode) || st->st_mtim.tv_sec + left_for >= now.tv_sec) continue;
        (void)sys::unlinkat(dir_fd, name, 0);
    }
}

// The bytes of `file_name` in `dir_fd`. InvalidCache where the file cannot be
// one that this user's runs wrote, or cannot be read right away in a single
// read: a link, a FIFO, a device, a socket, a file larger than
// cache_read_limit, a file that another user owns or that its group or others
// may write. The open cannot follow a link or wait, and a device is never
// read. Other errors are passed on.
Expected<String> readCacheFile(Allocator allocator, int dir_fd, const char* file_name) {
    Expected<sys::Fd> file = sys::openat(dir_fd, file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // A link, and a socket (opening one fails with ENXIO), are not a cache.
    if (!file && (file.error() == Error::SymLinkLoop || file.error() == Error::NoDevice))
        return fail(Error::InvalidCache);
    if (!file) return fail(file.error());
    const struct stat st = TRY(sys::fstat(file->get()));
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(cache_read_limit)) return fail(Error::InvalidCache);
    if (st.st_uid != sys::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return fail(Error::InvalidCache);
    return readFile(allocator, *file, sizeToRead(st));
}

// Makes the missing folders, then replaces `file_name` in the folder with
// `contents`, after removing temporary files that ended runs left behind.
// Nothing is written if a folder on the way turns out untrusted. Only the
// user may read or write the file, whatever the umask: a group or others who
// could write it could forge a count.
Expected<void> writeCacheFile(Allocator allocator, OwnedFolder& folder, const char* file_name,
                              std::string_view contents) {
    constexpr unsigned file_mode = 0600;
    TRY(makeDirectories(folder, 0755));
    if (folder.reached != OwnedFolder::Reached::folder) return {};
    const int dir_fd = folder.fd.get();
    removeLeftoverTemporaryFiles(dir_fd, file_name);
    for (std::uint64_t attempt = 0;; ++attempt) {
        String name = temporaryCacheName(allocator, file_name, attempt);
        // Created exclusively, so that no other run's file is ever written into.
        Expected<sys::Fd> file = sys::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, file_mode);
        if (!file && file.error() == Error::PathAlreadyExists && attempt < 16) continue;
        if (!file) return fail(file.error());
        TemporaryCacheFile temporary(dir_fd, std::move(name));
        // Set again because the umask may have removed the owner's bits too.
        TRY(sys::fchmod(file->get(), file_mode));
        TRY(sys::writeAll(file->get(), contents));
        return temporary.replace(file_name);
    }
}

// The cache folder, walked as far as it exists; none where this run must not
// keep a cache.
std::optional<OwnedFolder> openCacheFolder(Allocator allocator, std::string_view name) {
    const std::optional<String> path = getCacheFolderPath(allocator, name);
    if (!path) return std::nullopt;
    // A folder missing inside a link's target (FileNotFound) also means no
    // cache, because only the path's own folders are ever made.
    Expected<OwnedFolder> folder = openOwnedFolder(allocator, *path);
    if (!folder || folder->reached == OwnedFolder::Reached::untrusted) return std::nullopt;
    return std::move(*folder);
}

} // namespace

Expected<std::uint64_t> countWithCache(Allocator allocator, std::string_view name, std::string_view key,
                                       CountAfresh count) {
    String file_name(name, allocator);
    file_name.append("_cache");
    std::optional<OwnedFolder> folder = openCacheFolder(allocator, name);
    if (folder && folder->reached == OwnedFolder::Reached::folder) {
        const Expected<String> contents = readCacheFile(allocator, folder->fd.get(), file_name.c_str());
        if (contents) {
            const Expected<std::uint64_t> cached = parseCachedCount(*contents, key);
            if (cached) return cached;
        }
    }
    const FreshCount fresh = TRY(count());
    // A folder that cannot be made, a full disk or a file-size limit does not
    // affect the count.
    if (folder && fresh.keep)
        (void)writeCacheFile(allocator, *folder, file_name.c_str(), formatCachedCount(allocator, key, fresh.count));
    return fresh.count;
}

std::optional<String> getCacheFolderPath(Allocator allocator, std::string_view name) {
    const std::optional<std::string_view> xdg_cache_home = getEnv("XDG_CACHE_HOME");
    if (xdg_cache_home && xdg_cache_home->starts_with('/'))
        return joinPath(allocator, {*xdg_cache_home, "kestrion", name});
    const std::optional<std::string_view> home = getEnv("HOME");
    if (!home || !home->starts_with('/')) return std::nullopt;
    return joinPath(allocator, {*home, ".cache", "kestrion", name});
}

Expected<std::uint64_t> parseCachedCount(std::string_view contents, std::string_view key) {
    const std::size_t newline = contents.find('\n');
    if (newline == std::string_view::npos || contents.substr(0, newline) != key) return fail(Error::InvalidCache);
    const Expected<std::uint64_t> count = parseU64(*secondPiece(contents, '\n'));
    if (!count) return fail(Error::InvalidCache);
    return count;
}

String formatCachedCount(Allocator allocator, std::string_view key, std::uint64_t count) {
    String contents(allocator);
    contents.reserve(key.size() + 1 + std::numeric_limits<std::uint64_t>::digits10 + 1);
    contents.append(key);
    contents.push_back('\n');
    appendDecimal(contents, count);
    return contents;
}

bool isTemporaryCacheName(std::string_view name, std::string_view file_name) {
    if (!name.starts_with(file_name) || name.size() == file_name.size() || name[file_name.size()] != '.')
        return false;
    name.remove_prefix(file_name.size() + 1);
    auto digits = [&name] {
        const std::size_t n = std::min(name.find_first_not_of("0123456789"), name.size());
        name.remove_prefix(n);
        return n > 0;
    };
    if (!digits() || !name.starts_with('.')) return false;
    name.remove_prefix(1);
    return digits() && name.empty();
}
