// Front ends of the ARM broadcast binary: the normalised form, the handle's
// lifecycle and fatal checks, routing by data kind and operator kind, the
// channel-blocked slot form, and fp32 results through the plain front end
// against the reference kernel, NumPy and ONNX node data.

#include "BinaryTester.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace uarm {
namespace binary_front_end_test {

using test::BinaryTester;

// ---- normalisation ------------------------------------------------------------------

struct NormalisedCase {
    // One row of the normalisation table: the input shapes, whether they broadcast, and the
    // expected merged extents, strides and element count. When `ok` is false the remaining fields
    // stay empty and the loop skips them.
    const char* name;
    std::vector<int> a, b;
    bool ok;
    // `out`, `mergedA` and `mergedB` are extents after merging, all of one rank. The strides are
    // row-major per operand and 0 where that operand's extent is 1. For example, [4,6] with [4,1]
    // gives `stridesB` {1,0}.
    std::vector<int> out, mergedA, mergedB, stridesA, stridesB;
    int total;
};

// Owned copy of a normalisation result. The defaults (`ok` false, `total` -1) are what a refused
// pair returns, because `Normalise` leaves early on failure.
struct Normalised {
    bool ok = false;
    std::vector<int> out, a, b, stridesA, stridesB;
    int total = -1;
};

// Runs the library normalisation into eight local working arrays and copies the `rank`-long prefix
// of each field of the form into vectors. The result can then be compared after the arrays are
// gone.
Normalised Normalise(const std::vector<int>& a, const std::vector<int>& b) {
    // The arrays need room for the larger input rank and at least one slot. Two scalars (rank 0)
    // still normalise to rank 1 with extents {1}, so r is 1 there, and 3 for [2,3,4] with [4].
    const int r = std::max<int>(1, static_cast<int>(std::max(a.size(), b.size())));
    // Every slot starts at -99, so a slot the normalisation did not write would show up in a
    // comparison as -99 rather than as a plausible extent.
    std::vector<std::vector<int>> arrays(8, std::vector<int>(r, -99));
    const any::BinaryBroadcastArrays view{arrays[0].data(), arrays[1].data(), arrays[2].data(), arrays[3].data(),
                                          arrays[4].data(), arrays[5].data(), arrays[6].data(), arrays[7].data()};
    any::BinaryBroadcastForm form;
    Normalised n;
    // On failure nothing from `form` is read; `n` keeps its defaults.
    n.ok = any::NormaliseBinaryBroadcast(static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data(),
                                         view, form);
    if (!n.ok) return n;
    n.out.assign(form.outExtents, form.outExtents + form.rank);
    n.a.assign(form.extentsA, form.extentsA + form.rank);
    n.b.assign(form.extentsB, form.extentsB + form.rank);
    n.stridesA.assign(form.stridesA, form.stridesA + form.rank);
    n.stridesB.assign(form.stridesB, form.stridesB + form.rank);
    n.total = form.total;
    return n;
}

// Traced examples: equal [2,3] twice merges into one run [6] with stride 1. In [4,6] with [4,1], b
// broadcasts along dimension 1, so nothing merges and b's strides are {1,0}. In [3,1,1] with
// [1,1,4], the dimension that is 1 in both drops out, leaving [3,4].
TEST(BinaryNormalise, MergesSharedRunsAndKeepsBroadcastDimensions) {
    const NormalisedCase cases[] = {
        // Broadcast dimensions never merge, not even with each other.
        {"[2,3,4] with [4]", {2, 3, 4}, {4}, true, {2, 3, 4}, {2, 3, 4}, {1, 1, 4}, {12, 4, 1}, {0, 0, 1}, 24},
        {"[4,6] with [4,1]", {4, 6}, {4, 1}, true, {4, 6}, {4, 6}, {4, 1}, {6, 1}, {1, 0}, 24},
        {"equal [2,3]", {2, 3}, {2, 3}, true, {6}, {6}, {6}, {1}, {1}, 6},
        {"[2,1,4] with [3,1]", {2, 1, 4}, {3, 1}, true, {2, 3, 4}, {2, 1, 4}, {1, 3, 1}, {4, 0, 1}, {0, 1, 0}, 24},
        {"[5,1,1,7] twice", {5, 1, 1, 7}, {5, 1, 1, 7}, true, {35}, {35}, {35}, {1}, {1}, 35},
        {"all ones", {1, 1, 1}, {1, 1}, true, {1}, {1}, {1}, {0}, {0}, 1},
        {"[3,1,1] with [1,1,4]", {3, 1, 1}, {1, 1, 4}, true, {3, 4}, {3, 1}, {1, 4}, {1, 0}, {0, 1}, 12},
        {"two scalars", {}, {}, true, {1}, {1}, {1}, {0}, {0}, 1},
        {"scalar with [3]", {}, {3}, true, {3}, {1}, {3}, {0}, {1}, 3},
        {"[2,3] with [3,2]", {2, 3}, {3, 2}, false, {}, {}, {}, {}, {}, -1},
    };
    // SCOPED_TRACE tags every failure with the row's name. The ASSERT on `ok` ends the whole test
    // at the first row whose success flag differs, so later field checks never read empty vectors.
    for (const NormalisedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Normalised n = Normalise(c.a, c.b);
        ASSERT_EQ(n.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(n.out, c.out);
        EXPECT_EQ(n.a, c.mergedA);
        EXPECT_EQ(n.b, c.mergedB);
        EXPECT_EQ(n.stridesA, c.stridesA);
        EXPECT_EQ(n.stridesB, c.stridesB);
        EXPECT_EQ(n.total, c.total);
    }
}

// A zero extent anywhere gives total 0 (the merge alone would have left [3]
// for [0,3] with [0,1], and the front end would have written 3 elements).
TEST(BinaryNormalise, ZeroExtentsGiveAnEmptyTotal) {
    // Both operands have a leading 0, so the output is [0,3] and the total must be 0, not the 3 a
    // merge of the trailing extents would leave.
    EXPECT_EQ(Normalise({0, 3}, {0, 1}).total, 0);
    EXPECT_EQ(Normalise({0, 4}, {1, 4}).total, 0);
    // The product of the first two extents alone is 10^10, far past an int. The zero extent still
    // makes the total 0 rather than failing.
    EXPECT_EQ(Normalise({100000, 100000, 0}, {1}).total, 0);
    // 100000 × 100000 = 10^10 exceeds 2147483647, so normalisation reports failure instead of a
    // wrapped total.
    EXPECT_FALSE(Normalise({100000, 100000}, {1}).ok) << "more elements than an int counts";
}

// ---- lifecycle ------------------------------------------------------------------------

CreationContext Creation(int threads) {
    CreationContext c;
    c.mDeviceConfig.mThreadCount = static_cast<uint32_t>(threads);
    return c;
}

// One workspace allocator per thread index. `Execution(0)` gives none, which the death test uses
// to trip the thread-index check.
ExecutionContext Execution(int allocators = 1) {
    ExecutionContext e;
    e.mWsAllocator = KvMemory::MtWorkspaceAllocator(allocators);
    return e;
}

// Adds 2 and 3 as two one-element rank-1 tensors. A handle whose kind is Add yields 5, so the
// result shows which kind a handle carries after re-creation or a move.
bool AddOnce(const ArmCNNBinaryBfr& binary, float& out) {
    const int one[1] = {1};
    const float a = 2.0f, b = 3.0f;
    return binary.Execute(Execution(), StorageDataKindFloat32, 1, one, 1, one, &a, &b, &out);
}

// The second Create replaces Sub with Add; AddOnce giving 5 rather than -1 shows the later kind is
// the one used.
TEST(ArmCNNBinaryBfr, CreateMoveDestroy) {
    ArmCNNBinaryBfr binary;
    EXPECT_FALSE(binary.IsCreated());
    EXPECT_TRUE(binary.Create(Creation(2), dnn::BinaryKindSub));
    EXPECT_TRUE(binary.Create(Creation(1), dnn::BinaryKindAdd)); // replaces the kind
    EXPECT_TRUE(binary.IsCreated());
    float out = 0;
    ASSERT_TRUE(AddOnce(binary, out));
    EXPECT_EQ(out, 5.0f);

    // Move construction leaves the source not created, so any later Execute on it hits the null
    // check shown in the death test.
    ArmCNNBinaryBfr moved(std::move(binary));
    EXPECT_FALSE(binary.IsCreated());
    EXPECT_TRUE(moved.IsCreated());
    ArmCNNBinaryBfr assigned;
    assigned.Create(Creation(1), dnn::BinaryKindMul);
    // Move assignment over a handle created as Mul: the 5 that follows shows the target now
    // carries the moved-in Add kind.
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsCreated());
    ASSERT_TRUE(AddOnce(assigned, out));
    EXPECT_EQ(out, 5.0f);
    assigned.Destroy();
    EXPECT_FALSE(assigned.IsCreated());

    ArmCNNBinaryLayout<4> blocked;
    EXPECT_FALSE(blocked.IsCreated());
    blocked.Create(Creation(1), dnn::BinaryKindAdd);
    ArmCNNBinaryLayout<4> blockedMoved(std::move(blocked));
    EXPECT_FALSE(blocked.IsCreated());
    EXPECT_TRUE(blockedMoved.IsCreated());
    // Assigning into the moved-from blocked handle makes it created again, so a moved-from handle
    // stays usable as a target.
    blocked = std::move(blockedMoved);
    EXPECT_TRUE(blocked.IsCreated());
    blocked.Destroy();
    EXPECT_FALSE(blocked.IsCreated());
}

TEST(ArmCNNBinaryDeathTest, FatalChecks) {
    // Death tests fork or re-run the process; under the emulator they are skipped.
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    const int one[1] = {1};
    float a = 1, b = 2, out = 0;
    ArmCNNBinaryBfr empty;
    // Each expected failure is matched by the text of the failed check, here the handle's null
    // pointer on a never-created object.
    KV_EXPECT_CHECK_FAILURE(empty.Execute(Execution(), StorageDataKindFloat32, 1, one, 1, one, &a, &b, &out),
                            "mPtr != nullptr");
    ArmCNNBinaryBfr created;
    created.Create(Creation(1), dnn::BinaryKindAdd);
    ArmCNNBinaryBfr taken(std::move(created));
    KV_EXPECT_CHECK_FAILURE(created.Execute(Execution(), StorageDataKindFloat32, 1, one, 1, one, &a, &b, &out),
                            "mPtr != nullptr");
    // With zero allocators, thread index 0 is outside the range the check allows, so Execute
    // aborts before computing.
    KV_EXPECT_CHECK_FAILURE(taken.Execute(Execution(0), StorageDataKindFloat32, 1, one, 1, one, &a, &b, &out),
                            "tid >= 0 && tid < GetMaxThreadCount()");

    // The last extents differ (4 and 8); the blocked layout here is instantiated with 4, so b's
    // width of 8 fails the check that ties the last extent to the block size.
    const int extA[4] = {1, 2, 7, 4}, extB[4] = {1, 2, 7, 8};
    ArmCNNBinaryLayout<4> blocked;
    KV_EXPECT_CHECK_FAILURE(blocked.Execute(Execution(), StorageDataKindFloat32, 8, 8, 4, extA, extA, &a, &b, &out),
                            "mPtr != nullptr");
    blocked.Create(Creation(1), dnn::BinaryKindAdd);
    KV_EXPECT_CHECK_FAILURE(blocked.Execute(Execution(), StorageDataKindFloat32, 8, 8, 4, extA, extB, &a, &b, &out),
                            "B == shape1[dims - 1]");
}

// Ranks above 8 take the working arrays from the allocator of thread 0 and
// give all of it back.
TEST(ArmCNNBinaryBfr, HighRanksUseAndReturnScratch) {
    // 1·2·1·2·1·2·1·2·3 = 48 elements. b is [3] and broadcasts along the last axis, so each output
    // is `a[i] + b[i % 3]`.
    const std::vector<int> shapeA = {1, 2, 1, 2, 1, 2, 1, 2, 3}; // rank 9
    const std::vector<int> shapeB = {3};
    std::vector<float> a(48), b = {1, 2, 3}, out(48, -1);
    for (int i = 0; i < 48; ++i) a[i] = static_cast<float>(i);
    ExecutionContext execution = Execution();
    ArmCNNBinaryBfr binary;
    binary.Create(Creation(1), dnn::BinaryKindAdd);
    ASSERT_TRUE(binary.Execute(execution, StorageDataKindFloat32, 9, shapeA.data(), 1, shapeB.data(), a.data(),
                               b.data(), out.data()));
    for (int i = 0; i < 48; ++i) EXPECT_EQ(out[i], a[i] + b[i % 3]) << i;
    // A peak above zero shows the rank-9 call drew scratch from thread 0's general arena. A
    // current use of zero shows all of it was released by the time Execute returned.
    const KvMemory::StackedAllocator& arena = execution.mWsAllocator[0].GeneralArena();
    EXPECT_GT(arena.GetPeakUsedSize(), 0u);
    EXPECT_EQ(arena.GetTotalUsedSize(), 0u);
}

// ---- routing --------------------------------------------------------------------------

struct RouteCase {
    int kind;
    int dataKind;
};

// Pairings outside the routing table, out-of-range kinds, and the kinds and
// types whose ARM kernels come later: false, nothing written.
TEST(ArmCNNBinaryBfr, RefusedPairingsLeaveTheOutputUntouched) {
    // Each row pairs an operator kind with a data kind that Execute must refuse, including kinds
    // -1 and 19 outside the kind range.
    const RouteCase refused[] = {
        {13, StorageDataKindInt32},  {18, StorageDataKindUInt8},   {9, StorageDataKindFloat32},
        {12, StorageDataKindInt64},  {0, StorageDataKindUInt8},    {0, StorageDataKindUInt16},
        {0, StorageDataKindFloat64}, {19, StorageDataKindFloat32}, {-1, StorageDataKindFloat32},
        {13, StorageDataKindInt8},   {9, StorageDataKindInt32},    {19, StorageDataKindInt64},
        {0, StorageDataKindFloat16}, {13, StorageDataKindFloat16}, {7, StorageDataKindUInt8},
    };
    const int shape[1] = {4};
    // uint64_t buffers of four give room for four elements of any data kind up to 8 bytes. The
    // output's first and last values act as sentinels.
    uint64_t a[4] = {7, 7, 7, 7}, b[4] = {7, 7, 7, 7}, out[4] = {1, 2, 3, 4};
    for (const RouteCase& c : refused) {
        ArmCNNBinaryBfr binary;
        binary.Create(Creation(1), c.kind);
        EXPECT_FALSE(binary.Execute(Execution(), c.dataKind, 1, shape, 1, shape, a, b, out))
            << c.kind << " on " << c.dataKind;
        EXPECT_EQ(out[0], 1u);
        EXPECT_EQ(out[3], 4u);
    }
    // Shapes that do not broadcast.
    const int s23[2] = {2, 3}, s32[2] = {3, 2};
    float fa[6] = {}, fb[6] = {}, fout[6] = {9, 9, 9, 9, 9, 9};
    ArmCNNBinaryBfr add;
    add.Create(Creation(1), dnn::BinaryKindAdd);
    EXPECT_FALSE(add.Execute(Execution(), StorageDataKindFloat32, 2, s23, 2, s32, fa, fb, fout));
    EXPECT_EQ(fout[0], 9.0f);
}

// An output with a zero extent is computed as nothing: true, and no element
// written (the unmended merge of [0,3] with [0,1] wrote three).
TEST(ArmCNNBinaryBfr, EmptyOutputWritesNothing) {
    // [0,3] with [0,1] has zero elements. The same buffer is passed as a, b and out, so any
    // element written would change a 5 into 10.
    const int a0[2] = {0, 3}, b0[2] = {0, 1};
    float guard[4] = {5, 5, 5, 5};
    ArmCNNBinaryBfr add;
    add.Create(Creation(1), dnn::BinaryKindAdd);
    EXPECT_TRUE(add.Execute(Execution(), StorageDataKindFloat32, 2, a0, 2, b0, guard, guard, guard));
    for (float v : guard) EXPECT_EQ(v, 5.0f);
}

// ---- channel-blocked --------------------------------------------------------------------

TEST(ArmCNNBinaryLayout, SixSlotForm) {
    // Rank-4 extents {1,2,7,4} with 8 channels spread into six slots. The two padding slots get
    // extent 1 and stride 0, and the slot of extent 2 gets stride 28 = 7 × 4.
    int ext[6], str[6];
    const int a4[4] = {1, 2, 7, 4};
    ASSERT_TRUE(any::ToChannelBlockedSlots(4, a4, 8, ext, str));
    EXPECT_EQ(std::vector<int>(ext, ext + 6), (std::vector<int>{1, 2, 1, 1, 7, 4}));
    EXPECT_EQ(std::vector<int>(str, str + 6), (std::vector<int>{0, 28, 0, 0, 4, 1}));
    // Width 1 in the third extent makes slot 4's stride 0, and slot 1's stride shrinks to 1 × 4 =
    // 4.
    const int b4[4] = {1, 2, 1, 4};
    ASSERT_TRUE(any::ToChannelBlockedSlots(4, b4, 8, ext, str));
    EXPECT_EQ(std::vector<int>(str, str + 6), (std::vector<int>{0, 4, 0, 0, 0, 1}));
    // One channel: every lane of every block reads the first channel.
    const int c1[4] = {1, 1, 7, 4};
    // With a channel count of 1, the channel-related slots 1 and 5 get stride 0 while the width
    // slot keeps stride 4.
    ASSERT_TRUE(any::ToChannelBlockedSlots(4, c1, 1, ext, str));
    EXPECT_EQ(str[1], 0);
    EXPECT_EQ(str[5], 0);
    EXPECT_EQ(str[4], 4);
    // Rank 5 inserts a single extent-1 slot at position 2; rank 6 is taken as is.
    const int a5[5] = {2, 3, 5, 7, 4};
    ASSERT_TRUE(any::ToChannelBlockedSlots(5, a5, 12, ext, str));
    EXPECT_EQ(std::vector<int>(ext, ext + 6), (std::vector<int>{2, 3, 1, 5, 7, 4}));
    const int a6[6] = {2, 3, 2, 5, 7, 8};
    ASSERT_TRUE(any::ToChannelBlockedSlots(6, a6, 24, ext, str));
    EXPECT_EQ(std::vector<int>(ext, ext + 6), (std::vector<int>{2, 3, 2, 5, 7, 8}));
    // Ranks below 4 and above 6 have no six-slot form, so the call returns false.
    EXPECT_FALSE(any::ToChannelBlockedSlots(3, a6, 24, ext, str));
    EXPECT_FALSE(any::ToChannelBlockedSlots(7, a6, 24, ext, str));
}

TEST(ArmCNNBinaryLayout, RefusesRanksAndSlotsItCannotWalk) {
    ArmCNNBinaryLayout<4> blocked;
    blocked.Create(Creation(1), dnn::BinaryKindAdd);
    float a[64] = {}, b[64] = {}, out[64];
    std::fill(out, out + 64, 3.0f);
    // Rank 3 and rank 7 extents are outside the 4-to-6 range the slot form accepts.
    const int r3[3] = {2, 2, 4}, r7[7] = {1, 1, 1, 1, 1, 2, 4};
    EXPECT_FALSE(blocked.Execute(Execution(), StorageDataKindFloat32, 8, 8, 3, r3, r3, a, b, out));
    EXPECT_FALSE(blocked.Execute(Execution(), StorageDataKindFloat32, 8, 8, 7, r7, r7, a, b, out));
    // Widths 7 and 5 neither agree nor broadcast: refused before any kernel
    // could read b past its end.
    const int wa[4] = {1, 2, 7, 4}, wb[4] = {1, 2, 5, 4};
    EXPECT_FALSE(blocked.Execute(Execution(), StorageDataKindFloat32, 8, 8, 4, wa, wb, a, b, out));
    // s8 and s32 have no blocked kernels at all.
    EXPECT_FALSE(blocked.Execute(Execution(), StorageDataKindInt32, 8, 8, 4, wa, wa, a, b, out));
    // None of the four refused calls may write: every output element still holds the 3 it was
    // filled with.
    for (float v : out) EXPECT_EQ(v, 3.0f);
}

// ---- fp32 through the plain front end ------------------------------------------------------

struct TesterCase {
    std::vector<int> a, b;
};

// Shapes reaching every kernel shape, group and tail, at 1 and 2 threads,
// with NaNs, infinities, huge and subnormal values.
TEST(ArmCNNBinaryBfr, MatchesTheReferenceForEveryFp32Kind) {
    // The rows cover scalar, one-block and 5-D broadcasts, equal shapes, rank 0, and one rank-6
    // mixed broadcast that must be refused.
    const TesterCase cases[] = {
        {{2, 3, 4}, {}},
        {{37}, {1}},
        {{2, 3, 4}, {4}},
        {{5, 19}, {19}},
        {{3, 40}, {3, 40}},
        {{1}, {5}},
        {{4, 6}, {4, 1}},
        {{2, 3, 20}, {3, 1}},
        {{2, 1, 4}, {3, 1}},
        {{3, 1, 1}, {1, 1, 4}},
        {{2, 3, 1, 5, 9}, {1, 3, 4, 1, 9}},
        {{}, {}},
        {{1, 13}, {7, 1}},
        {{6, 1, 17}, {1, 5, 1}},
        {{2, 1, 2, 1, 2, 1}, {1, 2, 1, 2, 1, 2}}, // rank 6: reference
    };
    // Each kind in the list except 4, run over every row at 1 and 2 threads.
    for (int kind : {0, 1, 2, 3, 5, 6, 7}) {
        for (const TesterCase& c : cases) {
            // Only the last row has rank 6; it is checked for refusal instead of run through the
            // tester.
            const bool rank6 = c.a.size() == 6;
            for (int threads : {1, 2}) {
                if (rank6) {
                    // Mixed broadcast above rank 5: the front end refuses.
                    std::vector<float> a(8, 1), b(8, 2), out(64, -5);
                    EXPECT_FALSE(test::RunArmBinaryF32(kind, c.a, c.b, a.data(), b.data(), out.data(), threads));
                    EXPECT_EQ(out, std::vector<float>(64, -5));
                    continue;
                }
                BinaryTester().ShapeA(c.a).ShapeB(c.b).Kind(kind).Threads(threads).Specials(true).Test();
            }
        }
    }
}

// Shapes above the threading threshold: bit-identical at 1, 2 and 4 threads
// and equal to the reference.
TEST(ArmCNNBinaryBfr, LargeShapesGiveTheSameBytesAtAnyThreadCount) {
    // The large shapes are run only natively; under the emulator the test is skipped.
    if (test::RunningUnderEmulator()) GTEST_SKIP() << "large shapes: native legs only";
    const TesterCase cases[] = {
        {{3, 4001}, {}}, {{300, 41}, {41}}, {{300, 40}, {300, 1}}, {{1}, {20001}}, {{2, 70, 90}, {70, 1}}};
    for (int kind : {0, 3, 5, 6}) {
        for (const TesterCase& c : cases) {
            // The single-thread output is the baseline. memcmp compares raw bytes, so NaN bits and
            // signed zeros must match at every thread count too.
            const std::vector<float> one =
                BinaryTester().ShapeA(c.a).ShapeB(c.b).Kind(kind).Threads(1).Specials(true).Test();
            for (int threads : {2, 4}) {
                const std::vector<float> many =
                    BinaryTester().ShapeA(c.a).ShapeB(c.b).Kind(kind).Threads(threads).Specials(true).Test();
                ASSERT_EQ(one.size(), many.size());
                EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0)
                    << "kind " << kind << ", " << threads << " threads";
            }
        }
    }
}

// ---- NumPy and ONNX node data ------------------------------------------------------------------

std::vector<int> ShapeOfNpy(const test::NpyArray& a) {
    // Converts the NumPy shape elements to int for the front end's shape arguments.
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

// Within one unit in the last place for Div (NumPy divides, the kernels
// multiply by a reciprocal where b is one value along a row), exact
// otherwise; NaN matches NaN.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, int ulps, const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << name << " at " << i;
            continue;
        }
        // Reading the bits as int32 and widening to int64 lets the subtraction not overflow.
        // Neighbouring floats of one sign differ by 1, for example 1.0f and the next float up.
        const int64_t g = static_cast<int32_t>(test::FloatBits(got[i]));
        const int64_t w = static_cast<int32_t>(test::FloatBits(want[i]));
        EXPECT_LE(std::llabs(g - w), ulps) << name << " at " << i << ": " << got[i] << " vs " << want[i];
    }
}

TEST(ArmCNNBinaryBfr, MatchesNumPyAndOnnxNodeData) {
    // Each manifest line is a case name and a kind; the three arrays sit beside it as
    // <name>_a.npy, <name>_b.npy and <name>_out.npy.
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "binary.txt"));
    ASSERT_TRUE(manifest.good()) << "reference data missing";
    int cases = 0, onnx = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string name;
        int kind = -1;
        // Lines without both a name and a number, such as blank lines, are skipped and not
        // counted.
        if (!(words >> name >> kind)) continue;
        test::NpyArray a, b, want;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        std::vector<float> out(want.ElementCount());
        const std::vector<float> av = a.As<float>(), bv = b.As<float>();
        ASSERT_TRUE(test::RunArmBinaryF32(kind, ShapeOfNpy(a), ShapeOfNpy(b), av.data(), bv.data(), out.data(), 2))
            << name;
        // Div is allowed one unit in the last place; every other kind must match bit for bit, with
        // NaN matching any NaN.
        ExpectNear(out, want.As<float>(), kind == dnn::BinaryKindDiv ? 1 : 0, name);
        ++cases;
        // A case counts as ONNX when its name starts with "onnx_"; rfind at position 0 tests only
        // the prefix.
        onnx += name.rfind("onnx_", 0) == 0;
    }
    // At least 84 cases must load, so a truncated manifest fails instead of passing quietly.
    EXPECT_GE(cases, 84);
    if (onnx == 0) std::printf("note: libonnx-testdata not installed, ONNX node cases skipped\n");
}

// One case of the typed manifest: the front end on 2 threads against
// NumPy's or ONNX's output; Pow cases with `ulps` > 0 allow the groups'
// budget for positive bases, everything else is exact.
template<typename T, typename Out>
void ExpectTypedCase(const std::string& name, int kind, int ulps, const test::NpyArray& a, const test::NpyArray& b,
                     const test::NpyArray& want) {
    const std::vector<T> av = a.As<T>(), bv = b.As<T>();
    const std::vector<Out> wv = want.As<Out>();
    std::vector<Out> out(wv.size());
    // Two threads with the NEON feature set; the call must succeed before any element is compared.
    ASSERT_TRUE(test::RunArmBinary(test::ArmPPContexts(2, CPUFeatureNeon), kind, ShapeOfNpy(a), ShapeOfNpy(b),
                                   av.data(), bv.data(), out.data()))
        << name;
    // Pow checks need the base and exponent behind each output element, so both inputs are
    // expanded to the output shape, but only when the output is float.
    std::vector<T> ea, eb;
    const std::vector<int> shapeOut = ShapeOfNpy(want);
    if constexpr (std::is_same<Out, float>::value) {
        ea = test::ExpandBroadcast(shapeOut, av, ShapeOfNpy(a));
        eb = test::ExpandBroadcast(shapeOut, bv, ShapeOfNpy(b));
    }
    int bad = 0;
    // Comparison stops after 10 mismatches so one broken case does not flood the log.
    for (size_t i = 0; i < wv.size() && bad < 10; ++i) {
        bool ok;
        if constexpr (std::is_same<Out, float>::value) {
            // With `ulps` above 0 each element goes to the Pow check with its base and exponent.
            // Otherwise NaN matches any NaN and everything else must match bit for bit.
            ok = ulps > 0
                     ? test::PowElementOk(ea[i], eb[i], wv[i], out[i])
                     : (std::isnan(wv[i]) ? std::isnan(out[i]) : test::FloatBits(out[i]) == test::FloatBits(wv[i]));
        } else {
            ok = out[i] == wv[i];
        }
        if (!ok) {
            ++bad;
            // The unary plus promotes an unsigned char to int, so byte results print as numbers
            // rather than characters.
            ADD_FAILURE() << name << " at " << i << ": got " << +out[i] << ", want " << +wv[i];
        }
    }
}

// Comparisons, bitwise logic, shifts and Pow of every type against NumPy and
// the ONNX node tests (make_binary_data.py, binary_typed.txt).
TEST(ArmCNNBinaryBfr, MatchesNumPyAndOnnxNodeDataOfEveryType) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "binary_typed.txt"));
    ASSERT_TRUE(manifest.good()) << "reference data missing";
    int cases = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string name;
        int kind = -1, ulps = 0;
        // Typed lines carry a third field, the Pow allowance; lines missing any of the three
        // fields are skipped.
        if (!(words >> name >> kind >> ulps)) continue;
        test::NpyArray a, b, want;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_a.npy"), a));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_b.npy"), b));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, name + "_out.npy"), want));
        // Kinds from Equal to LessEqual produce one byte per element, so float inputs pick an
        // unsigned char output type.
        const bool compare = kind >= dnn::BinaryKindEqual && kind <= dnn::BinaryKindLessEqual;
        // The dtype strings are NumPy descriptors: little-endian float32, int64, uint32 and
        // uint64, and uint8 with no byte order.
        if (a.dtype == "<f4") {
            if (compare) {
                ExpectTypedCase<float, unsigned char>(name, kind, ulps, a, b, want);
            } else {
                ExpectTypedCase<float, float>(name, kind, ulps, a, b, want);
            }
        } else if (a.dtype == "<i8") {
            ExpectTypedCase<long long, unsigned char>(name, kind, ulps, a, b, want);
        } else if (a.dtype == "|u1") {
            ExpectTypedCase<unsigned char, unsigned char>(name, kind, ulps, a, b, want);
        } else if (a.dtype == "<u4") {
            ExpectTypedCase<unsigned int, unsigned int>(name, kind, ulps, a, b, want);
        } else if (a.dtype == "<u8") {
            ExpectTypedCase<unsigned long long, unsigned long long>(name, kind, ulps, a, b, want);
        } else {
            // An unknown dtype is reported as a failure but still counted toward the total.
            ADD_FAILURE() << name << ": dtype " << a.dtype;
        }
        ++cases;
    }
    // At least 218 typed cases must load for the test to pass.
    EXPECT_GE(cases, 218);
}

} // namespace binary_front_end_test
} // namespace uarm
} // namespace kova
