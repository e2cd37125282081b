/*
 * Reads the locale name from the environment, with a fallback text.
 */
#include "linux/system/locale.hpp"

#include "utils/env.hpp"

Expected<String> getLocale(Allocator allocator) { return String(getEnv("LANG").value_or("Unknown"), allocator); }
