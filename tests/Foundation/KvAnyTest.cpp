/*
 * Checks that KvAny::Any holds at most one value and owns it. Emplace destroys any earlier value
 * before storing the new one, and moving the holder hands the object over without destroying it.
 * Move assignment destroys the target's own value first. Get returns null for any type other than
 * the one emplaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Foundation/KvAny.h"

namespace kova {
namespace kv_any_test {

// Adds one to the shared counter each time it is destroyed, so the test can see exactly when and
// how often Any deletes a value.
struct Counted {
    explicit Counted(int* pDestroyed, int value = 0) : mpDestroyed(pDestroyed), mValue(value) {}
    ~Counted() { ++*mpDestroyed; }
    int* mpDestroyed;
    int mValue;
};

TEST(KvAny, OwnsItsValueAndDeletesItOnce) {
    int destroyed = 0;
    {
        KvAny::Any any;
        EXPECT_FALSE(any.HasValue());
        Counted* value = any.Emplace<Counted>(&destroyed, 7);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(any.Get<Counted>(), value);
        EXPECT_EQ(any.Get<Counted>()->mValue, 7);

        any.Emplace<std::string>("replaced"); // the old value goes at once
        EXPECT_EQ(destroyed, 1);
        any.Emplace<Counted>(&destroyed, 8);

        KvAny::Any moved(std::move(any));
        EXPECT_FALSE(any.HasValue());
        ASSERT_NE(moved.Get<Counted>(), nullptr);
        EXPECT_EQ(moved.Get<Counted>()->mValue, 8);
        EXPECT_EQ(destroyed, 1) << "moving the holder moves ownership, not the value";

        KvAny::Any target;
        target.Emplace<Counted>(&destroyed, 9);
        target = std::move(moved);
        // Move assignment destroyed the target's own 9 before taking the 8 from moved, so the
        // count goes from 1 to 2.
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(target.Get<Counted>()->mValue, 8);
    }
    // Leaving the scope destroys only the 8 held by target, because any and moved are empty; the
    // total is 3.
    EXPECT_EQ(destroyed, 3);
}

TEST(KvAny, OtherTypesReadAsAbsent) {
    KvAny::Any any;
    EXPECT_EQ(any.Get<int>(), nullptr);
    any.Emplace<int>(5);
    // Get matches the exact stored type: an int 5 reads as absent through unsigned and long.
    EXPECT_EQ(any.Get<unsigned>(), nullptr);
    EXPECT_EQ(any.Get<long>(), nullptr);
    const KvAny::Any& view = any;
    ASSERT_NE(view.Get<int>(), nullptr);
    EXPECT_EQ(*view.Get<int>(), 5);
    any.Reset();
    EXPECT_EQ(any.Get<int>(), nullptr);
}

} // namespace kv_any_test
} // namespace kova
