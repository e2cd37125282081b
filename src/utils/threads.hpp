#pragma once

// The one place threads are started. Every thread gets a stack of its own
// size above a guard page, whatever RLIMIT_STACK says, and a group joins
// every thread it started when it goes, however its owner's work ended.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// How a thread is started: pthread_create, but where a test refuses threads.
using StartThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Threads take their default stack size from RLIMIT_STACK: a limit of a few
// KiB leaves a thread less than libpci's load or a spawn needs, where one of
// gigabytes maps that much for each thread.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps its state in each thread's static TLS, which takes
// its room from the stack, and refuses a stack that leaves it too little.
inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;
#else
inline constexpr std::size_t thread_stack_bytes = 256 * 1024;
#endif

inline constexpr std::size_t max_group_threads = 15;

// Where a group's stacks come from.
enum class Stacks {
    // Each of the system's making (which keeps freed stacks for the next).
    of_the_system,
    // All in one mapping made at the first start, each above a guard page of
    // its own: a start then costs no mapping or protection change of its own,
    // which matters where threads start one after another.
    one_mapping,
};

// Up to `most` threads, started one at a time and joined when the group goes.
// add() is never called by two threads at once. Its owner may hand the adding
// on to the first thread it starts (as the process scan's first thread starts
// the others), and then adds no more itself: joinAll joins in start order, so
// that thread has added its last before the count is read again.
class ThreadGroup {
public:
    ThreadGroup(std::size_t most, Stacks stacks, StartThread start = &pthread_create);
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { joinAll(); }

    // The number of the thread that now runs run(context), none when the
    // system refused it (and from then on: one refusal says it is short of
    // threads) or the group is full.
    std::size_t add(void* (*run)(void*), void* context);
    static constexpr std::size_t none = SIZE_MAX;
    // How many threads were started, the joined ones included.
    std::size_t size() const { return count_.load(std::memory_order_relaxed); }
    // Waits for thread `number` unless it was joined already.
    void join(std::size_t number);
    // Every thread not yet joined, in the order they started; the group's
    // stacks are released then.
    void joinAll();

private:
    // Attributes with the stack of thread `number`; false where there is
    // none to give, since a thread without would take RLIMIT_STACK's.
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
// below thread_stack_bytes, on a thread with that stack, and waits for it.
// The main thread's stack is RLIMIT_STACK itself, and the environment with
// the kernel's random gap below it can take most of a small limit before the
// first call. Where that thread is refused, it is called here all the same.
void callWithThreadStack(void (*body)(void*), void* context);

// How many CPUs this process may run on. Where the kernel cannot say within
// a cpu_set_t (more CPUs than it holds), that many.
std::size_t allowedCpuCount();

// Whether a thread of this process may work on a descriptor table of its own
// (a thread that opens and closes one file after another then takes no lock
// and no reference count that the other threads take too). Not under
// ThreadSanitizer, which keeps what it knows of descriptors by their number
// for the whole process and would take the same number in two tables for a
// race; nor under an emulator that answers /proc/self itself, as qemu-user
// does: it keeps what it translates of descriptors (a netlink socket's
// messages) for the whole process too, so a close in a thread's own table
// would drop a translation that another thread's descriptor of that number
// needs.
bool threadsMayOwnDescriptorTables();

// Gives the calling thread a descriptor table of its own holding `fd` and
// the descriptors below it, none above (no file opened since stays open for
// longer than its owner keeps it); false where it keeps the shared one.
bool ownDescriptorTableWith(int fd);
