#pragma once

#include <optional>
#include <string_view>

// The value of an environment variable; none when it is not set (an empty
// value is a value).
std::optional<std::string_view> getEnv(const char* name);
