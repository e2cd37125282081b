#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// TERM_PROGRAM unchanged (empty stays empty), "Unknown" when it is not set.
Expected<String> getTerminalName(Allocator allocator);
