#pragma once

#include "utils/memory.hpp"

#include <gtest/gtest.h>
#include <memory_resource>
#include <new>

// Base of every test that allocates: a counted allocator, a default resource
// that refuses so that a forgotten allocator shows up as bad_alloc, and a
// check that nothing is left alive when the test ends.
class TrackedTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = std::pmr::set_default_resource(std::pmr::null_memory_resource()); }
    void TearDown() override {
        std::pmr::set_default_resource(previous_);
        EXPECT_EQ(resource.liveCount(), 0u) << "allocations still alive at the end of the test";
    }

    TrackingResource resource;
    Allocator allocator{&resource};

private:
    std::pmr::memory_resource* previous_ = nullptr;
};

// Runs `run(allocator)` once with every allocation point failing in turn,
// until a run needs no more allocations than allowed. Every failing run must
// end in std::bad_alloc with nothing left alive. Returns the number of
// allocation points walked.
template <class Run> std::size_t walkAllocationFailures(Run&& run) {
    for (std::size_t n = 1;; ++n) {
        TrackingResource resource;
        resource.failFrom(n);
        bool failed = false;
        try {
            run(Allocator(&resource));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        EXPECT_EQ(resource.liveCount(), 0u) << "leak after allocation " << n << " failed";
        if (!failed) return n - 1;
        if (n > 100000) {
            ADD_FAILURE() << "allocation walk did not end";
            return n;
        }
    }
}
