#include "formatters/formatters.hpp"

#include "linux/user/shell.hpp"
#include "linux/user/terminal.hpp"

Expected<Result> formatShellLine(Allocator allocator, std::string_view key, std::string_view key_color,
                                 std::string_view shell) {
    return plainLine(allocator, key, key_color, shell);
}

Expected<Result> getFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    String shell = TRY(getShell(allocator));
    return formatShellLine(allocator, key, key_color, shell);
}

Expected<Result> getFormattedTerminalNameInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    String terminal = TRY(getTerminalName(allocator));
    return plainLine(allocator, key, key_color, terminal);
}
