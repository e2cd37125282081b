#include "utils/split.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace split_detail {

namespace {

struct RangeCall {
    void* context;
    void (*run)(void*, std::size_t) noexcept;
    std::size_t range;
};

void* runOne(void* call) {
    const RangeCall& c = *static_cast<const RangeCall*>(call);
    c.run(c.context, c.range);
    return nullptr;
}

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

// The stacks of a split's threads in one mapping, each above a guard page of
// its own. The threads start one after another, and a stack the system makes
// costs each start a mapping and a protection change: one mapping for all
// cuts the wait before the last range begins by about a third.
class RangeStacks {
public:
    explicit RangeStacks(std::size_t threads)
        : guard_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), stack_(defaultStackBytes()),
          bytes_(threads * (guard_ + stack_)) {
        if (stack_ == 0) return;
        void* mapping = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping != MAP_FAILED) base_ = static_cast<char*>(mapping);
    }
    RangeStacks(const RangeStacks&) = delete;
    RangeStacks& operator=(const RangeStacks&) = delete;
    ~RangeStacks() {
        if (base_) ::munmap(base_, bytes_);
    }

    // Thread attributes with stack `i`; false where there is none to give,
    // and the thread then gets one of the system's making.
    bool prepare(std::size_t i, pthread_attr_t& attributes) const {
        if (!base_) return false;
        char* guard = base_ + i * (guard_ + stack_);
        return ::mprotect(guard, guard_, PROT_NONE) == 0 &&
               pthread_attr_setstack(&attributes, guard + guard_, stack_) == 0;
    }

private:
    std::size_t guard_;
    std::size_t stack_;
    std::size_t bytes_;
    char* base_ = nullptr;
};

} // namespace

void runRanges(std::size_t ranges, void* context, void (*run)(void*, std::size_t) noexcept, sys::StartThread start) {
    std::array<RangeCall, max_split_ranges> calls;
    std::array<std::optional<pthread_t>, max_split_ranges> threads;
    // Destroyed after every join below.
    const RangeStacks stacks(ranges - 1);
    for (std::size_t r = 1; r < ranges; ++r) {
        calls[r] = RangeCall{context, run, r};
        pthread_attr_t attributes;
        const bool own = pthread_attr_init(&attributes) == 0;
        const bool stacked = own && stacks.prepare(r - 1, attributes);
        pthread_t thread;
        if (start(&thread, stacked ? &attributes : nullptr, &runOne, &calls[r]) == 0) threads[r] = thread;
        if (own) pthread_attr_destroy(&attributes);
    }
    run(context, 0);
    for (std::size_t r = 1; r < ranges; ++r)
        if (!threads[r]) run(context, r);
    for (std::size_t r = 1; r < ranges; ++r)
        if (threads[r]) pthread_join(*threads[r], nullptr);
}

} // namespace split_detail
