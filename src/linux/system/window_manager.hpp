#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// The command name of the first process (in listing order) that is a known
// window manager, spelled as the process spells it; "Unknown" when none is.
Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir = "/proc/");
