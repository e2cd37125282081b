#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// The machine's host name; PermissionDenied when refused, Unexpected otherwise.
Expected<String> getHostname(Allocator allocator);
