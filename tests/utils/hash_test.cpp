/*
 * Compares the text hash with a fixed digest for empty input, then with what b3sum gives for a few
 * sample strings.
 */
#include "utils/hash.hpp"

#include "support/b3sum.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

std::string hashOf(std::string_view bytes) {
    const HashText text = hashText(bytes);
    return std::string(text.data(), text.size());
}

TEST(HashTest, HashTextIsLowercaseBlake3OfTheBytes) {
    EXPECT_EQ(hashOf(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    // The fixed digest above is checked even without b3sum; only the comparisons that need it are
    // skipped.
    if (!b3sum("")) GTEST_SKIP() << "b3sum is not installed";
    for (std::string_view path :
         {"/nix/store/abc-system", "/nix/store/0c8xgqf1pkgwbyzqd5dk6l4xl4bcjwmj-nixos-system-host-24.05", "a"})
        EXPECT_EQ(hashOf(path), *b3sum(path)) << path;
}

} // namespace
