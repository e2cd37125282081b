/*
 * The terminal's name comes from one environment variable; no process is inspected.
 */
#include "linux/user/terminal.hpp"

#include "utils/env.hpp"

Expected<String> getTerminalName(Allocator allocator) {
    std::optional<std::string_view> name = getEnv("TERM_PROGRAM");
    return String(name.value_or("Unknown"), allocator);
}
