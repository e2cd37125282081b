#include "linux/system/window_manager.hpp"
#include "linux/system/window_manager_scan.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "utils/text.hpp"

#include <algorithm>
#include <fcntl.h>
#include <memory>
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
    // Case folds only at letters: a digit with the case bit cleared is a
    // different byte.
    {"I3", true},        {"i\x13", false},  {"I\x13", false},  {"HYPRLAND", true},  {"hyprlanD", true},
    {"sWaY", true},      {"sw@y", false},    {"Sw\x01y", false}, {std::string_view("sway\0", 5), false},
    {std::string_view("i3\0", 3), false},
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
    {"numbers just past 32 bits skipped",
     {{"2147483648/comm", "sway\n"}, {"-2147483649/comm", "sway\n"}, {"99999999999/comm", "sway\n"}}, {}, "Unknown"},
    {"the largest number read", {{"2147483647/comm", "sway\n"}}, {}, "sway"},
    {"the smallest number read", {{"-2147483648/comm", "dwm\n"}}, {}, "dwm"},
    {"leading zeros read", {{"000000000000042/comm", "i3\n"}}, {}, "i3"},
    {"a sign alone, a plus sign or a space skipped",
     {{"-/comm", "sway\n"}, {"+5/comm", "sway\n"}, {" 5/comm", "sway\n"}, {"5 /comm", "sway\n"}}, {}, "Unknown"},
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

    // Processes do not allocate one by one, so a table twenty times larger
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

// The batches of a fixture table, read as the scan reads them, each with the
// index of its first process.
struct ReadTable {
    sys::Fd dir;
    std::vector<std::unique_ptr<ListingBatch>> batches;
    std::vector<std::size_t> firsts;
    std::size_t processes = 0;
};

ReadTable readTable(const std::string& path) {
    ReadTable table{*sys::open(path.c_str(), O_RDONLY | O_DIRECTORY), {}, {}, 0};
    for (;;) {
        auto batch = std::make_unique<ListingBatch>();
        Expected<std::optional<std::size_t>> got = readListingBatch(table.dir.get(), *batch);
        EXPECT_TRUE(got) << errorName(got.error());
        if (!got || !*got) return table;
        table.firsts.push_back(table.processes);
        table.processes += **got;
        table.batches.push_back(std::move(batch));
    }
}

TEST_F(WindowManagerScan, BatchesKeepTheListingOrderAndTheNamesAsListed) {
    // Fifteen hundred entries take many getdents64 calls. Only "007" is
    // named like a window manager, so a scan that rebuilt the path from the
    // number would read "7", a bash, instead.
    for (int pid = 1; pid <= 1500; ++pid) proc.write(std::to_string(pid) + "/comm", "bash\n");
    proc.write("007/comm", "sway\n");
    proc.write("self/comm", "sway\n");
    proc.write("4000", "sway\n");
    const std::vector<std::string> listed = listedProcessIds(proc.path());
    ASSERT_EQ(listed.size(), 1501u);
    const std::size_t at = std::find(listed.begin(), listed.end(), "007") - listed.begin();

    const ReadTable table = readTable(proc.path());
    ASSERT_GT(table.batches.size(), 10u);
    EXPECT_EQ(table.processes, listed.size());
    std::vector<ScanStop> stops;
    for (std::size_t b = 0; b < table.batches.size(); ++b)
        if (std::optional<ScanStop> stop = findWindowManager(table.dir.get(), *table.batches[b], table.firsts[b]))
            stops.push_back(std::move(*stop));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].index, at);
    ASSERT_TRUE(stops[0].value) << errorName(stops[0].value.error());
    EXPECT_EQ(stops[0].value->view(), "sway");
}

// A batch is searched only up to an earlier find: a process after it is
// never read, and one before it still is.
TEST_F(WindowManagerScan, ABatchStopsAtWhatAnEarlierFindSettled) {
    proc.write("1/comm", "bash\n");
    proc.write("2/comm", "i3\n");
    proc.mkdir("3/comm"); // unreadable: reading a folder fails
    proc.write("4/comm", "sway\n");
    const ReadTable table = readTable(proc.path());
    ASSERT_EQ(table.batches.size(), 1u);
    const std::vector<std::string> listed = listedProcessIds(proc.path());
    const auto indexOf = [&](const char* name) {
        return static_cast<std::size_t>(std::find(listed.begin(), listed.end(), name) - listed.begin());
    };
    // The batch as one range: the first process that ends the scan, whether
    // a window manager or an unreadable name.
    const std::size_t first_stop = std::min({indexOf("2"), indexOf("3"), indexOf("4")});
    const std::optional<ScanStop> whole = findWindowManager(table.dir.get(), *table.batches[0], 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->index, first_stop);
    for (std::size_t settled = 0; settled <= 4; ++settled) {
        SCOPED_TRACE(settled);
        EarliestFound earliest;
        earliest.settle(settled);
        const std::optional<ScanStop> stop = findWindowManager(table.dir.get(), *table.batches[0], 0, earliest);
        if (first_stop <= settled) {
            ASSERT_TRUE(stop);
            EXPECT_EQ(stop->index, first_stop);
        } else {
            EXPECT_FALSE(stop);
        }
    }
    // Indexes count from the batch's first index in the listing.
    const std::optional<ScanStop> later = findWindowManager(table.dir.get(), *table.batches[0], 100);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->index, 100 + first_stop);
}

// On one CPU, or for a listing too short to gain from threads, the scan is
// one loop and starts no thread.
TEST(ScanThreads, ThreadsOnlyForALongListingAndNeverPastTheCpus) {
    for (std::size_t processes : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{3000}, std::size_t{100000}, SIZE_MAX})
        EXPECT_EQ(scanThreads(processes, 1), 1u) << processes;
    for (std::size_t cpus : {2u, 4u, 15u, 64u}) {
        SCOPED_TRACE(cpus);
        EXPECT_EQ(scanThreads(0, cpus), 1u);
        EXPECT_EQ(scanThreads(50, cpus), 1u);
        EXPECT_GT(scanThreads(3000, cpus), 1u);
        EXPECT_LE(scanThreads(3000, cpus), cpus);
        EXPECT_LE(scanThreads(SIZE_MAX, cpus), std::min(cpus, max_search_threads));
        // A longer listing is never worth fewer threads.
        for (std::size_t processes = 1; processes < 5000; ++processes)
            ASSERT_GE(scanThreads(processes, cpus), scanThreads(processes - 1, cpus)) << processes;
    }
}

} // namespace
