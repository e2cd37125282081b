#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// TERM_PROGRAM as it stands (empty stays empty), "Unknown" when it is not set.
Expected<String> getTerminalName(Allocator allocator);
