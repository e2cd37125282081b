/*
 * Builds the two lines that need no probe: the custom module's, which is its key alone in its
 * colour, and the user and host heading.
 */
#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"

Expected<Result> getFormattedCustom(Allocator allocator, std::string_view key, std::string_view key_color) {
    return concatLine(allocator, {key_color, key, Reset});
}

Line getFormattedUsernameHostname(Allocator allocator, std::string_view color, std::string_view username,
                                  std::string_view hostname) {
    Line line(allocator);
    // Room for both colours, both names, both resets and the single '@', reserved before the first
    // append.
    line.reserve(2 * color.size() + username.size() + hostname.size() + 2 * Reset.size() + 1);
    line.append(color);
    appendShown(line, username);
    line.append(Reset);
    line.push_back('@');
    line.append(color);
    appendShown(line, hostname);
    line.append(Reset);
    return line;
}
