#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <sys/stat.h>
#include <time.h>
#include <string_view>

// What a count is kept under between runs: the status file's identity, its
// device, inode, size, and modification and change times to the nanosecond.
// dpkg replaces the file by a rename, which makes a new inode; any write in
// place changes the change time.
String formatDpkgCacheKey(Allocator allocator, const struct stat& st);

// A file system keeps a change time only as fine as its clock's tick (a
// second, on some), so a second write within the tick of the first leaves
// the same times. A count is kept only once its status file has been left
// alone this long, so that no later change can leave its key as it was.
inline constexpr std::int64_t dpkg_settle_nanoseconds = 2'000'000'000;
// Whether a status file last changed at `changed` has been left alone for
// `settle_nanoseconds` at `now`; not where the change time is later than
// `now`.
bool hasSettled(const struct timespec& changed, const struct timespec& now, std::int64_t settle_nanoseconds);

// The number of records in the status file, a regular file (a FIFO or a
// device is NotRegularFile). The count is kept in the cache "dpkg" under
// the file's identity and taken from there while the file is the same; a
// cache that is missing, unusable or stale means a fresh count.
// `settle_nanoseconds` is dpkg_settle_nanoseconds except in tests.
Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path = "/var/lib/dpkg/status",
                                          std::int64_t settle_nanoseconds = dpkg_settle_nanoseconds);
