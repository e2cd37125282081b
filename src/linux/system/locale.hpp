#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// The value of LANG unchanged (an empty value stays empty), "Unknown" when unset.
Expected<String> getLocale(Allocator allocator);
