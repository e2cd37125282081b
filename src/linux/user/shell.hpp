#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <optional>
#include <string_view>

// The version number out of a bash banner such as
// "GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)": the bytes after
// "version " up to the first "(". None when the banner is not of that form.
// The result is a view into `text`.
std::optional<std::string_view> parseBashVersion(std::string_view text);

// The user's shell from SHELL and what "$SHELL --version" prints: "bash " and
// the version for a bash, the output less its last byte for other shells,
// "Unknown" when SHELL is not set or the shell prints nothing on stdout.
Expected<String> getShell(Allocator allocator);
