#include "linux/packages/dpkg.hpp"

#include "utils/file.hpp"
#include "utils/text.hpp"

std::uint64_t countBlankLines(std::string_view text) { return countOccurrences(text, "\n\n"); }

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path) {
    const String status = TRY(readFileAt(allocator, status_path));
    return countBlankLines(status);
}
