#include "utils/split.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace split_detail {

namespace {

// The size of stack a thread gets by default (as RLIMIT_STACK sets it);
// 0 where it cannot be told.
std::size_t defaultStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return 0;
    std::size_t bytes = 0;
    if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
    pthread_attr_destroy(&attributes);
    return bytes;
}

} // namespace

// The threads start one after another, and a stack the system makes costs
// each start a mapping and a protection change: one mapping for all, each
// stack above a guard page of its own, cuts the wait before the last search
// begins by about a third.
bool SearchThreads::prepareStack(std::size_t i, pthread_attr_t& attributes) {
    if (!stacks_ && stack_bytes_ == 0) {
        guard_bytes_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        stack_bytes_ = defaultStackBytes();
        if (stack_bytes_ == 0) return false;
        void* mapping = ::mmap(nullptr, most_ * (guard_bytes_ + stack_bytes_), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping != MAP_FAILED) stacks_ = static_cast<char*>(mapping);
    }
    if (!stacks_) return false;
    char* guard = stacks_ + i * (guard_bytes_ + stack_bytes_);
    return ::mprotect(guard, guard_bytes_, PROT_NONE) == 0 &&
           pthread_attr_setstack(&attributes, guard + guard_bytes_, stack_bytes_) == 0;
}

bool SearchThreads::add(void* (*run)(void*), void* context) {
    const std::size_t slot = count_.load(std::memory_order_relaxed);
    if (refused_ || slot == most_) return false;
    pthread_attr_t attributes;
    const bool own = pthread_attr_init(&attributes) == 0;
    const bool stacked = own && prepareStack(slot, attributes);
    // Counted before it starts: the new thread may add the next at once.
    count_.store(slot + 1, std::memory_order_relaxed);
    const bool started = start_(&threads_[slot], stacked ? &attributes : nullptr, run, context) == 0;
    if (own) pthread_attr_destroy(&attributes);
    // One refusal says the system is short of threads: the searchers that run
    // do the rest rather than ask again for every batch.
    if (!started) {
        count_.store(slot, std::memory_order_relaxed);
        refused_ = true;
    }
    return started;
}

void SearchThreads::joinAll() {
    if (count_.load(std::memory_order_relaxed) == 0) return;
    // The first thread starts the others: once it is joined, none is added.
    pthread_join(threads_[0], nullptr);
    const std::size_t count = count_.load(std::memory_order_relaxed);
    for (std::size_t i = 1; i < count; ++i) pthread_join(threads_[i], nullptr);
    count_.store(0, std::memory_order_relaxed);
    if (stacks_) ::munmap(stacks_, most_ * (guard_bytes_ + stack_bytes_));
    stacks_ = nullptr;
}

} // namespace split_detail
