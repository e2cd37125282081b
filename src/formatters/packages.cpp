/*
 * Passes the text from getPackagesInfo to unspacedLine to make one line, or returns its error.
 */
#include "formatters/formatters.hpp"

#include "linux/packages/packages.hpp"

Expected<Result> getFormattedPackagesInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const String text = TRY(getPackagesInfo(allocator));
    return unspacedLine(allocator, key, key_color, text);
}
