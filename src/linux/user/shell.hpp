#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/process.hpp"

#include <optional>
#include <string_view>

// The version number out of a bash banner such as
// "GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)": the bytes after
// "version " up to the first "(". None when the banner is not of that form.
// The result is a view into `text`.
std::optional<std::string_view> parseBashVersion(std::string_view text);

// "$SHELL --version" once started: the value of SHELL and the child, or the
// error that kept it from starting. None where SHELL is not set; then nothing
// runs.
struct StartedShell {
    std::string_view path;
    Expected<RunningChild> child;
};
using ShellQuery = std::optional<StartedShell>;

// The user's shell, asked in two halves so that a caller can do other work
// while the shell prints its version. A query dropped unfinished kills its
// child.
ShellQuery startShellQuery();
// The shell from SHELL and what "$SHELL --version" prints: "bash " and the
// version for a bash, the output without its last byte for other shells,
// "Unknown" when SHELL is not set or the shell prints nothing on stdout.
Expected<String> finishShellQuery(Allocator allocator, ShellQuery query);
