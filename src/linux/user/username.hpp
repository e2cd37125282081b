#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// The value of USER (an empty value stays empty); EnvironmentVariableNotFound when unset.
Expected<String> getUsername(Allocator allocator);
