/*
 * Tests SharedPtr and UniquePtr by having them own Tracked objects, which count their own
 * destruction in a caller's int. Each test copies, moves, casts, resets and releases pointers,
 * then checks use counts and that each object is destroyed once, by its last owner.
 * CountingDisposer checks that UniquePtr disposes through a supplied policy. The death tests check
 * that dereferencing an empty pointer fails its check.
 */
#include "Foundation/KvSmartPointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Support/KvTestCheck.h"

namespace kova {
namespace KvSmartPointer {
namespace kv_smart_pointer_test {

// No virtual destructor on purpose: the shared pointer must still delete the
// type it was made with.
struct Base {
    int value = 1;
};

struct Tracked : Base {
    explicit Tracked(int* pDestroyed) : mpDestroyed(pDestroyed) {}
    // Each destruction adds one to the caller's counter, so the counter equals the number of
    // Tracked objects destroyed.
    ~Tracked() { ++*mpDestroyed; }
    int* mpDestroyed;
};

TEST(KvSharedPtr, LastOwnerDeletes) {
    int destroyed = 0;
    SharedPtr<Tracked> a(new Tracked(&destroyed));
    EXPECT_EQ(a.UseCount(), 1);
    {
        SharedPtr<Tracked> b = a;
        EXPECT_EQ(a.UseCount(), 2);
        EXPECT_EQ(b.Get(), a.Get());
        a.Reset();
        EXPECT_TRUE(a.IsEmpty());
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(KvSharedPtr, BasePointerDeletesDerived) {
    int destroyed = 0;
    {
        SharedPtr<Base> base(new Tracked(&destroyed));
        SharedPtr<Base> copy;
        copy = base;
        SharedPtr<Tracked> derived = StaticPointerCast<Tracked>(copy);
        // StaticPointerCast shares the existing count: base, copy and derived make three owners,
        // and clearing base leaves two.
        EXPECT_EQ(derived.UseCount(), 3);
        base = SharedPtr<Base>();
        EXPECT_EQ(derived.UseCount(), 2);
    }
    // Deleting through Base* would skip ~Tracked, so the counter of 1 shows the deletion ran as
    // Tracked.
    EXPECT_EQ(destroyed, 1);
}

TEST(KvSharedPtr, ResetToNewObjectAndMove) {
    int destroyed = 0;
    SharedPtr<Tracked> a = MakeShared<Tracked>(&destroyed);
    a.Reset(new Tracked(&destroyed));
    // Reset to a new object destroys the one made by MakeShared, while the new object stays alive.
    EXPECT_EQ(destroyed, 1);
    SharedPtr<Tracked> b = std::move(a);
    EXPECT_TRUE(a == nullptr);
    EXPECT_EQ(b.UseCount(), 1);
    // Self-assignment keeps the object (through a reference: written as
    // b = b, the compiler reports it as a slip).
    const SharedPtr<Tracked>& self = b;
    b = self;
    EXPECT_EQ(b.UseCount(), 1);
    b.Reset();
    EXPECT_EQ(destroyed, 2);
}

TEST(KvSharedPtr, CopiesFromThreadsKeepTheCount) {
    int destroyed = 0;
    SharedPtr<Tracked> shared(new Tracked(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                SharedPtr<Tracked> copy = shared;
                // Each iteration adds two owners and drops both at the end of the body, so after
                // the joins only the original remains (count 1).
                SharedPtr<Base> base = copy;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared.UseCount(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(KvSharedPtrDeathTest, EmptyDereferenceIsFatal) {
    SharedPtr<Base> empty;
    KV_EXPECT_CHECK_FAILURE(empty->value = 2, "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE((*empty).value = 2, "mPtr != nullptr");
}

struct CountingDisposer {
    // Static, so the count carries over between tests. The test resets it to zero before use.
    static int sDisposed;
    template<typename T>
    static void Dispose(T* p) {
        ++sDisposed;
        delete p;
    }
};
int CountingDisposer::sDisposed = 0;

TEST(KvUniquePtr, ResetDisposesPreviousObject) {
    CountingDisposer::sDisposed = 0;
    int destroyed = 0;
    {
        UniquePtr<Tracked, CountingDisposer> p(new Tracked(&destroyed));
        Tracked* same = p.Get();
        // Resetting to the pointer already held disposes nothing. Disposing here would free an
        // object the pointer still holds.
        p.Reset(same); // the object held already: nothing disposed
        EXPECT_EQ(CountingDisposer::sDisposed, 0);
        p.Reset(new Tracked(&destroyed));
        EXPECT_EQ(CountingDisposer::sDisposed, 1);
        EXPECT_EQ(destroyed, 1);
    }
    // Leaving the scope disposes the second object, bringing both counters to 2.
    EXPECT_EQ(CountingDisposer::sDisposed, 2);
    EXPECT_EQ(destroyed, 2);
}

TEST(KvUniquePtr, MoveAndRelease) {
    int destroyed = 0;
    UniquePtr<Tracked> a = MakeUnique<Tracked>(&destroyed);
    UniquePtr<Tracked> b = std::move(a);
    EXPECT_TRUE(a == nullptr);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    UniquePtr<Base> base = std::move(b); // converts to the base pointer
    EXPECT_EQ(base->value, 1);
    // Release gives up ownership without destroying the object. The caller then deletes it as
    // Tracked, because Base has no virtual destructor.
    Base* raw = base.Release();
    EXPECT_EQ(base.Get(), nullptr);
    EXPECT_EQ(destroyed, 0);
    delete static_cast<Tracked*>(raw);
    EXPECT_EQ(destroyed, 1);

    UniquePtr<Tracked> c = MakeUnique<Tracked>(&destroyed);
    UniquePtr<Tracked> d = MakeUnique<Tracked>(&destroyed);
    c = std::move(d); // the object c held goes
    EXPECT_EQ(destroyed, 2);
    c = nullptr;
    // The move destroyed c's first object (2). Assigning nullptr destroys the object c took over
    // from d (3).
    EXPECT_EQ(destroyed, 3);
}

TEST(KvUniquePtrDeathTest, EmptyDereferenceIsFatal) {
    UniquePtr<Base> empty;
    KV_EXPECT_CHECK_FAILURE(empty->value = 2, "mPtr != nullptr");
}

} // namespace kv_smart_pointer_test
} // namespace KvSmartPointer
} // namespace kova
