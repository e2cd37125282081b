#include "utils/process.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Pipe {
    sys::Fd read_end;
    sys::Fd write_end;
};

Expected<Pipe> makePipe() {
    auto [read_end, write_end] = TRY(sys::pipe());
    return Pipe{std::move(read_end), std::move(write_end)};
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

// The child is in a process group of its own, so the terminal's signals
// reach only this process. These signals end the run, and on the way out the
// handler kills every live child's group too.
constexpr int passed_on_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The groups of the children now running, one slot each; `starting` marks
// a slot whose child is being spawned. Read by the signal handler, so they are
// lock-free atomics. ARM before ARMv6 (Debian's armel) has no atomic
// instructions, so GCC cannot promise that when it compiles, but on Linux it
// makes each atomic operation on four bytes a call into libgcc that uses the
// kernel's compare-and-swap helper, which takes no lock and is safe in a
// signal handler.
constexpr pid_t no_child = 0;
constexpr pid_t starting = -1;
std::atomic<pid_t> live_children[8];
#if defined(__arm__) && defined(__linux__) && __ARM_ARCH < 6
static_assert(sizeof(std::atomic<pid_t>) == 4);
#else
static_assert(std::atomic<pid_t>::is_always_lock_free);
#endif

// Set once the process is ending through exit(), so that no child starts
// after the children's groups may have been killed.
std::atomic<bool> exiting{false};
// Set once the run has ended on its own and exit() may go on as usual.
std::atomic<bool> run_over{false};

// Only async-signal-safe calls here. The thread that is spawning holds the
// passed-on signals blocked, and is never the one that exits, so waiting for
// its slot here cannot wait for the thread that runs this.
void killLiveChildren() {
    for (std::atomic<pid_t>& slot : live_children) {
        pid_t pid = slot.load();
        while (pid == starting) pid = slot.load();
        if (pid > 0) (void)sys::kill(-pid, SIGKILL);
    }
}

void endWithChildren(int signal) {
    killLiveChildren();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)sys::sigaction(signal, &default_action);
    (void)sys::raise(signal); // delivered as soon as the handler returns
}

// Installed once per process, and only where the action is the default: a
// signal the parent left ignored (nohup) stays ignored, and a handler that
// other code installed stays.
void passSignalsOn() {
    static const bool installed = [] {
        struct sigaction ours {};
        ours.sa_handler = endWithChildren;
        sigemptyset(&ours.sa_mask);
        for (int signal : passed_on_signals) sigaddset(&ours.sa_mask, signal);
        for (int signal : passed_on_signals) {
            struct sigaction current {};
            if (sys::sigaction(signal, nullptr, &current) && current.sa_handler == SIG_DFL)
                (void)sys::sigaction(signal, &ours);
        }
        return true;
    }();
    (void)installed;
}

// Blocks the passed-on signals in this thread for as long as it lives.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : passed_on_signals) sigaddset(&held, signal);
        (void)sys::pthreadSigmask(SIG_BLOCK, &held, &previous);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { (void)sys::pthreadSigmask(SIG_SETMASK, &previous); }
};

// Claims a slot and marks it `starting`; -1 when every slot is taken (that
// child still runs, but the signal handlers and exit() cannot kill it).
int claimSlot() {
    int claimed = -1;
    for (int i = 0; claimed < 0 && i < static_cast<int>(std::size(live_children)); ++i) {
        pid_t expected = no_child;
        if (live_children[i].compare_exchange_strong(expected, starting)) claimed = i;
    }
    // The slot is claimed before `exiting` is read, and killLiveChildren reads
    // the slots after `exiting` is set: so either it waits for this child, or
    // the child never starts. Here the process is ending on another thread,
    // which ends this one too.
    if (exiting.load()) {
        if (claimed >= 0) live_children[claimed].store(no_child);
        sys::pauseForever();
    }
    return claimed;
}

void endAtExit(int status, void*) {
    exiting.store(true);
    killLiveChildren();
    // Ending without flushing loses nothing: the program buffers no stream of
    // its own, and libpci's messages went to the unbuffered standard error.
    if (!run_over.load()) sys::exitNow(status);
}

void setSlot(int slot, pid_t pid) {
    if (slot >= 0) live_children[slot].store(pid);
}

timespec deadlineAfter(std::chrono::milliseconds limit) {
    const timespec now = sys::clockGettime(CLOCK_MONOTONIC);
    const auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + limit;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(total);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(total - seconds).count())};
}

// The milliseconds left until `deadline`, rounded up so that a wait for
// them does not end before it; none once it has passed.
std::optional<int> timeLeft(const timespec& deadline) {
    const timespec now = sys::clockGettime(CLOCK_MONOTONIC);
    const std::int64_t left =
        (static_cast<std::int64_t>(deadline.tv_sec) - now.tv_sec) * 1'000'000'000 + (deadline.tv_nsec - now.tv_nsec);
    if (left <= 0) return std::nullopt;
    return static_cast<int>((left + 999'999) / 1'000'000);
}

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

void endChildrenAtExit() { (void)sys::onExit(&endAtExit, nullptr); }

void allowPlainExit() { run_over.store(true); }

RunningChild::RunningChild(pid_t pid, int slot, sys::Fd out, sys::Fd err, timespec deadline)
    : pid_(pid), slot_(slot), out_(std::move(out)), err_(std::move(err)), deadline_(deadline) {}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(other.pid_), slot_(std::exchange(other.slot_, -1)), out_(std::move(other.out_)), err_(std::move(other.err_)),
      deadline_(other.deadline_), wait_status_(other.wait_status_), reaped_(std::exchange(other.reaped_, true)) {}

RunningChild::~RunningChild() {
    if (!reaped_) stop(true);
}

// The group is killed while the child is still unreaped: until then its
// process id, which is the group's, cannot be given to anyone else.
void RunningChild::stop(bool kill_group) {
    if (kill_group) (void)sys::kill(-pid_, SIGKILL);
    setSlot(std::exchange(slot_, -1), no_child);
    out_ = sys::Fd();
    err_ = sys::Fd();
    if (!reaped_) {
        (void)sys::waitpid(pid_, &wait_status_, 0);
        reaped_ = true;
    }
}

// Both streams have ended, so the child is normally at its exit already; a
// child that closed them and goes on running is waited for until its time is
// up, through a descriptor that becomes readable when it ends.
Expected<void> RunningChild::awaitEnd() {
    auto ended = [this] {
        const Expected<siginfo_t> info = sys::waitid(P_PID, static_cast<id_t>(pid_), WEXITED | WNOHANG | WNOWAIT);
        // An error means nothing is left to wait for; stop() finds that out.
        return !info || info->si_pid != 0;
    };
    sys::Fd exit_notice;
    while (!ended()) {
        const std::optional<int> left = timeLeft(deadline_);
        if (!left) {
            stop(true);
            return fail(Error::ChildTimedOut);
        }
        if (!exit_notice) exit_notice = sys::pidfdOpen(pid_).value_or(sys::Fd());
        // Without pidfd_open (older kernels), look again every millisecond.
        pollfd notice{exit_notice.get(), POLLIN, 0};
        (void)sys::poll(std::span(&notice, 1), exit_notice ? *left : 1);
    }
    stop(false);
    return {};
}

Expected<RunningChild> startChild(std::span<const char* const> argv, std::chrono::milliseconds time_limit) {
    if (argv.size() < 2 || argv.back() != nullptr) return fail(Error::Unexpected);
    Pipe out = TRY(makePipe());
    Pipe err = TRY(makePipe());

    SpawnSetup setup;
    // Each set-up step is checked: one that failed would leave the child on
    // this process's own streams.
    TRY(checkSpawnSetup(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0)));
    TRY(checkSpawnSetup(posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), 1)));
    TRY(checkSpawnSetup(posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), 2)));
    // The child gets the default SIGPIPE back: here a handler that does nothing
    // makes a write to a closed pipe fail instead.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    TRY(checkSpawnSetup(posix_spawnattr_setsigdefault(&setup.attributes, &defaults)));
    // A group of its own, so that at its time limit everything it started
    // can be killed with it.
    TRY(checkSpawnSetup(posix_spawnattr_setpgroup(&setup.attributes, 0)));

    // From here until the child is in its slot, a passed-on signal must not
    // be handled on this thread; the child starts with this thread's mask as it was.
    const SignalsHeld held;
    TRY(checkSpawnSetup(posix_spawnattr_setsigmask(&setup.attributes, &held.previous)));
    TRY(checkSpawnSetup(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP |
                                                                        POSIX_SPAWN_SETSIGMASK)));
    passSignalsOn();
    const int slot = claimSlot();
    const timespec deadline = deadlineAfter(time_limit);
    const Expected<pid_t> spawned = sys::posixSpawnp(argv.data(), &setup.actions, &setup.attributes);
    if (!spawned) {
        setSlot(slot, no_child);
        return fail(spawned.error());
    }
    const pid_t pid = *spawned;
    // The child makes its group before it runs the program, and glibc's
    // posix_spawn returns only after that. An emulator that spawns with a
    // plain fork returns at once, and a kill of the group before the child
    // made it would miss the child, so the group is made from here too. Once
    // the child runs the program this call fails with EACCES, and by then the
    // group was made long ago.
    (void)sys::setpgid(pid, pid);
    setSlot(slot, pid);
    return RunningChild(pid, slot, std::move(out.read_end), std::move(err.read_end), deadline);
}

Expected<ChildOutput> collectChild(Allocator allocator, RunningChild child, std::size_t max_output_bytes) {
    ChildOutput result{String(allocator), String(allocator), 0};
    pollfd fds[2] = {{child.out_.get(), POLLIN, 0}, {child.err_.get(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        // From the deadline, not per wait: a stream held open by something
        // the child left behind must not keep the run past it.
        const std::optional<int> left = timeLeft(child.deadline_);
        if (!left) {
            child.stop(true);
            return fail(Error::ChildTimedOut);
        }
        TRY(sys::poll(fds, *left));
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
    TRY(child.awaitEnd());
    result.wait_status = child.wait_status_;
    return result;
}

Expected<ChildOutput> runChild(Allocator allocator, std::span<const char* const> argv, std::size_t max_output_bytes,
                               std::chrono::milliseconds time_limit) {
    return collectChild(allocator, TRY(startChild(argv, time_limit)), max_output_bytes);
}
