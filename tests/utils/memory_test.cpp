#include "utils/memory.hpp"

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ChildOutput {
    std::string out;
    std::string err;
};

// Runs `run` in a child process and returns what it wrote on its standard
// output and standard error. The child ends with _exit, so the blocks a test
// leaks on purpose never reach the leak checker of a sanitizer build.
ChildOutput outputOfChild(const std::function<void()>& run) {
    const TempDir dir;
    const std::string out_path = dir.at("stdout");
    const std::string err_path = dir.at("stderr");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(2);
        run();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return {readWholeFile(out_path), readWholeFile(err_path)};
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// printf's spelling of the line, the one the report has always had.
std::string leakLine(const void* address, std::size_t bytes) {
    char line[128];
    std::snprintf(line, sizeof line, "error(gpa): memory address 0x%" PRIxPTR " leaked: %zu bytes\n",
                  reinterpret_cast<std::uintptr_t>(address), bytes);
    return line;
}

TEST(LeakReport, OneLinePerBlockLeftAlive) {
    const ChildOutput output = outputOfChild([] {
        TrackingResource resource;
        std::string expected;
        for (std::size_t bytes : {1u, 10u, 4096u, 123456u}) expected += leakLine(resource.allocate(bytes), bytes);
        void* freed = resource.allocate(64);
        resource.deallocate(freed, 64);
        (void)!::write(1, expected.data(), expected.size());
    });
    EXPECT_EQ(sortedLines(output.err), sortedLines(output.out));
    EXPECT_EQ(sortedLines(output.err).size(), 4u) << output.err;
}

TEST(LeakReport, NothingWhenEverythingIsReleased) {
    const ChildOutput output = outputOfChild([] {
        TrackingResource resource;
        void* p = resource.allocate(32);
        resource.deallocate(p, 32);
    });
    EXPECT_EQ(output.err, "");
}

} // namespace
