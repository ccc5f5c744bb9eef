#include "Foundation/KvRefCounted.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Support/KvTestCheck.h"

namespace kova {
namespace kv_ref_counted_test {

// Counts its deletions through Delete().
class Counted : public RefCounted {
public:
    explicit Counted(int* pDeletes) : mpDeletes(pDeletes) {}
    void Delete() override {
        ++*mpDeletes;
        RefCounted::Delete();
    }
    int value = 7;

private:
    int* mpDeletes;
};

TEST(KvRefCounted, LastReferenceDeletesThroughDelete) {
    int deletes = 0;
    Counted* object = new Counted(&deletes);
    EXPECT_EQ(object->RefCount(), 0);
    ObjectRef<Counted> first(object);
    {
        ObjectRef<Counted> second = first;
        EXPECT_EQ(object->RefCount(), 2);
        first.Release();
        EXPECT_EQ(first.Get(), nullptr);
        EXPECT_EQ(deletes, 0);
        EXPECT_EQ(second->value, 7);
    }
    EXPECT_EQ(deletes, 1);
}

TEST(KvRefCounted, AssignmentAndReset) {
    int deletesA = 0;
    int deletesB = 0;
    ObjectRef<Counted> a(new Counted(&deletesA));
    ObjectRef<Counted> b(new Counted(&deletesB));
    // Self-assignment keeps the object (through a reference: written as
    // a = a, the compiler reports it as a slip).
    const ObjectRef<Counted>& self = a;
    a = self;
    EXPECT_EQ(a->RefCount(), 1);
    a.Reset(a.Get());
    EXPECT_EQ(deletesA, 0);
    EXPECT_EQ(a->RefCount(), 1);
    a = b;
    EXPECT_EQ(deletesA, 1);
    EXPECT_EQ(b->RefCount(), 2);
    ObjectRef<Counted> moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(moved->RefCount(), 2);
    ObjectRef<RefCounted> base = moved; // converts to a base reference
    EXPECT_EQ(moved->RefCount(), 3);
    a.Release();
    moved.Release();
    EXPECT_EQ(deletesB, 0);
    base.Release();
    EXPECT_EQ(deletesB, 1);
}

TEST(KvRefCounted, CopyOfObjectStartsWithoutReferences) {
    int deletes = 0;
    ObjectRef<Counted> ref(new Counted(&deletes));
    Counted copy(*ref);
    EXPECT_EQ(copy.RefCount(), 0);
}

// Each thread writes its own field, then drops its reference; the last drop,
// on either thread, deletes the object, whose deletion reads both fields.
// The writes before every release must happen before the deletion (under
// ThreadSanitizer a synchronisation it cannot see reports a race here).
class TwoWriters : public RefCounted {
public:
    explicit TwoWriters(int* pSeen) : mpSeen(pSeen) {}
    void Delete() override {
        *mpSeen = first + second;
        RefCounted::Delete();
    }
    int first = 0;
    int second = 0;

private:
    int* mpSeen;
};

TEST(KvRefCounted, LastReleaseOnAnyThreadSeesTheWritesBeforeEveryRelease) {
    for (int round = 0; round < 100; ++round) {
        int seen = 0;
        ObjectRef<TwoWriters> a(new TwoWriters(&seen));
        ObjectRef<TwoWriters> b = a;
        std::thread one([ref = std::move(a)]() mutable {
            ref->first = 1;
            ref.Release();
        });
        std::thread two([ref = std::move(b)]() mutable {
            ref->second = 2;
            ref.Release();
        });
        one.join();
        two.join();
        ASSERT_EQ(seen, 3) << "round " << round;
    }
}

TEST(KvRefCounted, CopiesFromThreadsKeepTheCount) {
    int deletes = 0;
    ObjectRef<Counted> ref(new Counted(&deletes));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ref] {
            for (int i = 0; i < 20000; ++i) {
                ObjectRef<Counted> copy = ref;
                ObjectRef<Counted> other(copy);
                other.Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ref->RefCount(), 1);
    EXPECT_EQ(deletes, 0);
    ref.Release();
    EXPECT_EQ(deletes, 1);
}

TEST(KvRefCountedDeathTest, DeletingReferencedObjectIsFatal) {
    KV_EXPECT_CHECK_FAILURE(
        {
            static int deletes = 0;
            // The reference is never released: the process ends in the delete.
            auto* ref = new ObjectRef<Counted>(new Counted(&deletes));
            delete ref->Get();
        },
        "RefCount() == 0");
}

TEST(KvRefCountedDeathTest, EmptyReferenceAccessIsFatal) {
    ObjectRef<Counted> empty;
    KV_EXPECT_CHECK_FAILURE(empty->value = 1, "mpObject != nullptr");
}

} // namespace kv_ref_counted_test
} // namespace kova
