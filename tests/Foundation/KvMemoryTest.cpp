#include "Foundation/KvMemory.h"

#include "Support/KvTestCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace kova {
namespace KvMemory {
namespace {

bool IsAligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

class KvMemoryDeathTest : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(KvMemory, AlignmentKindSizes) {
  EXPECT_EQ(GetAlignmentSize(AlignmentKind16), 16u);
  EXPECT_EQ(GetAlignmentSize(AlignmentKind64), 64u);
  EXPECT_EQ(GetAlignmentSize(AlignmentKind4096), 4096u);
}

TEST_F(KvMemoryDeathTest, UnknownAlignmentKindIsFatal) {
  KV_EXPECT_CHECK_FAILURE(GetAlignmentSize(static_cast<EAlignmentKind>(3)), "false");
}

TEST(KvMemory, AlignedAllocatorHonoursAlignment) {
  for (size_t alignment : {16u, 64u, 4096u}) {
    void* p = AlignedAllocator::Allocate(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsAligned(p, alignment)) << alignment;
    std::memset(p, 0xAB, 100);
    AlignedAllocator::Deallocate(p);
  }
  AlignedAllocator::Deallocate(nullptr);
}

TEST(KvMemory, AlignedVectorStorageIsAlignedAndZeroFilledOnGrowth) {
  AlignedVector<float, AlignmentKind64> v;
  v.assign(3, 1.5f);
  EXPECT_TRUE(IsAligned(v.data(), 64));
  v.resize(1000);
  EXPECT_TRUE(IsAligned(v.data(), 64));
  EXPECT_EQ(v[2], 1.5f);
  EXPECT_EQ(v[999], 0.0f);
  AlignedVector<uint8_t, AlignmentKind4096> page(10);
  EXPECT_TRUE(IsAligned(page.data(), 4096));
}

TEST(KvMemory, RefCntMemCreateRaisesSmallAlignmentAndShares) {
  RefCntMem a;
  EXPECT_EQ(a.RefCount(), -1);
  ASSERT_TRUE(a.Create(100, 4));
  EXPECT_EQ(a.Size(), 100u);
  EXPECT_TRUE(IsAligned(a.Data(), 8));
  EXPECT_EQ(a.RefCount(), 1);
  {
    RefCntMem b(a);
    EXPECT_EQ(a.RefCount(), 2);
    EXPECT_EQ(b.Data(), a.Data());
    RefCntMem c;
    c = b;
    EXPECT_EQ(a.RefCount(), 3);
  }
  EXPECT_EQ(a.RefCount(), 1);
  a.Destroy();
  EXPECT_EQ(a.RefCount(), -1);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
}

TEST(KvMemory, RefCntMemDataFitsBehindTheCountForEveryAlignment) {
  for (size_t alignment : {8u, 16u, 32u, 64u, 128u, 4096u}) {
    RefCntMem m;
    ASSERT_TRUE(m.Create(33, alignment));
    EXPECT_TRUE(IsAligned(m.Data(), alignment));
    // ASan reports a write outside the heap block.
    std::memset(m.Data(), 0x5A, 33);
  }
}

TEST(KvMemory, RefCntMemViews) {
  RefCntMem block;
  ASSERT_TRUE(block.Create(100, 16));
  RefCntMem view;
  EXPECT_FALSE(view.Create(block, 90, 20));
  EXPECT_EQ(view.RefCount(), -1);
  EXPECT_FALSE(view.Create(block, 0, 0));
  EXPECT_FALSE(view.Create(block, SIZE_MAX, 2));  // offset + size wraps around
  ASSERT_TRUE(view.Create(block, 80, 20));
  EXPECT_EQ(block.RefCount(), 2);
  EXPECT_EQ(view.Size(), 20u);
  EXPECT_EQ(view.Data(), static_cast<unsigned char*>(block.Data()) + 80);
  // A view of itself narrows in place without touching the count.
  ASSERT_TRUE(view.Create(view, 5, 10));
  EXPECT_EQ(view.Data(), static_cast<unsigned char*>(block.Data()) + 85);
  EXPECT_EQ(block.RefCount(), 2);
  // The view keeps the block alive when the original goes.
  block.Destroy();
  EXPECT_EQ(view.RefCount(), 1);
  std::memset(view.Data(), 1, view.Size());
}

TEST(KvMemory, RefCntMemSelfAssignmentOfLastViewKeepsBlock) {
  RefCntMem m;
  ASSERT_TRUE(m.Create(64, 16));
  RefCntMem& alias = m;
  m = alias;
  EXPECT_EQ(m.RefCount(), 1);
  std::memset(m.Data(), 0, 64);
}

TEST(KvMemory, RefCntMemResize) {
  RefCntMem m;
  ASSERT_TRUE(m.Create(100, 16));
  void* before = m.Data();
  ASSERT_TRUE(m.Resize(50, 16));
  EXPECT_EQ(m.Data(), before);
  EXPECT_EQ(m.Size(), 100u);  // never shrinks
  RefCntMem other(m);
  ASSERT_TRUE(m.Resize(200, 16));
  EXPECT_EQ(m.Size(), 200u);
  EXPECT_EQ(m.RefCount(), 1);
  EXPECT_EQ(other.RefCount(), 1);  // the old block lives on in `other`
  ASSERT_TRUE(m.Resize(10, 4096));
  EXPECT_TRUE(IsAligned(m.Data(), 4096));
}

TEST(KvMemory, RefCntMemWrapsForeignMemoryWithoutCount) {
  alignas(16) unsigned char buffer[32];
  RefCntMem m;
  EXPECT_FALSE(m.Wrap(nullptr, 4));
  ASSERT_TRUE(m.Wrap(buffer, sizeof buffer));
  EXPECT_EQ(m.RefCount(), -1);
  EXPECT_EQ(m.Data(), buffer);
  RefCntMem copy(m);
  EXPECT_EQ(copy.Data(), buffer);
  RefCntMem view;
  ASSERT_TRUE(view.Create(m, 8, 8));
  EXPECT_EQ(view.Data(), buffer + 8);
}

TEST(KvMemory, RefCntMemCreateFailsCleanlyWhenMemoryCannotBeHad) {
  RefCntMem m;
  ASSERT_TRUE(m.Create(16, 16));
  EXPECT_FALSE(m.Create(SIZE_MAX - 8, 16));
  EXPECT_EQ(m.Data(), nullptr);
  EXPECT_EQ(m.RefCount(), -1);
}

TEST_F(KvMemoryDeathTest, RefCntMemNonPowerOfTwoAlignmentIsFatal) {
  RefCntMem m;
  KV_EXPECT_CHECK_FAILURE(m.Create(10, 24), "0 == (align & align_1)");
  KV_EXPECT_CHECK_FAILURE(m.Resize(10, 48), "0 == (newAlign & newAlign_1)");
}

TEST(KvMemory, RefCntMemCountIsAtomicAcrossThreads) {
  RefCntMem m;
  ASSERT_TRUE(m.Create(8, 8));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 20000; ++i) {
        RefCntMem copy(m);
        RefCntMem other;
        other = copy;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(m.RefCount(), 1);
}

} // namespace
} // namespace KvMemory
} // namespace kova
