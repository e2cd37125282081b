#include "linux/packages/dpkg.hpp"

#include "utils/blank_lines.hpp"
#include "utils/cache_file.hpp"
#include "utils/file.hpp"
#include "utils/number.hpp"
#include "utils/path.hpp"
#include "utils/text.hpp"

#include <optional>
#include <fcntl.h>

String formatDpkgCacheKey(Allocator allocator, const struct stat& st) {
    String key(allocator);
    for (const std::uint64_t number : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                       static_cast<std::uint64_t>(st.st_size)}) {
        appendDecimal(key, number);
        key.push_back(' ');
    }
    for (const struct timespec& time : {st.st_mtim, st.st_ctim}) {
        appendDecimal(key, static_cast<std::int64_t>(time.tv_sec));
        key.push_back('.');
        appendDecimal(key, static_cast<std::int64_t>(time.tv_nsec));
        key.push_back(' ');
    }
    key.pop_back();
    return key;
}

Expected<std::uint64_t> parseDpkgCache(std::string_view contents, std::string_view key) {
    const std::size_t newline = contents.find('\n');
    if (newline == std::string_view::npos || contents.substr(0, newline) != key) return fail(Error::InvalidCache);
    const Expected<std::uint64_t> count = parseU64(contents.substr(newline + 1));
    if (!count) return fail(Error::InvalidCache);
    return count;
}

String formatDpkgCache(Allocator allocator, std::string_view key, std::uint64_t count) {
    String contents(key, allocator);
    contents.push_back('\n');
    appendDecimal(contents, count);
    return contents;
}

bool hasSettled(const struct timespec& changed, const struct timespec& now, std::int64_t settle_nanoseconds) {
    constexpr std::int64_t per_second = 1'000'000'000;
    // Whole seconds apart first: the nanoseconds of a time from before 1970
    // or of a far future do not fit.
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(changed.tv_sec);
    if (seconds < 0) return false;
    if (seconds > settle_nanoseconds / per_second + 1) return true;
    return seconds * per_second + (now.tv_nsec - changed.tv_nsec) >= settle_nanoseconds;
}

namespace {

constexpr const char* cache_file_name = "dpkg_cache";

// The cache folder as far as it is there, none where this run may keep
// nothing in it.
std::optional<OwnedFolder> openDpkgCacheFolder(Allocator allocator) {
    const Expected<String> path = getCacheFolderPath(allocator, "dpkg");
    if (!path) return std::nullopt;
    Expected<OwnedFolder> folder = openOwnedFolder(allocator, *path);
    if (!folder || folder->reached == OwnedFolder::Reached::untrusted) return std::nullopt;
    return std::move(*folder);
}

} // namespace

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path,
                                          std::int64_t settle_nanoseconds) {
    // Every record of the status file ends with a blank line.
    constexpr ChunkedCount counter = {countBlankLines, unpairedNewline};
    const sys::Fd status = TRY(sys::open(status_path, O_RDONLY));
    const struct stat st = TRY(sys::fstat(status.get()));
    if (!S_ISREG(st.st_mode)) return countInFile(allocator, status, st, counter);

    std::optional<OwnedFolder> folder = openDpkgCacheFolder(allocator);
    const String key = formatDpkgCacheKey(allocator, st);
    if (folder && folder->reached == OwnedFolder::Reached::folder) {
        const Expected<String> contents = readCacheFile(allocator, folder->fd.get(), cache_file_name);
        if (contents) {
            const Expected<std::uint64_t> cached = parseDpkgCache(*contents, key);
            if (cached) return cached;
        }
    }
    const std::uint64_t count = TRY(countInFile(allocator, status, st, counter));
    // Keeping the count is housekeeping: a folder that cannot be made or a
    // full disk costs the count nothing.
    if (folder && hasSettled(st.st_ctim, sys::clockGettime(CLOCK_REALTIME), settle_nanoseconds))
        (void)writeCacheFile(allocator, *folder, cache_file_name, formatDpkgCache(allocator, key, count));
    return count;
}
