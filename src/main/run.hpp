#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

// The whole run: configuration, header, every module's lines, then the
// summary on standard output. Everything it allocates is released on return,
// on success and on every error path alike.
Expected<void> runKestrion(Allocator allocator);
