// A search made while the listing is read, on threads that start as it grows:
// the answer is the one a single loop that reads and searches one item after
// another gives, however the threads finish.
#include "utils/first_match.hpp"

#include "support/memory.hpp"
#include "support/threads.hpp"
#include "utils/error.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One batch of a test listing: `size` items from index `begin`.
struct Batch {
    std::size_t begin = 0;
    std::size_t size = 0;
};

// What the reads and searches of one listing saw.
struct Visits {
    std::mutex mutex;
    std::set<pthread_t> threads;
    std::vector<std::atomic<int>> items;
    std::vector<std::atomic<int>> batches_searched;
    std::atomic<std::size_t> batches_read{0};

    explicit Visits(std::size_t count) : items(count), batches_searched(count + 1) {}
    void enter() {
        std::lock_guard lock(mutex);
        threads.insert(pthread_self());
    }
};

struct Listing {
    std::size_t count;
    std::size_t per_batch;
    std::set<std::size_t> hits;
    // The number of the read that fails; SIZE_MAX where none fails.
    std::size_t failing_read = SIZE_MAX;
};

auto readerFor(const Listing& listing, Visits& visits) {
    return [&listing, &visits](Batch& batch) -> Expected<std::optional<std::size_t>> {
        const std::size_t n = visits.batches_read++;
        if (listing.failing_read == n) return fail(Error::InputOutput);
        const std::size_t begin = n * listing.per_batch;
        if (begin >= listing.count) return std::nullopt;
        batch = Batch{begin, std::min(listing.per_batch, listing.count - begin)};
        return batch.size;
    };
}

// The first hit of a batch, stopping where an earlier item settled; batches
// wait `delay(begin)` before they start.
template <class Delay> auto searchFor(const Listing& listing, Visits& visits, Delay delay) {
    return [&listing, &visits, delay](const Batch& batch, std::size_t first,
                                      const EarliestFound& earliest) -> std::optional<Found<int>> {
        EXPECT_EQ(first, batch.begin);
        visits.enter();
        ++visits.batches_searched[batch.begin / listing.per_batch];
        std::this_thread::sleep_for(delay(batch.begin));
        for (std::size_t i = batch.begin; i < batch.begin + batch.size && !earliest.settledBefore(i); ++i) {
            ++visits.items[i];
            if (listing.hits.contains(i)) return Found<int>{i, static_cast<int>(i) * 10};
        }
        return std::nullopt;
    };
}

// A thread for every 100 items listed, as many as the CPUs.
std::size_t threadsPer100(std::size_t items, std::size_t cpus) {
    if (cpus <= 1) return 1;
    return std::min(cpus, 1 + items / 100);
}

int refuseTheThird(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    if (++threads_asked == 3) return EAGAIN;
    return pthread_create(thread, attributes, body, context);
}

// Whether every search ran on the calling thread.
bool onlyTheCaller(const Visits& visits) {
    return visits.threads.empty() || visits.threads == std::set<pthread_t>{pthread_self()};
}

std::optional<std::size_t> firstOf(const std::set<std::size_t>& hits, std::size_t count) {
    for (std::size_t hit : hits)
        if (hit < count) return hit;
    return std::nullopt;
}

struct ListingCase {
    const char* what;
    Listing listing;
};

class FindFirstWhileListing : public TrackedTest {};

const ListingCase listing_cases[] = {
    {"nothing found", {2000, 50, {}}},
    {"one hit in the first batch", {2000, 50, {3}}},
    {"one hit in the last item", {2000, 50, {1999}}},
    {"hits in several batches", {2000, 50, {130, 900, 901, 1870}}},
    {"a hit at the start of many batches", {2000, 50, {0, 500, 1000, 1500}}},
    {"a short listing", {30, 50, {29}}},
    {"batches that do not divide the count", {2001, 7, {2000}}},
    {"more batches than threads", {5000, 10, {4990}}},
    {"an empty listing", {0, 50, {}}},
};

// The later a batch is in the listing, the sooner its search ends, so that a
// later hit is found before an earlier one.
std::chrono::microseconds earlierIsSlower(std::size_t begin) {
    return std::chrono::microseconds(begin < 2000 ? 2000 - begin : 0);
}
std::chrono::microseconds noDelay(std::size_t) { return 0us; }

TEST_F(FindFirstWhileListing, TheEarliestHitWinsOnAnyNumberOfCpus) {
    for (const ListingCase& c : listing_cases) {
        for (std::size_t cpus : {1u, 2u, 8u, 64u}) {
            for (auto delay : {earlierIsSlower, noDelay}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << cpus << " CPUs");
                Visits visits(c.listing.count);
                const auto found = findFirstWhileListing<Batch, int>(
                    allocator, cpus, threadsPer100, readerFor(c.listing, visits),
                    searchFor(c.listing, visits, delay));
                ASSERT_TRUE(found) << errorName(found.error());
                const std::optional<std::size_t> expected = firstOf(c.listing.hits, c.listing.count);
                ASSERT_EQ(found->has_value(), expected.has_value());
                if (expected) {
                    EXPECT_EQ((*found)->index, *expected);
                    EXPECT_EQ((*found)->value, static_cast<int>(*expected) * 10);
                }
                // Every item up to the answer was looked at once: nothing
                // stopped for a hit that came after it.
                const std::size_t last = expected ? *expected + 1 : c.listing.count;
                for (std::size_t i = 0; i < last; ++i) ASSERT_EQ(visits.items[i], 1) << i;
                for (const auto& searched : visits.batches_searched) ASSERT_LE(searched, 1);
                // Never more threads than the listing was worth.
                EXPECT_LE(visits.threads.size(), std::max<std::size_t>(1, threadsPer100(c.listing.count, cpus)));
                if (cpus == 1) {
                    EXPECT_TRUE(onlyTheCaller(visits));
                    // On one CPU the search is one loop, so no batch past the
                    // hit's is read.
                    const std::size_t batches = (c.listing.count + c.listing.per_batch - 1) / c.listing.per_batch;
                    const std::size_t reads = expected ? *expected / c.listing.per_batch + 1 : batches + 1;
                    EXPECT_EQ(visits.batches_read, reads);
                }
            }
        }
    }
}

TEST_F(FindFirstWhileListing, TheListingStopsOnceAnythingIsFound) {
    // The hit is in the first batch and found at once; the reads that follow
    // wait long enough for it to be seen.
    const Listing listing{100000, 50, {0}};
    Visits visits(listing.count);
    auto read = [&](Batch& batch) -> Expected<std::optional<std::size_t>> {
        std::this_thread::sleep_for(1ms);
        return readerFor(listing, visits)(batch);
    };
    // Asks for threads from the first batch on.
    auto threads = [](std::size_t, std::size_t cpus) { return cpus; };
    const auto found =
        findFirstWhileListing<Batch, int>(allocator, 4, threads, read, searchFor(listing, visits, noDelay));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->index, 0u);
    EXPECT_LT(visits.batches_read, 100u);
}

TEST_F(FindFirstWhileListing, AFailedReadIsTheAnswerOnlyWithoutAnEarlierHit) {
    struct ReadCase {
        const char* what;
        std::set<std::size_t> hits;
        bool error_wins;
    };
    // Batches of 50; the read of the 21st (items from 1000 on) fails.
    const ReadCase cases[] = {
        {"no hit at all", {}, true},
        {"a hit in an earlier batch", {420}, false},
        {"a hit in the batch just before", {999}, false},
        {"a hit only past the failing read", {1000, 1500}, true},
    };
    for (const ReadCase& c : cases) {
        for (std::size_t cpus : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << cpus << " CPUs");
            const Listing listing{2000, 50, c.hits, 20};
            Visits visits(listing.count);
            const auto found = findFirstWhileListing<Batch, int>(allocator, cpus, threadsPer100,
                                                                 readerFor(listing, visits),
                                                                 searchFor(listing, visits, earlierIsSlower));
            if (c.error_wins) {
                ASSERT_FALSE(found);
                EXPECT_EQ(found.error(), Error::InputOutput);
            } else {
                ASSERT_TRUE(found && *found);
                EXPECT_EQ((*found)->index, *c.hits.begin());
            }
            // The failing read is reached unless the hit stopped the listing.
            if (c.error_wins) {
                EXPECT_EQ(visits.batches_read, 21u);
            } else if (cpus == 1) {
                EXPECT_EQ(visits.batches_read, *c.hits.begin() / 50 + 1);
            } else {
                EXPECT_LE(visits.batches_read, 21u);
            }
        }
    }
}

TEST_F(FindFirstWhileListing, RefusedThreadsLeaveTheWorkToTheOthers) {
    for (StartThread start : {refuseThreads, refuseTheThird}) {
        for (const ListingCase& c : listing_cases) {
            SCOPED_TRACE(c.what);
            threads_asked = 0;
            Visits visits(c.listing.count);
            const auto found = findFirstWhileListing<Batch, int>(allocator, 8, threadsPer100,
                                                                 readerFor(c.listing, visits),
                                                                 searchFor(c.listing, visits, noDelay), start);
            ASSERT_TRUE(found);
            const std::optional<std::size_t> expected = firstOf(c.listing.hits, c.listing.count);
            ASSERT_EQ(found->has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ((*found)->index, *expected);
            }
            if (start == refuseThreads) {
                EXPECT_TRUE(onlyTheCaller(visits));
                EXPECT_LE(threads_asked, 1);
            } else {
                // After one refusal no thread is asked for again.
                EXPECT_LE(threads_asked, 3);
            }
        }
    }
}

// The permissions of the mapping that holds `address`, as /proc/self/maps
// shows them ("rw-p", "---p"), empty where none does.
std::string permissionsAt(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string range, permissions, rest; maps >> range >> permissions && std::getline(maps, rest);) {
        const std::size_t dash = range.find('-');
        if (at >= std::stoull(range.substr(0, dash), nullptr, 16) &&
            at < std::stoull(range.substr(dash + 1), nullptr, 16))
            return permissions;
    }
    return "";
}

// The stack each thread was given, and the permissions of the page below it.
std::mutex stacks_mutex;
std::vector<std::pair<std::size_t, std::string>> stacks_given;
int noteStacks(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    void* base = nullptr;
    std::size_t bytes = 0;
    if (!attributes || pthread_attr_getstack(attributes, &base, &bytes) != 0) return EINVAL;
    {
        std::lock_guard lock(stacks_mutex);
        stacks_given.emplace_back(bytes, permissionsAt(static_cast<char*>(base) - 1));
    }
    return pthread_create(thread, attributes, body, context);
}

// By default a thread's stack size comes from RLIMIT_STACK, which may be any
// size; each search thread still gets thread_stack_bytes.
TEST_F(FindFirstWhileListing, EveryThreadGetsAStackOfItsOwnSizeAboveAGuardPage) {
    stacks_given.clear();
    const Listing listing{3000, 10, {2999}};
    Visits visits(listing.count);
    const auto found = findFirstWhileListing<Batch, int>(allocator, 8, threadsPer100, readerFor(listing, visits),
                                                         searchFor(listing, visits, earlierIsSlower), noteStacks);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->index, 2999u);
    ASSERT_FALSE(stacks_given.empty());
    for (const auto& [bytes, below] : stacks_given) {
        EXPECT_EQ(bytes, thread_stack_bytes);
        EXPECT_EQ(below, "---p");
    }
}

TEST_F(FindFirstWhileListing, ShortListingsAndOneCpuStartNoThread) {
    const Listing shorter{99, 10, {}}; // below the first hundred: one thread
    const Listing longer{3000, 10, {}};
    for (auto [listing, cpus] : {std::pair{shorter, 8u}, std::pair{longer, 1u}}) {
        SCOPED_TRACE(listing.count);
        threads_asked = 0;
        Visits visits(listing.count);
        const auto found = findFirstWhileListing<Batch, int>(allocator, cpus, threadsPer100,
                                                             readerFor(listing, visits),
                                                             searchFor(listing, visits, noDelay), countThreads);
        ASSERT_TRUE(found);
        EXPECT_EQ(threads_asked, 0);
    }
}

// Where threads may own descriptor tables, a search thread works on one that
// holds the descriptor named and those below it and none above, while the
// caller's keeps all.
TEST_F(FindFirstWhileListing, SearchThreadsKeepOnlyTheNamedDescriptor) {
    if (!threadsMayOwnDescriptorTables()) GTEST_SKIP() << "threads share one descriptor table here";
    const int kept = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int other = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_GE(other, 0);
    // `other` was opened after `kept`, so its number is higher; below `kept`
    // are the descriptors the test started with.
    ASSERT_GT(other, kept);
    std::vector<int> to_keep = {kept};
    for (int fd = 0; fd < kept; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) to_keep.push_back(fd);
    const pthread_t caller = pthread_self();
    std::atomic<int> thread_searches{0}, saw_other{0}, lacked_kept{0};
    const Listing listing{3000, 10, {}};
    Visits visits(listing.count);
    auto search = [&](const Batch&, std::size_t, const EarliestFound&) -> std::optional<Found<int>> {
        std::this_thread::sleep_for(20us);
        if (pthread_equal(pthread_self(), caller)) return std::nullopt;
        ++thread_searches;
        if (::fcntl(other, F_GETFD) != -1) ++saw_other;
        for (int fd : to_keep)
            if (::fcntl(fd, F_GETFD) == -1) ++lacked_kept;
        return std::nullopt;
    };
    const auto found = findFirstWhileListing<Batch, int>(allocator, 4, threadsPer100, readerFor(listing, visits),
                                                         search, &pthread_create, kept);
    ASSERT_TRUE(found);
    EXPECT_GT(thread_searches, 0);
    EXPECT_EQ(saw_other, 0);
    EXPECT_EQ(lacked_kept, 0);
    EXPECT_NE(::fcntl(other, F_GETFD), -1);
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    ::close(other);
    ::close(kept);
}

// An error found by a search is an outcome like any other: the earliest in
// listing order is the answer, whether a hit or an error.
TEST_F(FindFirstWhileListing, AnErrorFoundCountsWhereItIsInTheListing) {
    struct ErrorCase {
        const char* what;
        std::size_t error_at;
        std::size_t hit_at;
        bool error_wins;
    };
    const ErrorCase cases[] = {
        {"an error before a hit in a later batch", 100, 1900, true},
        {"an error after a hit in an earlier batch", 1900, 100, false},
        {"an error before a hit in its own batch", 10, 20, true},
        {"an error after a hit in its own batch", 20, 10, false},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Listing listing{2000, 50, {}};
        Visits visits(listing.count);
        const auto found = findFirstWhileListing<Batch, Expected<int>>(
            allocator, 8, threadsPer100, readerFor(listing, visits),
            [&](const Batch& batch, std::size_t first, const EarliestFound& earliest) {
                std::optional<Found<Expected<int>>> outcome;
                for (std::size_t i = first; i < first + batch.size && !earliest.settledBefore(i) && !outcome; ++i) {
                    if (i == c.error_at) outcome = Found<Expected<int>>{i, fail(Error::IsDir)};
                    if (i == c.hit_at) outcome = Found<Expected<int>>{i, 7};
                }
                return outcome;
            });
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->index, c.error_wins ? c.error_at : c.hit_at);
        EXPECT_EQ((*found)->value.has_value(), !c.error_wins);
    }
}

// Memory exhausted in a search is rethrown once every thread is joined,
// unless a find in an earlier batch is the answer. Memory exhausted in a read
// is rethrown after the joins, whatever was found.
TEST_F(FindFirstWhileListing, MemoryExhaustedIsRethrownAfterEveryThreadEnded) {
    struct MemoryCase {
        const char* what;
        std::optional<std::size_t> hit;
        bool in_read;
        bool throws;
    };
    const MemoryCase cases[] = {
        {"in the search of item 1000, no earlier hit", std::nullopt, false, true},
        {"in the search of item 1000, a hit at 250", 250, false, false},
        {"in the search of item 1000, a hit past it", 1500, false, true},
        {"in the read of the batch of item 1000", std::nullopt, true, true},
    };
    for (const MemoryCase& c : cases) {
        for (std::size_t cpus : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << cpus << " CPUs");
            std::atomic<int> running{0};
            const Listing listing{2000, 50, {}};
            Visits visits(listing.count);
            auto read = [&](Batch& batch) -> Expected<std::optional<std::size_t>> {
                if (c.in_read && visits.batches_read == 20) throw std::bad_alloc();
                return readerFor(listing, visits)(batch);
            };
            auto search = [&](const Batch& batch, std::size_t first,
                              const EarliestFound&) -> std::optional<Found<int>> {
                ++running;
                struct Leave {
                    std::atomic<int>& running;
                    ~Leave() { --running; }
                } leave{running};
                std::this_thread::sleep_for(100us);
                if (!c.in_read && first == 1000) throw std::bad_alloc();
                if (c.hit && first <= *c.hit && *c.hit < first + batch.size) return Found<int>{*c.hit, 1};
                return std::nullopt;
            };
            if (c.throws) {
                auto run = [&] { (void)findFirstWhileListing<Batch, int>(allocator, cpus, threadsPer100, read, search); };
                EXPECT_THROW(run(), std::bad_alloc);
            } else {
                const auto found =
                    findFirstWhileListing<Batch, int>(allocator, cpus, threadsPer100, read, search);
                ASSERT_TRUE(found && *found);
                EXPECT_EQ((*found)->index, *c.hit);
            }
            EXPECT_EQ(running, 0);
        }
    }
}

// Any exception other than bad_alloc from a search ends the process, on a
// search thread and on the caller's thread alike, on one CPU too.
class FindFirstWhileListingDeathTest : public TrackedTest {};

TEST_F(FindFirstWhileListingDeathTest, AnotherExceptionFromASearchEndsTheProcessOnAnyNumberOfCpus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::size_t cpus : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << cpus << " CPUs");
        const Listing listing{2000, 50, {}};
        Visits visits(listing.count);
        auto search = [](const Batch&, std::size_t first, const EarliestFound&) -> std::optional<Found<int>> {
            if (first == 1000) throw std::runtime_error("not memory");
            return std::nullopt;
        };
        auto run = [&] {
            (void)findFirstWhileListing<Batch, int>(allocator, cpus, threadsPer100, readerFor(listing, visits), search);
        };
        EXPECT_DEATH(run(), "");
    }
}

TEST(EarliestFound, KeepsTheLowestIndexSettled) {
    EarliestFound earliest;
    EXPECT_FALSE(earliest.any());
    EXPECT_FALSE(earliest.settledBefore(SIZE_MAX));
    earliest.settle(40);
    earliest.settle(70);
    EXPECT_TRUE(earliest.any());
    EXPECT_FALSE(earliest.settledBefore(40));
    EXPECT_TRUE(earliest.settledBefore(41));
    earliest.settle(5);
    EXPECT_TRUE(earliest.settledBefore(6));
    EXPECT_FALSE(earliest.settledBefore(5));
}

} // namespace
