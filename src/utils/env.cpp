/*
 * Wraps std::getenv, turning its null for an unset variable into std::nullopt.
 */
#include "utils/env.hpp"

#include <cstdlib>

std::optional<std::string_view> getEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}
