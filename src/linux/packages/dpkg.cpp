/*
 * Counts the records of dpkg's status file and keeps the count under a key made of the file's
 * stat. The one open file supplies the key, the bytes counted and the change time. A count is
 * marked fit to keep only if hasSettled finds that change time old enough.
 */
#include "linux/packages/dpkg.hpp"

#include "utils/blank_lines.hpp"
#include "utils/cache_file.hpp"
#include "utils/file.hpp"
#include "utils/number.hpp"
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
        // The nanoseconds are a plain number without leading zeros, not a decimal fraction: 5 s
        // and 40 ns give "5.40".
        key.push_back('.');
        appendDecimal(key, static_cast<std::int64_t>(time.tv_nsec));
        key.push_back(' ');
    }
    key.pop_back();
    return key;
}

bool hasSettled(const struct timespec& changed, const struct timespec& now, std::int64_t settle_nanoseconds) {
    constexpr std::int64_t per_second = 1'000'000'000;
    // Whole seconds apart first: the nanoseconds of a time from before 1970
    // or far in the future do not fit.
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(changed.tv_sec);
    if (seconds < 0) return false;
    // For 2'000'000'000 the limit is 3, so 4 seconds or more pass here and the product below stays
    // small.
    if (seconds > settle_nanoseconds / per_second + 1) return true;
    // The nanosecond difference may be negative: from 10.9 s to 12.1 s gives 2'000'000'000 -
    // 800'000'000, which is under two seconds.
    return seconds * per_second + (now.tv_nsec - changed.tv_nsec) >= settle_nanoseconds;
}

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path,
                                          std::int64_t settle_nanoseconds) {
    // Every record of the status file ends with a blank line.
    const SystemFile status = TRY(openSystemFile(AT_FDCWD, status_path));
    auto count = [&]() -> Expected<FreshCount> {
        const std::uint64_t records = TRY(countInFile(allocator, status, {countBlankLines, unpairedNewline}));
        return FreshCount{records, hasSettled(status.st.st_ctim, sys::clockGettime(CLOCK_REALTIME), settle_nanoseconds)};
    };
    return countWithCache(allocator, "dpkg", formatDpkgCacheKey(allocator, status.st), count);
}
