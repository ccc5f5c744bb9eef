// The whole-number reciprocal tables of the ARM average pooling and the range
// generator they are built with.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

namespace kova {
namespace uarm_reciprocal_table_test {

TEST(UArmReciprocalTableTest, EntriesAreOneOverNRoundedOnce) {
    const auto& f = uarm::GetWholeNumberReciprocals<float>();
    const auto& h = uarm::GetWholeNumberReciprocals<KvFloat::Float16>();
    ASSERT_EQ(f.size(), 256u);
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(f[0], 0.f);
    EXPECT_EQ(h[0].Bits(), 0u);
    for (int n = 1; n < 256; ++n) {
        EXPECT_EQ(f[n], static_cast<float>(1.0 / n)) << n;
        EXPECT_EQ(h[n].Bits(), KvFloat::Float16(1.0 / n).Bits()) << n;
    }
    // 1/3 in half is 0x3555; 1/255 rounds once from double, not via float.
    EXPECT_EQ(h[3].Bits(), 0x3555u);
    EXPECT_EQ(f[7], 0.142857149f);
}

// Concurrent first callers all see the one finished table (the sanitizer
// leg checks the once-only construction).
TEST(UArmReciprocalTableTest, BuiltOnceUnderConcurrentFirstUse) {
    std::vector<const void*> seenFloat(8), seenHalf(8);
    std::vector<float> sumsFloat(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seenFloat, &seenHalf, &sumsFloat] {
            const auto& f = uarm::GetWholeNumberReciprocals<float>();
            const auto& h = uarm::GetWholeNumberReciprocals<KvFloat::Float16>();
            seenFloat[t] = &f;
            seenHalf[t] = &h;
            float sum = 0.f;
            for (float v : f) sum += v;
            sumsFloat[t] = sum;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < 8; ++t) {
        EXPECT_EQ(seenFloat[t], seenFloat[0]);
        EXPECT_EQ(seenHalf[t], seenHalf[0]);
        EXPECT_EQ(sumsFloat[t], sumsFloat[0]);
    }
}

TEST(UArmReciprocalTableTest, GenRange) {
    const auto squares = uarm::details::GenRange<int>(1, 8, 3, [](int i) { return i * i; });
    EXPECT_EQ(squares, (std::vector<int>{1, 16, 49}));
    EXPECT_TRUE((uarm::details::GenRange<int>(5, 2, -1, [](int i) { return i; })).empty());
    EXPECT_TRUE((uarm::details::GenRange<int>(3, 3, 0, [](int i) { return i; })).empty());
    EXPECT_EQ((uarm::details::GenRange<double>(0, 3, 1, [](int i) { return i > 0 ? 1.0 / i : i; })),
              (std::vector<double>{0.0, 1.0, 0.5}));
}

TEST(UArmReciprocalTableDeathTest, RangesThatNeverEnd) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    KV_EXPECT_CHECK_FAILURE(uarm::details::GenRange<int>(5, 2, 1, [](int i) { return i; }),
                            "last >= first || step < 0");
    // A step that does not move towards `last` would loop for ever.
    KV_EXPECT_CHECK_FAILURE(uarm::details::GenRange<int>(2, 5, 0, [](int i) { return i; }),
                            "step > 0 || first >= last");
    KV_EXPECT_CHECK_FAILURE(uarm::details::GenRange<int>(2, 5, -1, [](int i) { return i; }),
                            "step > 0 || first >= last");
}

} // namespace uarm_reciprocal_table_test
} // namespace kova
