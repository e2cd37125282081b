#include "linux/system/window_manager.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "utils/text.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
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
    const std::size_t points =
        walkAllocationFailures([&](Allocator a) { (void)getWindowManagerInfo(a, path.c_str()); });
    EXPECT_GE(points, 1u);

    // A process costs no allocation of its own: a table twenty times larger
    // has the same allocation points.
    for (int pid = 4; pid <= 60; ++pid) proc.write(std::to_string(pid) + "/comm", "bash\n");
    EXPECT_EQ(walkAllocationFailures([&](Allocator a) { (void)getWindowManagerInfo(a, path.c_str()); }), points);
}

// The process-id folders as the directory lists them.
std::vector<std::string> listedProcessIds(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (entry.is_directory() && !entry.is_symlink() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST_F(WindowManagerScan, ListingKeepsProcessFoldersInListingOrder) {
    // Thousands of entries take several getdents64 calls; "007" must stay as
    // listed, since a path rebuilt from the number would name another folder.
    for (int pid = 1; pid <= 1500; ++pid) proc.mkdir(std::to_string(pid));
    proc.mkdir("007");
    proc.mkdir("self");
    proc.write("4000", "sway\n");
    const std::vector<std::string> expected = listedProcessIds(proc.path());
    ASSERT_EQ(expected.size(), 1501u);

    Expected<ProcessTable> table = listProcessTable(allocator, proc.path().c_str());
    ASSERT_TRUE(table) << errorName(table.error());
    ASSERT_EQ(table->processes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(table->processes.name(i), expected[i]) << i;
        ASSERT_EQ(std::string_view(table->processes.commPath(i)), expected[i] + "/comm") << i;
    }
}

// Every range of the listing gives the first match inside it, by index, as a
// scan of the whole range one process after another would.
TEST_F(WindowManagerScan, RangeScanFindsTheFirstMatchOfItsRange) {
    const std::pair<const char*, std::string_view> processes[] = {
        {"1/comm", "systemd\n"}, {"20/comm", "Sway\n"},  {"300/comm", "bash\n"},
        {"4000/comm", "i3\n"},   {"5/comm", "swaybg\n"}, {"61/comm", "OPENBOX\n"},
    };
    for (const auto& [path, content] : processes) proc.write(path, content);
    proc.mkdir("7"); // a process that ended after the listing
    Expected<ProcessTable> table = listProcessTable(allocator, proc.path().c_str());
    ASSERT_TRUE(table);
    const std::size_t n = table->processes.size();
    ASSERT_EQ(n, 7u);
    std::vector<std::string> names; // trimmed command names, empty for the ended process
    for (std::size_t i = 0; i < n; ++i) {
        const std::string comm = proc.at(table->processes.commPath(i));
        names.push_back(std::filesystem::exists(comm) ? std::string(trim(readWholeFile(comm), "\n")) : "");
    }
    for (std::size_t begin = 0; begin <= n; ++begin) {
        for (std::size_t end = begin; end <= n; ++end) {
            SCOPED_TRACE(testing::Message() << "[" << begin << ", " << end << ")");
            std::optional<std::size_t> expected;
            for (std::size_t i = begin; i < end && !expected; ++i)
                if (isWindowManagerName(names[i])) expected = i;
            const std::optional<ScanStop> stop = findWindowManager(*table, begin, end);
            ASSERT_EQ(stop.has_value(), expected.has_value());
            if (!expected) continue;
            EXPECT_EQ(stop->index, *expected);
            ASSERT_TRUE(stop->value) << errorName(stop->value.error());
            EXPECT_EQ(stop->value->view(), names[*expected]);
        }
    }
}

TEST_F(WindowManagerScan, AnUnreadableCommFailsOnlyTheRangesHoldingIt) {
    proc.write("1/comm", "bash\n");
    proc.mkdir("2/comm");
    proc.write("3/comm", "bash\n");
    Expected<ProcessTable> table = listProcessTable(allocator, proc.path().c_str());
    ASSERT_TRUE(table);
    std::size_t unreadable = 0;
    while (table->processes.name(unreadable) != "2") ++unreadable;
    for (std::size_t begin = 0; begin <= 3; ++begin) {
        for (std::size_t end = begin; end <= 3; ++end) {
            SCOPED_TRACE(testing::Message() << "[" << begin << ", " << end << ")");
            const std::optional<ScanStop> stop = findWindowManager(*table, begin, end);
            if (begin <= unreadable && unreadable < end) {
                ASSERT_TRUE(stop);
                EXPECT_EQ(stop->index, unreadable);
                ASSERT_FALSE(stop->value);
                EXPECT_EQ(stop->value.error(), Error::IsDir);
            } else {
                EXPECT_FALSE(stop);
            }
        }
    }
}

// One CPU, or a listing too short to gain from threads: one loop, no thread.
TEST(ScanRanges, SplitsOnlyALongListingAndNeverPastTheCpus) {
    for (std::size_t processes : {0u, 1u, 50u, 3000u, 100000u}) EXPECT_EQ(scanRanges(processes, 1), 1u) << processes;
    for (std::size_t cpus : {2u, 4u, 15u, 64u}) {
        SCOPED_TRACE(cpus);
        EXPECT_EQ(scanRanges(0, cpus), 1u);
        EXPECT_EQ(scanRanges(50, cpus), 1u);
        EXPECT_GT(scanRanges(3000, cpus), 1u);
        EXPECT_LE(scanRanges(3000, cpus), cpus);
        EXPECT_LE(scanRanges(100000, cpus), std::min(cpus, max_split_ranges));
    }
}

} // namespace
