#pragma once

#include "support/read_all.hpp"
#include <cerrno>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child that first enters new namespaces (`flags`),
// so a test can change the host name or the network interfaces without
// touching the machine. `body` returns the text to hand back, or none when
// the child lacks what the test needs. The outer result is none when the
// test has to be skipped; a child that dies gives a text saying so, which
// fails the comparison it is checked with.
template <class Body> std::optional<std::string> runInNamespaces(int flags, Body&& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        char status = 'S';
        std::string text;
        if (::unshare(flags) == 0 || (errno == EPERM && ::unshare(flags | CLONE_NEWUSER) == 0)) {
            try {
                std::optional<std::string> result = body();
                if (result) {
                    status = 'R';
                    text = std::move(*result);
                }
            } catch (...) {
                status = 'E';
            }
        }
        bool written = ::write(fds[1], &status, 1) == 1;
        for (std::size_t at = 0; written && at < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            written = n > 0;
            at += written ? static_cast<std::size_t>(n) : 0;
        }
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string received = readUntilEnd(fds[0]);
    ::close(fds[0]);
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || received.empty()) return "child died";
    if (received[0] == 'S') return std::nullopt;
    if (received[0] == 'E') return "child threw";
    return received.substr(1);
}
