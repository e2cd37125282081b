#pragma once

// Counts that are slow to take, kept between runs. Each has a folder of its
// own under the user's cache folder, where "<name>/<name>_cache" holds the
// key the count was taken under, a newline and the count. The folder is
// walked once under the rules of OwnedFolder, and every open, write and
// rename goes through its descriptor. The file is replaced by a rename, so
// that runs started together read either the old file or the new one, never
// part of either. The cache is housekeeping: nothing about it is ever an
// error of the run, and where it cannot be used or kept the count is taken
// afresh.

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// A real cache file is far smaller, so a larger file is not a cache and is
// not read.
inline constexpr std::size_t cache_read_limit = 4096;

// A count taken afresh, and whether it may be kept for later runs.
struct FreshCount {
    std::uint64_t count;
    bool keep = true;
};

// How a count is taken afresh: a callable the cache borrows for one call.
class CountAfresh {
public:
    template <class Count>
    CountAfresh(Count& count)
        : object_(&count), call_([](void* object) { return (*static_cast<Count*>(object))(); }) {}
    Expected<FreshCount> operator()() const { return call_(object_); }

private:
    void* object_;
    Expected<FreshCount> (*call_)(void*);
};

// The count kept in the cache `name` under `key`; otherwise the count that
// `count` takes, which is then kept in the cache if its `keep` says so. The
// errors of `count` are passed on; errors of the cache never are.
Expected<std::uint64_t> countWithCache(Allocator allocator, std::string_view name, std::string_view key,
                                       CountAfresh count);

// "$XDG_CACHE_HOME/kestrion/<name>" where XDG_CACHE_HOME is an absolute
// path, else "$HOME/.cache/kestrion/<name>" where HOME is one. A relative
// path in either is ignored, as the XDG base-directory rules say, because the
// working folder may belong to anyone: then there is no cache.
std::optional<String> getCacheFolderPath(Allocator allocator, std::string_view name);

// The count a cache file holds for `key`: InvalidCache where its first line
// is another key, there is no count line, or that line is not a number.
// Lines after it are left unread.
Expected<std::uint64_t> parseCachedCount(std::string_view contents, std::string_view key);
String formatCachedCount(Allocator allocator, std::string_view key, std::uint64_t count);

// Whether `name` has the form of a temporary file's name for `file_name`:
// `file_name`, ".", a process id, ".", a count of nanoseconds, all in
// digits.
bool isTemporaryCacheName(std::string_view name, std::string_view file_name);
