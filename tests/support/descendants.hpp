#pragma once

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Whether any process started by this test still runs, once the test is the
// subreaper of what it starts (Subreaper in support/emulator.hpp). Reaps those that have
// ended, and gives the others a second: a group killed just now may still be
// on its way out.
inline bool descendantsLeft() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0) return false; // none left at all
        if (std::chrono::steady_clock::now() > give_up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Every child of this process, running or not yet reaped, as /proc shows
// them; reaps none. A test compares the set from its start with the one at
// its end, so that what an earlier test in the same process left is not
// counted against it.
inline std::set<pid_t> childrenNow() {
    const std::string self = std::to_string(::getpid());
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (failed != std::errc() || end != name.data() + name.size()) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue; // gone meanwhile
        // pid (comm) state ppid ...: the name may hold spaces and brackets
        const std::size_t after_name = line.rfind(')');
        if (after_name == std::string::npos) continue;
        std::string state, ppid;
        std::istringstream fields(line.substr(after_name + 1));
        if (fields >> state >> ppid && ppid == self) children.insert(pid);
    }
    return children;
}
