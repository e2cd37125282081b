#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/sys.hpp"

#include <chrono>
#include <cstddef>
#include <span>
#include <sys/types.h>
#include <time.h>

inline constexpr std::size_t default_max_output_bytes = 51200;
// The program always uses this; tests of the runner pass a shorter one.
inline constexpr std::chrono::milliseconds default_child_time_limit{10000};

struct ChildOutput {
    String stdout_bytes;
    String stderr_bytes;
    int wait_status; // as waitpid reports it; callers here do not look at it
};

// A started child, in a process group of its own, with the reading ends of
// its two output pipes and the moment its time is up. Whoever drops it
// without collecting it kills the whole group and reaps the child, so no
// child outlives its owner on any path.
class RunningChild {
public:
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&&) = delete;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();

private:
    RunningChild(pid_t pid, int slot, sys::Fd out, sys::Fd err, timespec deadline);
    // Kills the whole group when asked, closes the pipes and waits for the
    // child.
    void stop(bool kill_group);
    Expected<void> awaitEnd();

    pid_t pid_;
    int slot_; // in the table of live children, -1 when it found none free
    sys::Fd out_;
    sys::Fd err_;
    timespec deadline_; // CLOCK_MONOTONIC
    int wait_status_ = 0;
    bool reaped_ = false;

    friend Expected<RunningChild> startChild(std::span<const char* const> argv, std::chrono::milliseconds time_limit);
    friend Expected<ChildOutput> collectChild(Allocator allocator, RunningChild child, std::size_t max_output_bytes);
};

// Starts `argv` (argv[0] looked up on PATH, the vector ending in nullptr)
// with the inherited environment and working directory and /dev/null as its
// input. Its time limit counts from here.
Expected<RunningChild> startChild(std::span<const char* const> argv,
                                  std::chrono::milliseconds time_limit = default_child_time_limit);

// Reads the child's standard output and standard error separately until both
// end, then waits for it. More than `max_output_bytes` on a stream is
// StdoutStreamTooLong / StderrStreamTooLong; a child (or anything it started)
// still holding a stream or still running when its time is up is
// ChildTimedOut, its whole group killed. The child is reaped on every path.
Expected<ChildOutput> collectChild(Allocator allocator, RunningChild child,
                                   std::size_t max_output_bytes = default_max_output_bytes);

// From this call on, whenever the process ends through exit(), from any
// thread and whatever code calls it (such as libpci's error handler on the
// GPU worker), every live child's group is killed first. Until
// allowPlainExit, the process then ends at once with the status exit() was
// given, so that the destructors of static objects do not run while other
// threads may still use them. main calls it before any thread starts.
// Handlers registered with exit() after it run before it.
void endChildrenAtExit();
// Says the run has ended normally with every thread joined, so exit() may go
// on as usual (leak checks, the sanitizers' reports).
void allowPlainExit();

// startChild, then collectChild.
Expected<ChildOutput> runChild(Allocator allocator, std::span<const char* const> argv,
                               std::size_t max_output_bytes = default_max_output_bytes,
                               std::chrono::milliseconds time_limit = default_child_time_limit);
