/*
 * Checks joinPath against a table of parts and the exact path expected, with the result allocated
 * from the tracked test's allocator.
 */
#include "utils/text.hpp"

#include "support/memory.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string_view>

namespace {

class TextTest : public TrackedTest {};

TEST_F(TextTest, JoinPathPutsOneSlashBetweenParts) {
    struct Case {
        std::initializer_list<std::string_view> parts;
        std::string_view joined;
    };
    // Slashes meeting at a join become one, so "/a/" and "/b" give "/a/b". An empty part adds no
    // slash.
    const Case cases[] = {
        {{"/home/ana", ".cache", "kestrion", "nix"}, "/home/ana/.cache/kestrion/nix"},
        {{"/home/ana/", ".cache", "kestrion", "nix"}, "/home/ana/.cache/kestrion/nix"},
        {{"/a/", "/b"}, "/a/b"},
        {{"a", "/b"}, "a/b"},
        {{"/", "x"}, "/x"},
        {{"", ".cache", "kestrion", "nix"}, ".cache/kestrion/nix"},
        {{"a", "", "b"}, "a/b"},
        {{"", ""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(joinPath(allocator, c.parts), c.joined);
}

} // namespace
