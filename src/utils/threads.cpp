#include "utils/threads.hpp"

#include "utils/sys.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

ThreadGroup::ThreadGroup(std::size_t most, Stacks stacks, StartThread start)
    : most_(std::min(most, max_group_threads)), stacks_kind_(stacks), start_(start) {}

bool ThreadGroup::prepareStack(std::size_t number, pthread_attr_t& attributes) {
    if (stacks_kind_ == Stacks::one_mapping && !mapping_tried_) {
        mapping_tried_ = true;
        guard_bytes_ = sys::pageSize();
        if (Expected<void*> mapping = sys::mmap(mappingBytes(), PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK))
            stacks_ = static_cast<char*>(*mapping);
    }
    if (stacks_) {
        char* guard = stacks_ + number * (guard_bytes_ + thread_stack_bytes);
        if (sys::mprotect(guard, guard_bytes_, PROT_NONE) &&
            ::pthread_attr_setstack(&attributes, guard + guard_bytes_, thread_stack_bytes) == 0)
            return true;
    }
    // Otherwise the system makes the stack, above its own guard page (one
    // page by default), at the same size.
    return ::pthread_attr_setstacksize(&attributes, thread_stack_bytes) == 0;
}

std::size_t ThreadGroup::add(void* (*run)(void*), void* context) {
    const std::size_t number = count_.load(std::memory_order_relaxed);
    if (refused_ || number == most_) return none;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return none;
    bool started = false;
    if (prepareStack(number, attributes)) {
        joined_[number] = false;
        // Counted before the start, because the new thread may add the next
        // one at once.
        count_.store(number + 1, std::memory_order_relaxed);
        started = start_(&threads_[number], &attributes, run, context) == 0;
    }
    ::pthread_attr_destroy(&attributes);
    if (!started) {
        count_.store(number, std::memory_order_relaxed);
        refused_ = true;
        return none;
    }
    return number;
}

void ThreadGroup::join(std::size_t number) {
    if (number >= count_.load(std::memory_order_relaxed) || joined_[number]) return;
    ::pthread_join(threads_[number], nullptr);
    joined_[number] = true;
}

void ThreadGroup::joinAll() {
    // The count is read again on each pass: where the first thread adds the
    // others, it has added all of them by the time it is joined.
    for (std::size_t i = 0; i < count_.load(std::memory_order_relaxed); ++i) join(i);
    // The mapping exists even where the first start was refused.
    if (stacks_) (void)sys::munmap(stacks_, mappingBytes());
    stacks_ = nullptr;
    mapping_tried_ = false;
}

void callWithThreadStack(void (*body)(void*), void* context) {
    const Expected<struct rlimit> limit = sys::getrlimit(RLIMIT_STACK);
    if (limit && limit->rlim_cur != RLIM_INFINITY && limit->rlim_cur < thread_stack_bytes) {
        struct Call {
            void (*body)(void*);
            void* context;
            static void* run(void* call) {
                const Call& self = *static_cast<const Call*>(call);
                self.body(self.context);
                return nullptr;
            }
        } call{body, context};
        ThreadGroup thread(1, Stacks::of_the_system);
        if (thread.add(&Call::run, &call) != ThreadGroup::none) return;
    }
    body(context);
}

std::size_t allowedCpuCount() {
    const Expected<cpu_set_t> set = sys::schedGetaffinity();
    if (!set) return CPU_SETSIZE;
    return static_cast<std::size_t>(CPU_COUNT(&*set));
}

bool threadsMayOwnDescriptorTables() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    // qemu-user answers this open itself, with a file that is not on procfs.
    // Where /proc is not a procfs (a test fixture's), the open fails, and no
    // emulator answered it.
    const Expected<sys::Fd> stat = sys::open("/proc/self/stat", O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!stat) return true;
    const Expected<struct statfs> where = sys::fstatfs(stat->get());
    return where && where->f_type == PROC_SUPER_MAGIC;
#endif
}

bool ownDescriptorTableWith(int fd) {
    if (fd < 0) return false;
    // Descriptors up to `fd` are kept, so that those opened before it
    // (standard error, and those of a tool watching the process, such as
    // valgrind's log) stay open in the copy.
    const auto kept = static_cast<unsigned>(fd);
    return sys::closeRange(kept + 1, UINT_MAX, CLOSE_RANGE_UNSHARE).has_value();
}
