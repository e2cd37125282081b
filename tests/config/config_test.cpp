/*
 * Checks the path from JSON text to a configuration and on to the module kinds and the picture
 * path. Parsing covers structure and field types, while module names are looked up in a later step
 * with its own error. The last group reads the file under HOME, which its fixture points at a
 * temporary directory and restores afterwards. There, a missing file or a relative HOME means no
 * configuration, while an unset HOME or an unusable file is an error.
 */
#include "config/config.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

class ConfigTest : public TrackedTest {};

constexpr std::string_view example = R"({
  "ascii_abs_path": "/home/user/pictures/logo.txt",
  "username_hostname_color": "#5f87ff",
  "modules": [
    {"type": "os", "key": "Distro", "key_color": "#ffaa00"},
    {"type": "custom", "key": "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "key_color": "#808080"},
    {"type": "cpu", "key": "Processor", "key_color": "#00ff7f"}
  ]
})";

TEST_F(ConfigTest, ReadsTheExample) {
    auto parsed = parseConfig(allocator, example);
    ASSERT_TRUE(parsed.has_value()) << errorName(parsed.error());
    // A reference into the parse result, so parsed has to stay alive as long as config is used.
    const Config& config = parsed->value();
    EXPECT_EQ(config.ascii_abs_path.value(), "/home/user/pictures/logo.txt");
    EXPECT_EQ(config.username_hostname_color.value(), "#5f87ff");
    ASSERT_EQ(config.modules.size(), 3u);
    EXPECT_EQ(config.modules[1].type, "custom");
    // Here the compiler turns the escapes into UTF-8, so the decoded key must be the same eight
    // characters of 3 bytes each.
    EXPECT_EQ(config.modules[1].key, "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
    EXPECT_EQ(config.modules[2].key, "Processor");
    EXPECT_EQ(config.modules[2].key_color, "#00ff7f");

    auto types = getModulesTypes(allocator, &config);
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(std::vector<ModuleType>(types->begin(), types->end()),
              (std::vector<ModuleType>{ModuleType::os, ModuleType::custom, ModuleType::cpu}));
    EXPECT_EQ(getAsciiPath(&config).value(), "/home/user/pictures/logo.txt");
}

TEST_F(ConfigTest, NullAndAbsentOptionalFieldsAreNone) {
    // A field left out and a field set to null must give the same result; only modules has to be
    // present.
    for (std::string_view text : {R"({"modules": []})", R"({"ascii_abs_path": null, "username_hostname_color": null, "modules": []})"}) {
        auto parsed = parseConfig(allocator, text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_FALSE(parsed->value().ascii_abs_path.has_value());
        EXPECT_FALSE(parsed->value().username_hostname_color.has_value());
        EXPECT_FALSE(getAsciiPath(&parsed->value()).has_value());
        EXPECT_TRUE(getModulesTypes(allocator, &parsed->value())->empty());
    }
    auto empty_path = parseConfig(allocator, R"({"ascii_abs_path": "", "modules": []})");
    EXPECT_EQ(getAsciiPath(&empty_path->value()).value(), ""); // a path, not none
    // A null pointer stands for having no configuration: it gives no path and an empty module
    // list, not an error.
    EXPECT_FALSE(getAsciiPath(nullptr).has_value());
    EXPECT_TRUE(getModulesTypes(allocator, nullptr)->empty());
}

TEST_F(ConfigTest, DecodesEscapesIntoRawBytes) {
    auto parsed = parseConfig(allocator, R"({"modules": [{"type": "custom", "key": "\u001b[1mBold\t\"q\"", "key_color": "#000000"}]})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value().modules[0].key, "\x1b[1mBold\t\"q\"");
    // The decoded value is "/a", a NUL and "b". A size of 4 shows that it is not cut at the NUL,
    // so whoever opens the path sees the bad byte.
    auto nul = parseConfig(allocator, R"({"ascii_abs_path": "/a\u0000b", "modules": []})");
    EXPECT_EQ(nul->value().ascii_abs_path->size(), 4u);
}

struct BadCase {
    std::string_view text;
    Error error;
};

TEST_F(ConfigTest, NamesEachKindOfFault) {
    // Input that ends inside the object is an unexpected end, but anything after the closing brace
    // is a syntax error, even a token that is itself cut short. The two texts with a NUL are built
    // with their lengths: the object is 15 bytes, so 16 includes the NUL and 17 the semicolon
    // after it.
    const BadCase cases[] = {
        {"", Error::UnexpectedEndOfInput},
        {" \n\t ", Error::UnexpectedEndOfInput},
        {R"({"modules": [)", Error::UnexpectedEndOfInput},
        {R"({"modules": [{"type": "o)", Error::UnexpectedEndOfInput},
        {"{}", Error::MissingField},
        {R"({"modules": [{"type": "os", "key": "OS"}]})", Error::MissingField},
        {R"({"modules": [{"type": "custom", "key": "x"}]})", Error::MissingField},
        {R"({"modules": [], "module": []})", Error::UnknownField},
        {R"({"modules": [{"type": "os", "key": "OS", "key_color": "#ffffff", "extra": 1}]})", Error::UnknownField},
        {R"({"modules": [], "modules": []})", Error::DuplicateField},
        {R"({"modules": [{"type": "os", "type": "os", "key": "OS", "key_color": "#ffffff"}]})", Error::DuplicateField},
        {R"({"modules": [{"type": "os", "key": "OS", "key_color": "#ffffff"},]})", Error::SyntaxError},
        {R"({"modules": []} x)", Error::SyntaxError},
        {R"({"modules": []} {})", Error::SyntaxError},
        {R"({"modules": [] /* no comments */})", Error::SyntaxError},
        {R"({'modules': []})", Error::SyntaxError},
        {"[]", Error::UnexpectedToken},
        {R"("modules")", Error::UnexpectedToken},
        {R"({"modules": null})", Error::UnexpectedToken},
        {R"({"modules": {}})", Error::UnexpectedToken},
        {R"({"modules": [1]})", Error::UnexpectedToken},
        {R"({"modules": [[]]})", Error::UnexpectedToken},
        {R"({"modules": [{"type": null, "key": "OS", "key_color": "#ffffff"}]})", Error::UnexpectedToken},
        {R"({"modules": [{"type": "os", "key": 5, "key_color": "#ffffff"}]})", Error::UnexpectedToken},
        {R"({"ascii_abs_path": 1, "modules": []})", Error::UnexpectedToken},
        {R"({"username_hostname_color": true, "modules": []})", Error::UnexpectedToken},
        {std::string_view("{\"modules\": []}\0;", 17), Error::SyntaxError},
        {R"({"modules": []} ")", Error::SyntaxError}, // a token after the object, cut off by the end
        {R"({"modules": []}t)", Error::SyntaxError},
        {R"({"modules": []} nul)", Error::SyntaxError},
        {R"({"modules": 1e400})", Error::UnexpectedToken}, // too large for a double, still a number
        {R"({"ascii_abs_path": -1e400, "modules": []})", Error::UnexpectedToken},
        {std::string_view("{\"modules\": []}\0", 16), Error::SyntaxError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto parsed = parseConfig(allocator, c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(errorName(parsed.error()), errorName(c.error));
    }
}

TEST_F(ConfigTest, ModuleTypesMatchExactly) {
    // Parsing accepts these names, since a type is just a string to it; the exact, case-sensitive
    // match happens in getModulesTypes. The valid "os" entry in front shows that one bad name
    // fails the whole list instead of returning the part before it.
    for (std::string_view type : {"CPU", " cpu", "cpu ", "Cpu", "", "customs"}) {
        SCOPED_TRACE(std::string(type));
        std::string text = R"({"modules": [{"type": "os", "key": "a", "key_color": "#ffffff"}, {"type": ")" +
                           std::string(type) + R"(", "key": "b", "key_color": "#ffffff"}]})";
        auto parsed = parseConfig(allocator, text);
        ASSERT_TRUE(parsed.has_value());
        auto types = getModulesTypes(allocator, &parsed->value());
        ASSERT_FALSE(types.has_value());
        EXPECT_EQ(types.error(), Error::InvalidModule);
    }
    // Looking up each kind's own name must give the kind back, which also fails if two kinds share
    // a name.
    for (std::size_t i = 0; i < module_type_count; ++i) {
        auto type = static_cast<ModuleType>(i);
        EXPECT_EQ(moduleTypeFromName(moduleTypeName(type)), type);
    }
}

// A configuration names each kind by its enumerator's name, and the kinds keep
// their values 0 to 14 in this order: renaming or moving one changes what
// configurations mean.
TEST_F(ConfigTest, EachModuleTypeHasTheNameConfigurationsUse) {
    constexpr std::string_view names[] = {"os",   "kernel", "uptime", "packages", "shell",    "cpu",    "gpu",   "ram",
                                          "swap", "disk",   "net",    "wm",       "terminal", "locale", "custom"};
    // A kind added without a name here stops the test at this line, before the loop could read
    // past the end of names.
    ASSERT_EQ(std::size(names), module_type_count);
    for (std::size_t i = 0; i < module_type_count; ++i) {
        EXPECT_EQ(moduleTypeName(static_cast<ModuleType>(i)), names[i]);
        EXPECT_EQ(moduleTypeFromName(names[i]), static_cast<ModuleType>(i)) << names[i];
    }
}

TEST_F(ConfigTest, ParsingLeaksNothingWhenAllocationFails) {
    // Both calls take the allocator handed to the body, not the fixture's, so that their
    // allocations are the ones made to fail.
    walkAllocationFailures([](Allocator a) {
        auto parsed = parseConfig(a, example);
        ASSERT_TRUE(parsed.has_value());
        auto types = getModulesTypes(a, &parsed->value());
        ASSERT_TRUE(types.has_value());
    });
}

// HOME points at a fixture directory for the duration of a test.
class HomeConfig : public ConfigTest {
protected:
    // The environment belongs to the whole process, so a changed HOME would reach later tests
    // unless TearDown puts it back. The old value is copied into a string because setenv may
    // invalidate the pointer that getenv returned.
    void SetUp() override {
        ConfigTest::SetUp();
        if (const char* home = std::getenv("HOME")) saved_ = home;
        ::setenv("HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        // An empty saved_ means HOME was not set before, and it is then removed again; setting it
        // to an empty string would be a different state.
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
        ConfigTest::TearDown();
    }
    TempDir dir;
    std::optional<std::string> saved_;
};

TEST_F(HomeConfig, AMissingFileIsNoConfiguration) {
    auto config = readConfigFile(allocator);
    ASSERT_TRUE(config.has_value());
    // Two layers: the outer result says that reading did not fail, the inner optional that there
    // was nothing to read.
    EXPECT_FALSE(config->has_value());
}

TEST_F(HomeConfig, ReadsTheFileUnderHome) {
    dir.write(".config/kestrion/config.json", R"({"modules": [{"type": "wm", "key": "W", "key_color": "#010203"}]})");
    auto config = readConfigFile(allocator);
    ASSERT_TRUE(config.has_value());
    ASSERT_TRUE(config->has_value());
    EXPECT_EQ((*config)->value().modules[0].key, "W");
}

TEST_F(HomeConfig, ReportsFileErrorsByName) {
    // A directory takes the place of the file, so the path exists but cannot be read as one.
    dir.mkdir(".config/kestrion/config.json");
    EXPECT_EQ(readConfigFile(allocator).error(), Error::IsDir);
}

TEST_F(HomeConfig, AnEmptyFileEndsTooSoon) {
    // Unlike a missing file, an empty one is parsed, and it fails just as empty text does.
    dir.write(".config/kestrion/config.json", "");
    EXPECT_EQ(readConfigFile(allocator).error(), Error::UnexpectedEndOfInput);
}

TEST_F(HomeConfig, ARelativeHomeNamesNoConfiguration) {
    // A valid file does exist at the relative path once the working directory is changed below.
    // Without both steps the result would be empty merely because no file was found.
    dir.write("rel/.config/kestrion/config.json", R"({"modules": [{"type": "wm", "key": "W", "key_color": "#010203"}]})");
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char* home : {"rel", "./rel", "rel/"}) {
        ::setenv("HOME", home, 1);
        auto config = readConfigFile(allocator);
        ASSERT_TRUE(config.has_value()) << home;
        EXPECT_FALSE(config->has_value()) << home;
    }
    // The working directory is shared by the whole process, so it is set back for the tests that
    // follow.
    std::filesystem::current_path(cwd);
}

TEST_F(HomeConfig, UnsetHomeAndOverlongPathsAreErrors) {
    ::setenv("HOME", ("/" + std::string(4096 - 29 - 1, 'h')).c_str(), 1);
    // HOME is 4067 bytes long and "/.config/kestrion/config.json" adds 29, which makes 4096: one
    // byte too many once the terminating NUL is counted against the limit of 4096.
    EXPECT_EQ(readConfigFile(allocator).error(), Error::NameTooLong);
    ::unsetenv("HOME");
    // An unset HOME is an error, whereas a relative one counts as having no configuration.
    EXPECT_EQ(readConfigFile(allocator).error(), Error::EnvironmentVariableNotFound);
}

} // namespace
