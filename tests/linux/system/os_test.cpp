/*
 * Checks how the display name is taken out of os-release text, first on strings in memory and then
 * through files. parseOsRelease runs over a table of texts; getOsInfo is given a path into a
 * temporary folder, so the machine's own os-release plays no part. The two show a missing name
 * differently: the parser gives an empty optional, while the file reader succeeds with the text
 * "Unknown" and keeps errors for a file it cannot read.
 */
#include "linux/system/os.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace {

struct ParseCase {
    const char* label;
    std::string_view text;
    // An empty optional means that no line matched, which the table keeps apart from a matched
    // line whose value is empty.
    std::optional<std::string_view> name;
};

const ParseCase parse_cases[] = {
    {"quoted value", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
     "Debian GNU/Linux 12 (bookworm)"},
    {"unquoted value", "PRETTY_NAME=Alpine\n", "Alpine"},
    {"last line without newline", "ID=arch\nPRETTY_NAME=\"Arch Linux\"", "Arch Linux"},
    {"no pretty name", "NAME=Debian\nID=debian\n", std::nullopt},
    {"empty text", "", std::nullopt},
    {"empty value is a value", "PRETTY_NAME=\n", ""},
    {"two quotes only", "PRETTY_NAME=\"\"\n", ""},
    {"every quote at both ends goes", "PRETTY_NAME=\"\"\"Q\"\"\n", "Q"},
    {"inner quotes stay", "PRETTY_NAME=\"A \"B\" C\"\n", "A \"B\" C"},
    {"single quotes stay", "PRETTY_NAME='Fedora'\n", "'Fedora'"},
    {"carriage return stays and shields the quote", "PRETTY_NAME=\"Fedora\"\r\n", "Fedora\"\r"},
    {"spaces stay", "PRETTY_NAME=\" Gentoo \"\n", " Gentoo "},
    {"value cut at the next equals sign", "PRETTY_NAME=\"A=B\"\n", "A"},
    {"longer key passes the prefix test", "PRETTY_NAMES=X\n", "X"},
    {"leading spaces do not match", "  PRETTY_NAME=\"X\"\n", std::nullopt},
    {"prefix test is case-sensitive", "pretty_name=\"X\"\n", std::nullopt},
    {"line without equals is skipped", "PRETTY_NAME\nPRETTY_NAME=\"Later\"\n", "Later"},
    {"first match wins", "PRETTY_NAME=\"One\"\nPRETTY_NAME=\"Two\"\n", "One"},
};

TEST(ParseOsRelease, Cases) {
    for (const ParseCase& c : parse_cases) {
        SCOPED_TRACE(c.label);
        // Comparing the optionals checks presence and content together: nullopt does not equal an
        // optional holding "".
        EXPECT_EQ(parseOsRelease(c.text), c.name);
    }
}

class GetOsInfo : public TrackedTest {
protected:
    TempDir dir;
};

TEST_F(GetOsInfo, ReadsTheDisplayName) {
    const std::string path = dir.write("os-release", "NAME=\"Debian GNU/Linux\"\n"
                                                     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    auto name = getOsInfo(allocator, path.c_str());
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(GetOsInfo, UnknownWithoutDisplayName) {
    // An empty file and a file without the key come out alike, as a success.
    for (const char* content : {"", "NAME=Debian\n"}) {
        SCOPED_TRACE(content);
        const std::string path = dir.write("os-release", content);
        auto name = getOsInfo(allocator, path.c_str());
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, "Unknown");
    }
}

TEST_F(GetOsInfo, MissingFileIsAnError) {
    auto name = getOsInfo(allocator, dir.at("missing").c_str());
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), Error::FileNotFound);
}

TEST_F(GetOsInfo, AllocationFailureLeaksNothing) {
    // The value is long so that the result needs heap memory of its own; a short one could sit
    // inside the string object and leave that allocation untested.
    const std::string path = dir.write("os-release", "PRETTY_NAME=\"A display name too long for inline storage\"\n");
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getOsInfo(a, path.c_str()); }), 2u);
}

} // namespace
