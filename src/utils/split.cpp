#include "utils/split.hpp"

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

} // namespace

void runRanges(std::size_t ranges, void* context, void (*run)(void*, std::size_t) noexcept, StartThread start) {
    std::array<RangeCall, max_split_ranges> calls;
    std::array<std::optional<pthread_t>, max_split_ranges> threads;
    for (std::size_t r = 1; r < ranges; ++r) {
        calls[r] = RangeCall{context, run, r};
        pthread_t thread;
        if (start(&thread, nullptr, &runOne, &calls[r]) == 0) threads[r] = thread;
    }
    run(context, 0);
    for (std::size_t r = 1; r < ranges; ++r)
        if (!threads[r]) run(context, r);
    for (std::size_t r = 1; r < ranges; ++r)
        if (threads[r]) pthread_join(*threads[r], nullptr);
}

} // namespace split_detail
