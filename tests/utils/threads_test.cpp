// ThreadGroup joins every thread it started when it is destroyed, and asks
// for no more threads after the system refuses one.
#include "utils/threads.hpp"

#include "support/threads.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::atomic<int> finished{0};
void* finishLate(void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++finished;
    return nullptr;
}

TEST(ThreadGroup, EveryThreadIsJoinedWhenTheGroupGoes) {
    for (Stacks stacks : {Stacks::of_the_system, Stacks::one_mapping}) {
        finished = 0;
        {
            ThreadGroup group(4, stacks);
            for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(group.add(&finishLate, nullptr), i);
            // The group is full, so a fifth is not started.
            EXPECT_EQ(group.add(&finishLate, nullptr), ThreadGroup::none);
            group.join(1);
            EXPECT_GE(finished, 1);
        }
        EXPECT_EQ(finished, 4);
    }
}

int refuseTheSecond(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    if (++threads_asked == 2) return EAGAIN;
    return pthread_create(thread, attributes, body, context);
}

TEST(ThreadGroup, OnceRefusedItAsksNoMore) {
    finished = 0;
    threads_asked = 0;
    {
        ThreadGroup group(8, Stacks::one_mapping, refuseTheSecond);
        EXPECT_EQ(group.add(&finishLate, nullptr), 0u);
        EXPECT_EQ(group.add(&finishLate, nullptr), ThreadGroup::none);
        EXPECT_EQ(group.add(&finishLate, nullptr), ThreadGroup::none);
        EXPECT_EQ(group.size(), 1u);
    }
    EXPECT_EQ(threads_asked, 2);
    EXPECT_EQ(finished, 1);
}

} // namespace
