#include "formatters/formatters.hpp"

#include "linux/user/shell.hpp"
#include "linux/user/terminal.hpp"

Expected<Result> getFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    return getFormattedStartedShellInfo(allocator, key, key_color, startShellQuery());
}

Expected<Result> getFormattedStartedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color,
                                              ShellQuery query) {
    String shell = TRY(finishShellQuery(allocator, std::move(query)));
    return plainLine(allocator, key, key_color, shell);
}

Expected<Result> getFormattedTerminalNameInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    String terminal = TRY(getTerminalName(allocator));
    return plainLine(allocator, key, key_color, terminal);
}
