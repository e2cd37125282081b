// Work started early, held without its type: it is taken back only as the
// type that was put in, and destroyed once, whether moved or not.
#include "utils/pending.hpp"

#include <gtest/gtest.h>
#include <utility>

namespace {

struct Counted {
    int* destroyed;
    int value;
    Counted(int* d, int v) : destroyed(d), value(v) {}
    Counted(Counted&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)), value(other.value) {}
    ~Counted() {
        if (destroyed) ++*destroyed;
    }
};

TEST(Pending, GivesBackWhatWasPutInAndDestroysItOnce) {
    int destroyed = 0;
    {
        Pending pending = Pending::of(Counted(&destroyed, 7));
        EXPECT_EQ(pending.get<int>(), nullptr);
        Pending moved(std::move(pending));
        EXPECT_EQ(pending.get<Counted>(), nullptr);
        ASSERT_NE(moved.get<Counted>(), nullptr);
        EXPECT_EQ(moved.get<Counted>()->value, 7);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Pending().get<Counted>(), nullptr);
}

} // namespace
