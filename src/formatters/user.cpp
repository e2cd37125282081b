/*
 * Makes the shell and terminal lines; the shell's is split so that its query can be started early
 * and finished when the line is due.
 */
#include "formatters/formatters.hpp"

#include "linux/user/shell.hpp"
#include "linux/user/terminal.hpp"

Pending startFormattedShellInfo() { return Pending::of(startShellQuery()); }

Expected<Result> finishFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color,
                                          Pending started) {
    // A null pointer means nothing usable was started, so a new query is started here; otherwise
    // the query is moved out of `started`, which is used up.
    ShellQuery* query = started.get<ShellQuery>();
    String shell = TRY(finishShellQuery(allocator, query ? std::move(*query) : startShellQuery()));
    return plainLine(allocator, key, key_color, shell);
}

Expected<Result> getFormattedShellInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    return finishFormattedShellInfo(allocator, key, key_color, startFormattedShellInfo());
}

Expected<Result> getFormattedTerminalNameInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    String terminal = TRY(getTerminalName(allocator));
    return plainLine(allocator, key, key_color, terminal);
}
