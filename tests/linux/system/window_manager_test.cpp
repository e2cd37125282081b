#include "linux/system/window_manager.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct NameCase {
    std::string_view name;
    bool known;
};

const NameCase name_cases[] = {
    {"i3", true},        {"dwm", true},      {"niri", true},     {"sway", true},      {"bspwm", true},
    {"river", true},     {"openbox", true},  {"awesome", true},  {"hyprland", true},  {"Hyprland", true},
    {"SWAY", true},      {"Sway", true},     {"OpenBox", true},  {"swaybg", false},   {"swaynag", false},
    {"i3bar", false},    {"sway ", false},   {" sway", false},   {"sway\t", false},   {"", false},
    {"gnome-shell", false}, {"kwin_wayland", false}, {"hyprlan", false}, {"hyprlandd", false},
};

TEST(IsWindowManagerName, WholeNameIgnoringAsciiCase) {
    for (const NameCase& c : name_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWindowManagerName(c.name), c.known);
    }
}

// A fixture process table: numeric folders with comm files, plus whatever
// else a case adds.
struct ScanCase {
    const char* label;
    std::vector<std::pair<const char*, std::string_view>> files; // relative path, content
    std::vector<const char*> dirs;
    std::string_view expected;
};

const ScanCase scan_cases[] = {
    {"the one window manager among other processes",
     {{"1/comm", "systemd\n"}, {"412/comm", "Xwayland\n"}, {"900/comm", "sway\n"}, {"1200/comm", "swaybg\n"}},
     {},
     "sway"},
    {"shown with its own letter case", {{"1/comm", "init\n"}, {"77/comm", "Hyprland\n"}}, {}, "Hyprland"},
    {"no known name", {{"1/comm", "gnome-shell\n"}, {"2/comm", "kwin_wayland\n"}, {"3/comm", "i3bar\n"}}, {},
     "Unknown"},
    {"no process folders", {{"meminfo", "MemTotal: 1 kB\n"}}, {"sys"}, "Unknown"},
    {"empty table", {}, {}, "Unknown"},
    {"trailing space is kept", {{"5/comm", "sway \n"}}, {}, "Unknown"},
    {"no trailing newline", {{"5/comm", "sway"}}, {}, "sway"},
    {"newlines trimmed at both ends", {{"5/comm", "\n\nSWAY\n"}}, {}, "SWAY"},
    // Only 16 bytes are read, so what follows them never reaches the compare.
    {"read stops at 16 bytes", {{"5/comm", "niri\n\n\n\n\n\n\n\n\n\n\n\nextra"}}, {}, "niri"},
    {"non-numeric folder skipped", {{"self/comm", "sway\n"}, {"12ab/comm", "sway\n"}}, {}, "Unknown"},
    {"number beyond 32 bits skipped", {{"4294967296/comm", "sway\n"}}, {}, "Unknown"},
    // Opening 42/comm under a file would fail with NotDir.
    {"numeric entry that is a file skipped", {{"42", "sway\n"}, {"43/comm", "bash\n"}}, {}, "Unknown"},
    // As if the process ended after the listing: its comm is gone.
    {"numeric folder without comm skipped", {{"7/comm", "i3\n"}}, {"6", "8"}, "i3"},
};

void build(const TempDir& proc, const ScanCase& c) {
    for (const auto& [path, content] : c.files) proc.write(path, content);
    for (const char* path : c.dirs) proc.mkdir(path);
}

class WindowManagerScan : public TrackedTest {
protected:
    TempDir proc;
};

TEST_F(WindowManagerScan, Cases) {
    for (const ScanCase& c : scan_cases) {
        SCOPED_TRACE(c.label);
        TempDir fresh;
        build(fresh, c);
        auto name = getWindowManagerInfo(allocator, fresh.path().c_str());
        ASSERT_TRUE(name) << errorName(name.error());
        EXPECT_EQ(std::string_view(*name), c.expected);
    }
}

TEST_F(WindowManagerScan, SymlinkedProcessFolderSkipped) {
    proc.write("real/comm", "sway\n");
    proc.symlink(proc.at("real"), "9");
    auto name = getWindowManagerInfo(allocator, proc.path().c_str());
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Unknown");
}

TEST_F(WindowManagerScan, UnreadableCommEndsTheScan) {
    proc.mkdir("10/comm"); // opens, but reading a folder fails
    auto name = getWindowManagerInfo(allocator, proc.path().c_str());
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), Error::IsDir);
}

TEST_F(WindowManagerScan, ProcessTableThatCannotBeOpened) {
    const std::pair<std::string, Error> cases[] = {
        {proc.at("missing"), Error::FileNotFound},
        {proc.write("file", ""), Error::NotDir},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        auto name = getWindowManagerInfo(allocator, path.c_str());
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error(), error);
    }
}

TEST_F(WindowManagerScan, AllocationFailureLeaksNothing) {
    // No match, so every comm is read whatever the listing order.
    build(proc, {"", {{"1/comm", "systemd\n"}, {"2/comm", "bash\n"}, {"3/comm", "foot\n"}}, {}, ""});
    const std::string path = proc.path();
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getWindowManagerInfo(a, path.c_str()); }), 3u);
}

} // namespace
