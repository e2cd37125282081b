#include "utils/first_match.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace first_match_detail {

// The threads start one after another, and a stack the system makes costs
// each start a mapping and a protection change of its own: one mapping for
// all, each stack above a guard page of its own, takes those costs off every
// start but the first, so the last search begins sooner.
bool SearchThreads::prepareStack(std::size_t i, pthread_attr_t& attributes) {
    if (!mapping_tried_) {
        mapping_tried_ = true;
        guard_bytes_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping =
            ::mmap(nullptr, mappingBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping != MAP_FAILED) stacks_ = static_cast<char*>(mapping);
    }
    if (stacks_) {
        char* guard = stacks_ + i * (guard_bytes_ + sys::thread_stack_bytes);
        if (::mprotect(guard, guard_bytes_, PROT_NONE) == 0 &&
            pthread_attr_setstack(&attributes, guard + guard_bytes_, sys::thread_stack_bytes) == 0)
            return true;
    }
    // A stack of the system's making then, but of the same size.
    return pthread_attr_setstacksize(&attributes, sys::thread_stack_bytes) == 0;
}

bool SearchThreads::add(void* (*run)(void*), void* context) {
    const std::size_t slot = count_.load(std::memory_order_relaxed);
    if (refused_ || slot == most_) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = false;
    if (prepareStack(slot, attributes)) {
        // Counted before it starts: the new thread may add the next at once.
        count_.store(slot + 1, std::memory_order_relaxed);
        started = start_(&threads_[slot], &attributes, run, context) == 0;
    }
    pthread_attr_destroy(&attributes);
    // One refusal says the system is short of threads: the searchers that run
    // do the rest rather than ask again for every batch.
    if (!started) {
        count_.store(slot, std::memory_order_relaxed);
        refused_ = true;
    }
    return started;
}

void SearchThreads::joinAll() {
    if (count_.load(std::memory_order_relaxed) > 0) {
        // The first thread starts the others: once it is joined, none is added.
        pthread_join(threads_[0], nullptr);
        const std::size_t count = count_.load(std::memory_order_relaxed);
        for (std::size_t i = 1; i < count; ++i) pthread_join(threads_[i], nullptr);
        count_.store(0, std::memory_order_relaxed);
    }
    // Made even where the first start was refused.
    if (stacks_) ::munmap(stacks_, mappingBytes());
    stacks_ = nullptr;
    mapping_tried_ = false;
}

} // namespace first_match_detail
