#include "linux/packages/nix.hpp"

#include "utils/hash.hpp"
#include "utils/number.hpp"
#include "utils/process.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <array>
#include <climits>

namespace {

constexpr const char* cache_file_name = "nix_cache";

// Always the running system: the path countNixPackages is given only chooses
// what the cache is keyed on.
constexpr const char* store_query = "nix-store --query --requisites /run/current-system | wc -l";

Expected<String> resolvePath(Allocator allocator, const char* path) {
    std::array<char, PATH_MAX> buffer;
    return String(TRY(sys::realpath(path, buffer)), allocator);
}

} // namespace

bool isTemporaryCacheName(std::string_view name) { return isTemporaryCacheName(name, cache_file_name); }

Expected<std::uint64_t> parseNixCache(std::string_view contents, std::string_view hash_text) {
    const std::size_t newline = contents.find('\n');
    // Without a newline there is no count line to trust, whatever the first line holds.
    if (newline == std::string_view::npos) return fail(Error::InvalidCache);
    if (contents.substr(0, newline) != hash_text) return fail(Error::InvalidCache);
    return parseU64(*secondPiece(contents, '\n'));
}

Expected<std::uint64_t> parseNixStoreCount(std::string_view output) { return parseU64(trim(output, "\n")); }

String formatNixCache(Allocator allocator, std::string_view hash_text, std::uint64_t count) {
    String contents(allocator);
    contents.reserve(hash_text.size() + 1 + 20);
    contents.append(hash_text);
    contents.push_back('\n');
    appendDecimal(contents, count);
    return contents;
}

Expected<String> getNixCachePath(Allocator allocator) { return getCacheFolderPath(allocator, "nix"); }

Expected<std::uint64_t> checkNixCache(Allocator allocator, int dir_fd, std::string_view hash_text) {
    const String contents = TRY(readCacheFile(allocator, dir_fd, cache_file_name));
    return parseNixCache(contents, hash_text);
}

Expected<void> writeNixCache(Allocator allocator, OwnedFolder& folder, std::string_view hash_text,
                             std::uint64_t count) {
    return writeCacheFile(allocator, folder, cache_file_name, formatNixCache(allocator, hash_text, count));
}

Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path) {
    const String resolved = TRY(resolvePath(allocator, system_path));
    const HashText hash = hashText(resolved);
    const std::string_view hash_view(hash.data(), hash.size());

    const String path = TRY(getNixCachePath(allocator));
    // A missing folder, inside a link's target too, is no cache: the count is
    // taken afresh and then cannot be stored.
    Expected<OwnedFolder> folder = openOwnedFolder(allocator, path);
    if (!folder && folder.error() != Error::FileNotFound) return fail(folder.error());
    if (folder && folder->reached == OwnedFolder::Reached::folder) {
        Expected<std::uint64_t> cached = checkNixCache(allocator, folder->fd.get(), hash_view);
        if (cached) return cached;
        if (cached.error() != Error::InvalidCache && cached.error() != Error::FileNotFound) return cached;
    }

    const char* const argv[] = {"sh", "-c", store_query, nullptr};
    const ChildOutput output = TRY(runChild(allocator, argv));
    const std::uint64_t count = TRY(parseNixStoreCount(output.stdout_bytes));
    if (!folder) return fail(folder.error());
    TRY(writeNixCache(allocator, *folder, hash_view, count));
    return count;
}
