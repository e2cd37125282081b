// The whole run in this process, so that every allocation point of it can be
// made to fail in turn.
#include "main/run.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Standard output goes to /dev/null while a run writes its summary.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(1)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

class WholeRun : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        env.set("HOME", home.path());
        env.set("USER", "tester");
        env.set("SHELL", "/bin/sh");
        env.set("XDG_CACHE_HOME", home.at("cache"));
    }
    TempDir home;
    ScopedEnv env;
};

TEST_F(WholeRun, DefaultRunLeaksNothingWhereverAllocationFails) {
    QuietStdout quiet;
    ASSERT_TRUE(runKestrion(allocator).has_value());
    std::size_t points = walkAllocationFailures([](Allocator a) { ASSERT_TRUE(runKestrion(a).has_value()); });
    EXPECT_GT(points, 20u);
}

TEST_F(WholeRun, ConfiguredRunLeaksNothingWhereverAllocationFails) {
    std::string picture = home.write("logo.txt", "ab\ncd\n");
    home.write(".config/kestrion/config.json", R"({"ascii_abs_path": ")" + picture + R"(",
        "username_hostname_color": "#5f87ff",
        "modules": [
          {"type": "custom", "key": "\u2500\u2500", "key_color": "#808080"},
          {"type": "cpu", "key": "Processor", "key_color": "#00ff7f"},
          {"type": "gpu", "key": "Graphics", "key_color": "#00ff7f"},
          {"type": "net", "key": "IP", "key_color": "#00ff7f"},
          {"type": "packages", "key": "Pkgs", "key_color": "#00ff7f"}
        ]})");
    QuietStdout quiet;
    auto outcome = runKestrion(allocator);
    ASSERT_TRUE(outcome.has_value()) << errorName(outcome.error());
    EXPECT_GT(walkAllocationFailures([](Allocator a) { ASSERT_TRUE(runKestrion(a).has_value()); }), 20u);
}

TEST_F(WholeRun, ErrorPathsLeaveNothingAllocated) {
    home.write(".config/kestrion/config.json", R"({"modules": [
          {"type": "locale", "key": "L", "key_color": "#808080"},
          {"type": "os", "key": "O", "key_color": "#80808g"}]})");
    QuietStdout quiet;
    auto outcome = runKestrion(allocator);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error::InvalidHexChar);
    walkAllocationFailures([](Allocator a) { ASSERT_EQ(runKestrion(a).error(), Error::InvalidHexChar); });
}

} // namespace
