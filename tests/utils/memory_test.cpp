#include "utils/memory.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the code run writes on standard error.
std::string standardErrorOf(const std::function<void()>& run) {
    const TempDir dir;
    const std::string path = dir.at("stderr");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    run();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    return readWholeFile(path);
}

// printf's spelling of the line, the one the report has always had.
std::string leakLine(const void* address, std::size_t bytes) {
    char line[128];
    std::snprintf(line, sizeof line, "error(gpa): memory address 0x%" PRIxPTR " leaked: %zu bytes\n",
                  reinterpret_cast<std::uintptr_t>(address), bytes);
    return line;
}

TEST(LeakReport, OneLinePerBlockLeftAlive) {
    std::vector<std::string> expected;
    const std::string report = standardErrorOf([&] {
        TrackingResource resource;
        for (std::size_t bytes : {1u, 10u, 4096u, 123456u})
            expected.push_back(leakLine(resource.allocate(bytes), bytes));
        void* freed = resource.allocate(64);
        resource.deallocate(freed, 64);
    });
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        ASSERT_NE(end, std::string::npos) << report;
        lines.push_back(report.substr(at, end + 1 - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(LeakReport, NothingWhenEverythingIsReleased) {
    EXPECT_EQ(standardErrorOf([] {
                  TrackingResource resource;
                  void* p = resource.allocate(32);
                  resource.deallocate(p, 32);
              }),
              "");
}

} // namespace
