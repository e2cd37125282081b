#include "utils/process.hpp"

#include "utils/sys.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Pipe {
    sys::Fd read_end;
    sys::Fd write_end;
};

Expected<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errorFromErrno(errno));
    return Pipe{sys::Fd(fds[0]), sys::Fd(fds[1])};
}

// posix_spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

Expected<void> checkSpawnSetup(int rc) {
    if (rc != 0) return fail(errorFromErrno(rc));
    return {};
}

// Waits for the child however this function is left, so no zombie stays.
struct ChildGuard {
    pid_t pid;
    int status = 0;
    bool reaped = false;
    int wait() {
        while (!reaped) {
            if (::waitpid(pid, &status, 0) >= 0 || errno != EINTR) reaped = true;
        }
        return status;
    }
    ~ChildGuard() {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
};

// Appends what is available on `fd`; false at end of stream.
Expected<bool> drain(int fd, String& into, std::size_t limit, Error too_long) {
    char chunk[4096];
    std::size_t n = TRY(sys::read(fd, chunk));
    if (n == 0) return false;
    if (into.size() + n > limit) return fail(too_long);
    into.append(chunk, n);
    return true;
}

} // namespace

Expected<ChildOutput> runChild(Allocator allocator, std::span<const char* const> argv, std::size_t max_output_bytes) {
    if (argv.size() < 2 || argv.back() != nullptr) return fail(Error::Unexpected);
    Pipe out = TRY(makePipe());
    Pipe err = TRY(makePipe());

    SpawnSetup setup;
    // A set-up step that failed would leave the child on our own streams.
    TRY(checkSpawnSetup(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0)));
    TRY(checkSpawnSetup(posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), 1)));
    TRY(checkSpawnSetup(posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), 2)));
    // The child gets the default SIGPIPE back: ours is a no-op for our own writes.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    TRY(checkSpawnSetup(posix_spawnattr_setsigdefault(&setup.attributes, &defaults)));
    TRY(checkSpawnSetup(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF)));

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, const_cast<char* const*>(argv.data()),
                            environ);
    if (rc != 0) return fail(errorFromErrno(rc));
    ChildGuard child{pid};
    out.write_end = sys::Fd();
    err.write_end = sys::Fd();

    ChildOutput result{String(allocator), String(allocator), 0};
    pollfd fds[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(errorFromErrno(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            String& into = i == 0 ? result.stdout_bytes : result.stderr_bytes;
            Error too_long = i == 0 ? Error::StdoutStreamTooLong : Error::StderrStreamTooLong;
            if (!TRY(drain(fds[i].fd, into, max_output_bytes, too_long))) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    result.wait_status = child.wait();
    return result;
}
