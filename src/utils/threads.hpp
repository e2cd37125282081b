#pragma once

// All threads are started here, so that each gets a stack of a fixed size
// above a guard page whatever RLIMIT_STACK says, and so that a group joins
// every thread it started when it is destroyed, however its owner's work
// ended.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// How a thread is started: pthread_create, except in tests that make a start
// fail.
using StartThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// By default a thread's stack size comes from RLIMIT_STACK: a limit of a few
// KiB gives a thread less than libpci's load or a spawn needs, and a limit of
// gigabytes maps that much for each thread. So every thread gets this size.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps its per-thread state in static TLS, which is placed
// in the thread's stack, and refuses a stack that leaves too little room.
inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;
#else
inline constexpr std::size_t thread_stack_bytes = 256 * 1024;
#endif

inline constexpr std::size_t max_group_threads = 15;

// Where a group's stacks come from.
enum class Stacks {
    // Each made by the system, which keeps freed stacks for later threads.
    of_the_system,
    // All in one mapping made at the first start, each above its own guard
    // page: a later start makes no mapping of its own (only its guard page's
    // protection change), which matters where threads start one after
    // another.
    one_mapping,
};

// Starts up to `most` threads, one at a time, and joins them when destroyed.
// add() must never be called by two threads at once. The owner may let the
// first thread it starts add the others (the process scan does this), and
// must then add none itself: joinAll joins in start order, so that thread has
// added its last before joinAll reads the count again.
class ThreadGroup {
public:
    ThreadGroup(std::size_t most, Stacks stacks, StartThread start = &pthread_create);
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { joinAll(); }

    // Starts a thread running run(context) and returns its number; `none`
    // where the group is full or the system refused the thread. After one
    // refusal every later add returns `none`, since the system is short of
    // threads.
    std::size_t add(void* (*run)(void*), void* context);
    static constexpr std::size_t none = SIZE_MAX;
    // How many threads were started, the joined ones included.
    std::size_t size() const { return count_.load(std::memory_order_relaxed); }
    // Waits for thread `number` unless it was joined already.
    void join(std::size_t number);
    // Joins every thread not yet joined, in start order, then releases the
    // group's stacks.
    void joinAll();

private:
    // Sets the stack of thread `number` in `attributes`; false where none can
    // be set, since the thread would then get a stack sized by RLIMIT_STACK.
    bool prepareStack(std::size_t number, pthread_attr_t& attributes);
    std::size_t mappingBytes() const { return most_ * (guard_bytes_ + thread_stack_bytes); }

    std::size_t most_;
    Stacks stacks_kind_;
    StartThread start_;
    std::array<pthread_t, max_group_threads> threads_{};
    std::array<bool, max_group_threads> joined_{};
    std::atomic<std::size_t> count_{0};
    bool refused_ = false;
    char* stacks_ = nullptr;
    bool mapping_tried_ = false;
    std::size_t guard_bytes_ = 0;
};

// Calls `body(context)` on the calling thread or, where RLIMIT_STACK is
// below thread_stack_bytes, on a new thread with a stack of that size, and
// waits for it. The main thread's stack is limited by RLIMIT_STACK, and the
// environment and the kernel's random gap below it can use most of a small
// limit before main runs. Where the thread cannot be started, body runs on
// the calling thread anyway.
void callWithThreadStack(void (*body)(void*), void* context);

// How many CPUs this process may run on. CPU_SETSIZE where the affinity mask
// does not fit in a cpu_set_t (more CPUs than it holds).
std::size_t allowedCpuCount();

// Whether a thread may give itself its own descriptor table, so that opening
// and closing file after file takes no lock or reference count shared with
// the other threads. Not under ThreadSanitizer, which tracks descriptors by
// number for the whole process and would report the same number in two
// tables as a race; nor under an emulator that answers /proc/self itself, as
// qemu-user does: it also keeps its translation state for descriptors (a
// netlink socket's messages) per process, so a close in one thread's table
// would drop a translation that another thread's descriptor of the same
// number still needs.
bool threadsMayOwnDescriptorTables();

// Gives the calling thread its own descriptor table holding `fd` and the
// descriptors below it, and none above, so that files other threads opened
// later are not held open in the copy after their owners close them. False
// where the thread keeps the shared table.
bool ownDescriptorTableWith(int fd);
