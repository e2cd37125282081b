/*
 * Counts the store paths of the running system by a shell query, behind a cache. The system path
 * is resolved first, and the hash text of the result is the cache key, so a link that points to a
 * new target gets a new key. A path that does not resolve ends the call before any query.
 */
#include "linux/packages/nix.hpp"

#include "utils/cache_file.hpp"
#include "utils/hash.hpp"
#include "utils/number.hpp"
#include "utils/process.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <array>
#include <climits>

namespace {

// The query always counts the running system; the path countNixPackages is
// given only chooses the cache's key.
constexpr const char* store_query = "nix-store --query --requisites /run/current-system | wc -l";

Expected<String> resolvePath(Allocator allocator, const char* path) {
    std::array<char, PATH_MAX> buffer;
    return String(TRY(sys::realpath(path, buffer)), allocator);
}

} // namespace

Expected<std::uint64_t> parseNixStoreCount(std::string_view output) { return parseU64(trim(output, "\n")); }

Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path) {
    const String resolved = TRY(resolvePath(allocator, system_path));
    const HashText hash = hashText(resolved);
    auto count = [&]() -> Expected<FreshCount> {
        const char* const argv[] = {"sh", "-c", store_query, nullptr};
        // A child that cannot be run, or output that is no number, returns an error instead of a
        // count.
        const ChildOutput output = TRY(runChild(allocator, argv));
        return FreshCount{TRY(parseNixStoreCount(output.stdout_bytes))};
    };
    return countWithCache(allocator, "nix", std::string_view(hash.data(), hash.size()), count);
}
