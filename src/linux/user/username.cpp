/*
 * Takes the user's name from the environment alone, with no fallback when unset.
 */
#include "linux/user/username.hpp"

#include "utils/env.hpp"

Expected<String> getUsername(Allocator allocator) {
    const std::optional<std::string_view> user = getEnv("USER");
    if (!user) return fail(Error::EnvironmentVariableNotFound);
    return String(*user, allocator);
}
