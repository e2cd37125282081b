#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"

Expected<Result> getFormattedCustom(Allocator allocator, std::string_view key, std::string_view key_color) {
    return concatLine(allocator, {key_color, key, Reset});
}

Line getFormattedUsernameHostname(Allocator allocator, std::string_view color, std::string_view username,
                                  std::string_view hostname) {
    return concatLine(allocator, {color, username, Reset, "@", color, hostname, Reset});
}
