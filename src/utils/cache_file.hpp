#pragma once

// The small files a run keeps between runs, each in a folder of its own
// under the user's cache folder. Every open, write and rename acts on the
// folder's descriptor, reached once under the rules of OwnedFolder, and a
// file is replaced by a rename, so that runs started together read the old
// file or the new one, never part of either.

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/path.hpp"

#include <cstddef>
#include <string_view>

// A cache file's formats are far smaller: a larger file is no cache, and is
// never read whole.
inline constexpr std::size_t cache_read_limit = 4096;

// "$XDG_CACHE_HOME/kestrion/<name>" where XDG_CACHE_HOME is set and not
// empty, else "$HOME/.cache/kestrion/<name>"; EnvironmentVariableNotFound
// without either.
Expected<String> getCacheFolderPath(Allocator allocator, std::string_view name);

// The bytes of `file_name` in `dir_fd`. InvalidCache where it is a link, a
// socket, not a regular file, or larger than cache_read_limit: no open of it
// can follow a link, wait or reach a device. Other errors (FileNotFound
// among them) are passed on.
Expected<String> readCacheFile(Allocator allocator, int dir_fd, const char* file_name);

// Makes the folder's missing folders and replaces `file_name` in it with
// `contents`, clearing away temporary files that ended runs left. Nothing is
// written where the folder chain turns out untrusted.
Expected<void> writeCacheFile(Allocator allocator, OwnedFolder& folder, const char* file_name,
                              std::string_view contents);

// Whether `name` is of the form the temporary files of `file_name` are named
// by: `file_name`, ".", a process id, ".", a count of nanoseconds, all in
// digits.
bool isTemporaryCacheName(std::string_view name, std::string_view file_name);
