#pragma once

#include <chrono>
#include <sys/wait.h>
#include <thread>

// Whether any process started by this test still runs, once the test is the
// subreaper of what it starts (becomeSubreaper in support/emulator.hpp). Reaps those that have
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
