/*
 * Reads the os-release file and copies the display name out of it, since the parser returns a view
 * into the text it is given.
 */
#include "linux/system/os.hpp"

#include "utils/file.hpp"
#include "utils/text.hpp"

std::optional<std::string_view> parseOsRelease(std::string_view text) {
    std::optional<std::string_view> name;
    forEachLine(text, [&](std::string_view line) {
        if (!line.starts_with("PRETTY_NAME")) return true;
        std::optional<std::string_view> value = secondPiece(line, '=');
        // PRETTY_NAME="Debian" gives "Debian" with its quotes here; the trim below removes them.
        if (!value) return true;
        name = trim(*value, "\"");
        return false;
    });
    return name;
}

Expected<String> getOsInfo(Allocator allocator, const char* path) {
    const String content = TRY(readFileAt(allocator, path));
    return String(parseOsRelease(content).value_or("Unknown"), allocator);
}
