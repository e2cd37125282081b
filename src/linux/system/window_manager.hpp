#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <string_view>

// Whether a command name, already trimmed, is one of the known window
// managers or compositors, ignoring ASCII letter case.
bool isWindowManagerName(std::string_view name);

// The command name of the first process (in listing order) that is a known
// window manager, spelled as the process spells it; "Unknown" when none is.
Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir = "/proc/");
