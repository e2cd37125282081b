// A search split over consecutive ranges on threads: the answer is the one a
// single loop over the whole listing gives, however the ranges finish.
#include "utils/split.hpp"

#include "utils/error.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the searches of one split saw.
struct Visits {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // [begin, end) of each call
    std::set<pthread_t> threads;
    std::vector<std::atomic<int>> items;

    explicit Visits(std::size_t count) : items(count) {}
    void enter(std::size_t begin, std::size_t end) {
        std::lock_guard lock(mutex);
        ranges.emplace_back(begin, end);
        threads.insert(pthread_self());
    }
};

// The first index of [begin, end) in `hits`, stopping where an earlier range
// settled; ranges wait `delay(begin)` before they start.
template <class Delay>
auto searchFor(const std::set<std::size_t>& hits, Visits& visits, Delay delay) {
    return [&hits, &visits, delay](std::size_t begin, std::size_t end,
                                   const EarliestFound& earliest) -> std::optional<Found<int>> {
        visits.enter(begin, end);
        std::this_thread::sleep_for(delay(begin));
        for (std::size_t i = begin; i < end && !earliest.settledBefore(i); ++i) {
            ++visits.items[i];
            if (hits.contains(i)) return Found<int>{i, static_cast<int>(i) * 10};
        }
        return std::nullopt;
    };
}

std::optional<std::size_t> firstOf(const std::set<std::size_t>& hits, std::size_t count) {
    for (std::size_t hit : hits)
        if (hit < count) return hit;
    return std::nullopt;
}

int refuseThreads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int refuseEveryOther(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    static std::atomic<int> asked{0};
    if (asked++ % 2 == 0) return EAGAIN;
    return pthread_create(thread, attributes, body, context);
}
std::atomic<int> threads_asked{0};
int countThreads(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    ++threads_asked;
    return pthread_create(thread, attributes, body, context);
}

struct SplitCase {
    const char* what;
    std::size_t count;
    std::size_t ranges;
    std::set<std::size_t> hits;
};

const SplitCase split_cases[] = {
    {"nothing found", 1000, 8, {}},
    {"one hit in the first range", 1000, 8, {3}},
    {"one hit in the last item", 1000, 8, {999}},
    {"hits in several ranges", 1000, 8, {130, 400, 401, 870}},
    {"a hit at the start of every range", 1000, 8, {0, 125, 250, 375, 500, 625, 750, 875}},
    {"more ranges than items", 3, 8, {2}},
    {"ranges that do not divide the count", 1001, 7, {1000}},
    {"more ranges than the utility holds", 5000, 64, {4990}},
    {"an empty listing", 0, 8, {}},
    {"one range", 50, 1, {20, 30}},
};

// The later a range starts in the listing, the sooner it finishes, so that a
// later hit is always found before an earlier one.
std::chrono::microseconds earlierIsSlower(std::size_t begin) { return std::chrono::microseconds(5000 - begin); }
std::chrono::microseconds noDelay(std::size_t) { return 0us; }

TEST(FindFirstInRanges, TheEarliestHitWinsWhateverFinishesFirst) {
    for (const SplitCase& c : split_cases) {
        for (auto delay : {earlierIsSlower, noDelay}) {
            SCOPED_TRACE(c.what);
            Visits visits(c.count);
            const std::optional<Found<int>> found =
                findFirstInRanges<int>(c.count, c.ranges, searchFor(c.hits, visits, delay));
            const std::optional<std::size_t> expected = firstOf(c.hits, c.count);
            ASSERT_EQ(found.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(found->index, *expected);
                EXPECT_EQ(found->value, static_cast<int>(*expected) * 10);
            }
            // The ranges cover the listing once, in consecutive pieces.
            std::sort(visits.ranges.begin(), visits.ranges.end());
            const std::size_t ranges = std::max<std::size_t>(1, std::min({c.ranges, c.count, max_split_ranges}));
            ASSERT_EQ(visits.ranges.size(), ranges);
            EXPECT_EQ(visits.ranges.front().first, 0u);
            EXPECT_EQ(visits.ranges.back().second, c.count);
            for (std::size_t r = 1; r < visits.ranges.size(); ++r)
                EXPECT_EQ(visits.ranges[r].first, visits.ranges[r - 1].second);
            // Each range on a thread of its own, the first on the caller's.
            EXPECT_EQ(visits.threads.size(), ranges);
            EXPECT_TRUE(visits.threads.contains(pthread_self()));
            // Every item up to the answer was looked at: no range stopped
            // for a hit that came after it.
            const std::size_t last = expected ? *expected + 1 : c.count;
            for (std::size_t i = 0; i < last; ++i) ASSERT_EQ(visits.items[i], 1) << i;
        }
    }
}

TEST(FindFirstInRanges, LaterRangesStopOnceAnEarlierOneHasFound) {
    // The first range finds at once; the others wait until they can tell,
    // and then look at nothing.
    std::vector<std::atomic<int>> items(1000);
    const auto found = findFirstInRanges<int>(
        1000, 4, [&](std::size_t begin, std::size_t end, const EarliestFound& earliest) -> std::optional<Found<int>> {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (begin > 0 && !earliest.settledBefore(begin) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            for (std::size_t i = begin; i < end && !earliest.settledBefore(i); ++i) {
                ++items[i];
                if (i == 0 || i == 600) return Found<int>{i, 1};
            }
            return std::nullopt;
        });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 0u);
    for (std::size_t i = 1; i < 1000; ++i) ASSERT_EQ(items[i], 0) << i;
}

TEST(FindFirstInRanges, OneRangeStartsNoThread) {
    for (std::size_t count : {0u, 1u, 500u}) {
        SCOPED_TRACE(count);
        Visits visits(count);
        threads_asked = 0;
        (void)findFirstInRanges<int>(count, 1, searchFor({}, visits, noDelay), countThreads);
        EXPECT_EQ(threads_asked, 0);
        EXPECT_EQ(visits.threads, std::set<pthread_t>{pthread_self()});
    }
}

TEST(FindFirstInRanges, ARefusedThreadsRangeRunsOnTheCallingThread) {
    for (sys::StartThread start : {refuseThreads, refuseEveryOther}) {
        for (const SplitCase& c : split_cases) {
            SCOPED_TRACE(c.what);
            Visits visits(c.count);
            const auto found = findFirstInRanges<int>(c.count, c.ranges, searchFor(c.hits, visits, noDelay), start);
            const std::optional<std::size_t> expected = firstOf(c.hits, c.count);
            ASSERT_EQ(found.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(found->index, *expected);
            }
            if (start == refuseThreads) {
                EXPECT_EQ(visits.threads, std::set<pthread_t>{pthread_self()});
            }
        }
    }
}

// An error found by a search is an outcome like any other: the earliest in
// listing order is the answer, whether a hit or an error.
TEST(FindFirstInRanges, AnErrorCountsWhereItIsInTheListing) {
    struct ErrorCase {
        const char* what;
        std::size_t error_at;
        std::size_t hit_at;
        bool error_wins;
    };
    const ErrorCase cases[] = {
        {"an error before a hit in a later range", 100, 900, true},
        {"an error after a hit in an earlier range", 900, 100, false},
        {"an error before a hit in its own range", 10, 20, true},
        {"an error after a hit in its own range", 20, 10, false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = findFirstInRanges<Expected<int>>(
            1000, 8, [&](std::size_t begin, std::size_t end, const EarliestFound& earliest) {
                std::optional<Found<Expected<int>>> outcome;
                for (std::size_t i = begin; i < end && !earliest.settledBefore(i) && !outcome; ++i) {
                    if (i == c.error_at) outcome = Found<Expected<int>>{i, fail(Error::IsDir)};
                    if (i == c.hit_at) outcome = Found<Expected<int>>{i, 7};
                }
                return outcome;
            });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->index, c.error_wins ? c.error_at : c.hit_at);
        EXPECT_EQ(found->value.has_value(), !c.error_wins);
    }
}

// Memory exhaustion in a range is rethrown once every thread is joined, unless
// an earlier range found its answer first.
TEST(FindFirstInRanges, MemoryExhaustedInARangeIsRethrownAfterEveryRangeEnded) {
    for (bool earlier_hit : {false, true}) {
        SCOPED_TRACE(earlier_hit ? "a hit in an earlier range" : "no earlier hit");
        std::atomic<int> running{0};
        std::atomic<int> finished{0};
        auto search = [&](std::size_t begin, std::size_t end,
                          const EarliestFound&) -> std::optional<Found<int>> {
            ++running;
            struct Leave {
                std::atomic<int>& running;
                std::atomic<int>& finished;
                ~Leave() {
                    --running;
                    ++finished;
                }
            } leave{running, finished};
            if (begin == 500) throw std::bad_alloc();
            std::this_thread::sleep_for(2ms);
            if (earlier_hit && begin == 250) return Found<int>{begin, 1};
            (void)end;
            return std::nullopt;
        };
        if (earlier_hit) {
            const auto found = findFirstInRanges<int>(1000, 4, search);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->index, 250u);
        } else {
            EXPECT_THROW((void)findFirstInRanges<int>(1000, 4, search), std::bad_alloc);
        }
        EXPECT_EQ(running, 0);
        EXPECT_EQ(finished, 4);
    }
}

TEST(EarliestFound, KeepsTheLowestIndexSettled) {
    EarliestFound earliest;
    EXPECT_FALSE(earliest.settledBefore(SIZE_MAX));
    earliest.settle(40);
    earliest.settle(70);
    EXPECT_FALSE(earliest.settledBefore(40));
    EXPECT_TRUE(earliest.settledBefore(41));
    earliest.settle(5);
    EXPECT_TRUE(earliest.settledBefore(6));
    EXPECT_FALSE(earliest.settledBefore(5));
}

} // namespace
