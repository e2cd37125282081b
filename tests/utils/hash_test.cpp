#include "utils/hash.hpp"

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

// The hash text as the b3sum tool prints it, none when the tool is missing.
std::optional<std::string> b3sum(std::string_view text) {
    if (std::system("command -v b3sum >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string command = "printf %s '" + std::string(text) + "' | b3sum --no-names";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::array<char, 128> buffer{};
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe);
    ::pclose(pipe);
    std::string out(buffer.data(), n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(HashTest, HashTextIsLowercaseBlake3OfTheBytes) {
    EXPECT_EQ(hashOf(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    if (!b3sum("")) GTEST_SKIP() << "b3sum is not installed";
    for (std::string_view path :
         {"/nix/store/abc-system", "/nix/store/0c8xgqf1pkgwbyzqd5dk6l4xl4bcjwmj-nixos-system-host-24.05", "a"})
        EXPECT_EQ(hashOf(path), *b3sum(path)) << path;
}

} // namespace
