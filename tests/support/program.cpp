#include "support/program.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Narrows the CPUs of the calling thread for one scope: a child it spawns
// inherits them.
class NarrowedCpus {
public:
    explicit NarrowedCpus(std::optional<int> count) {
        if (!count || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < *count; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
        if (::sched_setaffinity(0, sizeof narrowed, &narrowed) != 0)
            throw std::runtime_error("could not narrow the CPUs of a run");
        narrowed_ = true;
    }
    NarrowedCpus(const NarrowedCpus&) = delete;
    NarrowedCpus& operator=(const NarrowedCpus&) = delete;
    ~NarrowedCpus() {
        if (narrowed_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }

private:
    cpu_set_t saved_{};
    bool narrowed_ = false;
};

using Clock = std::chrono::steady_clock;

// Until both streams end, or silence for 30 s, or the deadline.
void readAll(int out_fd, int err_fd, std::string& out, std::string& err, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        int wait_ms = 30000;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) break;
            wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
        }
        if (::poll(fds, 2, wait_ms) <= 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? out : err).append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else { // end of stream; a pseudo-terminal reports EIO once the child is gone
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Its status, once it has ended or been killed at the deadline: a child
// that closed its streams early may still be running.
int waitFor(pid_t pid, std::optional<Clock::time_point> deadline) {
    int status = 0;
    while (deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return status;
        if (Clock::now() >= *deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        ::poll(nullptr, 0, 5);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

ProgramRun runProgram(const ProgramOptions& options) {
    int out_read = -1, out_write = -1, err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.terminal_columns) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = *options.terminal_columns;
        if (::openpty(&out_read, &out_write, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(out_write, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(out_write, TCSANOW, &raw);
        ::fcntl(out_read, F_SETFD, FD_CLOEXEC);
        ::fcntl(out_write, F_SETFD, FD_CLOEXEC);
    } else if (!options.stdout_file.empty()) {
        out_write = ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_write < 0) throw std::runtime_error("could not make " + options.stdout_file);
    } else {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        out_read = fds[0];
        out_write = fds[1];
        if (options.close_stdout_early) {
            ::close(out_read);
            out_read = -1;
        }
    }

    std::vector<std::string> env_strings;
    for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = options.binary;
    std::vector<std::string> arguments = options.arguments;
    std::vector<char*> argv = {binary.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    int rc = [&] {
        const NarrowedCpus narrowed(options.cpus);
        return ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    }();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_write);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("could not start " + binary);

    ProgramRun run;
    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;
    readAll(out_read, err_pipe[0], run.out, run.err, deadline);
    const int status = waitFor(pid, deadline);
    if (out_read >= 0) ::close(out_read);
    ::close(err_pipe[0]);
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

std::map<std::string, std::string> baseEnvironment(const std::string& home) {
    return {
        {"HOME", home},
        {"USER", "tester"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"SHELL", "/bin/sh"},
        {"LANG", "C.UTF-8"},
        {"TERM_PROGRAM", "testterm"},
        {"XDG_CACHE_HOME", home + "/.cache"},
    };
}
