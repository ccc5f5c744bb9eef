/*
 * Tests the tensor foundations: the name lookups and size tables for the device, data-kind and
 * layout enums; layout axis helpers and transpose permutations; TensorShape products and
 * broadcasting; overflow-checked size products; fatal index checks; CPU storage creation, views
 * and enlargement; and CPUTensor creation, sharing, wrapping and capacity checks. Create derives
 * row-major strides from the shape and sizes storage as element count times element size, keeping
 * the storage it already holds when that still fits. Reference counts show sharing: copies and
 * views add a reference, while memory wrapped from the caller reports -1. Shapes and strides are
 * limited to a fixed maximum rank, and going past it fails a fatal check.
 */
#include "Foundation/KvDevice.h"
#include "Foundation/KvStorage.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvTensorShape.h"

#include "Support/KvTestCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kova {
namespace kv_tensor_test {

// Gives the single default CPU device that every test here creates on.
KvDevice::CPUDevice& Cpu() {
    return KvDevice::CPUDevice::DefaultDevice();
}

TEST(KvTensorEnums, NamesAndSentinels) {
    // Each name lookup returns "Invalid" for one past its last entry and for negative values,
    // rather than reading outside its table.
    EXPECT_STREQ(KvDevice::GetDeviceKindName(0), "*");
    EXPECT_STREQ(KvDevice::GetDeviceKindName(8), "Metal");
    EXPECT_STREQ(KvDevice::GetDeviceKindName(10), "Hexagon");
    EXPECT_STREQ(KvDevice::GetDeviceKindName(11), "Invalid");
    EXPECT_STREQ(KvDevice::GetDeviceKindName(-1), "Invalid");
    EXPECT_EQ(DeviceKindCount, 11);
    EXPECT_STREQ(GetStorageDataKindName(1), "fp*");
    EXPECT_STREQ(GetStorageDataKindName(6), "s8");
    EXPECT_STREQ(GetStorageDataKindName(12), "fp64");
    EXPECT_STREQ(GetStorageDataKindName(13), "Invalid");
    EXPECT_EQ(StorageDataKindCount, 13);
    EXPECT_STREQ(GetTensorLayoutKindName(20), "NSCc4");
    EXPECT_STREQ(GetTensorLayoutKindName(0), "NoLayout");
    EXPECT_STREQ(GetTensorLayoutKindName(21), "Invalid");
    EXPECT_EQ(TensorLayoutKindCount, 21);
    // The expected element size of each data kind, in kind order. The first two kinds have no
    // fixed size and report 0.
    const int sizes[] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 8, 2, 4, 8};
    for (int k = 0; k < StorageDataKindCount; ++k) EXPECT_EQ(StorageDataKindInfo::ElementSize[k], sizes[k]) << k;
    // Out-of-range kinds report size 0 rather than reading past the table.
    EXPECT_EQ(StorageDataKindInfo::GetElementSize(13), 0);
    EXPECT_EQ(StorageDataKindInfo::GetElementSize(-1), 0);
}

TEST(KvTensorEnums, IsKindOf) {
    // As asserted, a first argument out of the valid range never matches, and 0 as the second
    // argument matches every valid kind.
    EXPECT_TRUE(IsKindOf(11, 1));
    EXPECT_TRUE(IsKindOf(1, 1));
    EXPECT_TRUE(IsKindOf(10, 1));
    EXPECT_FALSE(IsKindOf(8, 1));
    EXPECT_TRUE(IsKindOf(0, 0));
    EXPECT_TRUE(IsKindOf(9, 0));
    EXPECT_FALSE(IsKindOf(13, 0));
    EXPECT_FALSE(IsKindOf(-1, 0));
    EXPECT_TRUE(IsKindOf(8, 8));
    EXPECT_FALSE(IsKindOf(8, 9));
}

TEST(KvTensorLayout, AxisHelpers) {
    // Each axis helper returns -1 for a layout that has no such axis, or for an unknown or
    // negative layout.
    EXPECT_EQ(GetChannelAxisIndex(17, 5), 4);
    EXPECT_EQ(GetChannelAxisIndex(18, 5), -1);
    EXPECT_EQ(GetChannelAxisIndex(7, 4), 3);
    EXPECT_EQ(GetChannelAxisIndex(99, 4), -1);
    EXPECT_EQ(GetBatchAxisIndex(12, 5), -1);
    EXPECT_EQ(GetBatchAxisIndex(19, 5), 0);
    EXPECT_EQ(GetBatchAxisIndex(-3, 5), -1);
    int first = -9, last = -9;
    // The range is half-open: rank 5 NCDHW gives axes 2 to 4, reported as first 2 and last 5.
    ASSERT_TRUE(GetSpatialAxesRange(first, last, TensorLayoutKindNCDHW, 5));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 5);
    ASSERT_TRUE(GetSpatialAxesRange(first, last, TensorLayoutKindNSC, 3));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 2);
    first = last = -9;
    // A blocked layout has no spatial range, and on failure the outputs keep their earlier values.
    EXPECT_FALSE(GetSpatialAxesRange(first, last, TensorLayoutKindNCHWcB, 5));
    EXPECT_EQ(first, -9);
    // -1 means that no layout of the given rank matches the given layout.
    EXPECT_EQ(GetTensorLayoutForLogicalDim(5, 12), -1);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(3, 8), 3);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(4, 17), 7);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(4, 9), 9);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(3, 13), 5);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(5, 16), 14);
    EXPECT_EQ(GetTensorLayoutForLogicalDim(4, 20), -1);
}

TEST(KvTensorLayout, LogicalLayoutsBelongToThemselves) {
    // These layouts are their own logical layout.
    for (int layout : {1, 2, 6, 7, 14, 15, 16, 17}) EXPECT_EQ(TensorLayoutInfo::LogicLayout[layout], layout);
    for (int layout = 0; layout < TensorLayoutKindCount; ++layout) {
        const int dim = TensorLayoutInfo::Dimension[layout];
        // Every axis index a layout defines must lie below its dimension count. Layouts with no
        // positive dimension are skipped.
        for (const int* table : {TensorLayoutInfo::NIndex, TensorLayoutInfo::CIndex, TensorLayoutInfo::DIndex,
                                 TensorLayoutInfo::HIndex, TensorLayoutInfo::WIndex}) {
            if (dim > 0) {
                EXPECT_LT(table[layout], dim) << GetTensorLayoutKindName(layout);
            }
        }
    }
}

TEST(KvTensorLayout, TransposeAxes) {
    std::vector<int> axes;
    // axes[i] names the source axis that lands at position i: NCHW to NHWC takes N, H, W, then C,
    // giving {0, 2, 3, 1}.
    ASSERT_TRUE(GetTransposeAxes(axes, TensorLayoutKindNCHW, TensorLayoutKindNHWC, 4));
    EXPECT_EQ(axes, (std::vector<int>{0, 2, 3, 1}));
    ASSERT_TRUE(GetTransposeAxes(axes, TensorLayoutKindNHWC, TensorLayoutKindNCHW, 4));
    EXPECT_EQ(axes, (std::vector<int>{0, 3, 1, 2}));
    ASSERT_TRUE(GetTransposeAxes(axes, TensorLayoutKindNSC, TensorLayoutKindNCS, 3));
    EXPECT_EQ(axes, (std::vector<int>{0, 2, 1}));
    // At rank 5 the channel moves from axis 1 to the end and the three spatial axes shift down one
    // place.
    ASSERT_TRUE(GetTransposeAxes(axes, TensorLayoutKindNCS, TensorLayoutKindNSC, 5));
    EXPECT_EQ(axes, (std::vector<int>{0, 2, 3, 4, 1}));
    ASSERT_TRUE(GetTransposeAxes(axes, TensorLayoutKindNCS, TensorLayoutKindNCS, 2));
    EXPECT_EQ(axes, (std::vector<int>{0, 1}));
    // Refused cases: a rank beyond the limit, layouts of different ranks, a blocked target, and a
    // source with no layout.
    EXPECT_FALSE(GetTransposeAxes(axes, TensorLayoutKindNCHW, TensorLayoutKindNHWC, 9));
    EXPECT_FALSE(GetTransposeAxes(axes, TensorLayoutKindNCHW, TensorLayoutKindNDHWC, 4));
    EXPECT_FALSE(GetTransposeAxes(axes, TensorLayoutKindNCHW, TensorLayoutKindNCHWcB, 4));
    EXPECT_FALSE(GetTransposeAxes(axes, TensorLayoutKindNoLayout, TensorLayoutKindNCHW, 4));
    // NWC keeps its channel at axis 2; with rank 4 that axis is also spatial,
    // so no permutation exists.
    EXPECT_FALSE(GetTransposeAxes(axes, TensorLayoutKindNCW, TensorLayoutKindNWC, 4));
}

TEST(KvTensorShape, AccessAndProducts) {
    TensorShape shape{2, 3, 4};
    EXPECT_EQ(shape.Size(), 3);
    EXPECT_EQ(shape[2], 4);
    // Prod multiplies from the start index to the end: 2*3*4 = 24, Prod(1) = 3*4 = 12, and Prod(1,
    // 2) covers only axis 1, giving 3.
    EXPECT_EQ(shape.Prod(), 24);
    EXPECT_EQ(shape.Prod(1), 12);
    EXPECT_EQ(shape.Prod(1, 2), 3);
    // The product over no axes is 1.
    EXPECT_EQ(TensorShape().Prod(), 1);
    const int sizes[] = {5, 6, 7};
    // Axes 1 and 2 of {5, 6, 7} give 6 * 7 = 42.
    EXPECT_EQ(CalcProdSizes(1, 3, sizes), 42);
    TensorShape fromPointer(3, sizes);
    EXPECT_EQ(fromPointer, (TensorShape{5, 6, 7}));
    EXPECT_NE(fromPointer, (TensorShape{5, 6}));
    // A zero size with a null pointer builds an empty shape without reading it.
    TensorShape empty(0, nullptr);
    EXPECT_EQ(empty.Size(), 0);
}

TEST(KvTensorShape, Broadcast) {
    TensorShape r;
    // Shapes are aligned from the last axis: {3, 1} acts as {1, 3, 1}, and each 1 takes the other
    // size, giving {2, 3, 4}.
    ASSERT_TRUE(r.SetToBroadcast(TensorShape{2, 1, 4}, TensorShape{3, 1}));
    EXPECT_EQ(r, (TensorShape{2, 3, 4}));
    // 1 against 0 broadcasts to 0, so a zero-sized axis survives.
    ASSERT_TRUE(r.SetToBroadcast(TensorShape{1}, TensorShape{0, 5}));
    EXPECT_EQ(r, (TensorShape{0, 5}));
    ASSERT_TRUE(r.SetToBroadcast(TensorShape(), TensorShape()));
    EXPECT_EQ(r.Size(), 0);
    // 2 and 4 differ and neither is 1, so no broadcast exists.
    EXPECT_FALSE(r.SetToBroadcast(TensorShape{2, 3}, TensorShape{4, 3}));
    // The destination may be an operand.
    TensorShape a{4, 1};
    ASSERT_TRUE(a.SetToBroadcast(a, TensorShape{3}));
    EXPECT_EQ(a, (TensorShape{4, 3}));
}

TEST(KvTensorShape, SafeProducts) {
    int product = 0;
    const int over[] = {65536, 32768};
    // 65536 * 32768 = 2^31 overflows int. The call fails and leaves the product at the last value
    // that fit, 65536.
    EXPECT_FALSE(SafeCalcProdSizes(product, 2, over));
    EXPECT_EQ(product, 65536);
    const int fits[] = {46340, 46341};
    // 46340 * 46341 = 2147441940, which still fits below INT_MAX.
    EXPECT_TRUE(SafeCalcProdSizes(product, 2, fits));
    EXPECT_EQ(product, 46340 * 46341);
    const int zero[] = {3, 0, 2};
    // A zero size is refused, and the product stops at the 3 reached before it.
    EXPECT_FALSE(SafeCalcProdSizes(product, 3, zero));
    EXPECT_EQ(product, 3);
    // No sizes give a product of 1, with no read of the pointer, but a positive count with a null
    // pointer fails.
    EXPECT_TRUE(SafeCalcProdSizes(product, 0, nullptr));
    EXPECT_EQ(product, 1);
    EXPECT_FALSE(SafeCalcProdSizes(product, 2, nullptr));
}

TEST(KvTensorDeathTest, IndexChecksAreFatal) {
    TensorShape shape{2, 3};
    // Each expression must stop the process with the quoted check text, which is how out-of-range
    // shape and stride indices are caught.
    KV_EXPECT_CHECK_FAILURE(shape[2], "i >= 0 && i < mSize && i < MaxSize");
    KV_EXPECT_CHECK_FAILURE(shape[-1], "i >= 0 && i < mSize && i < MaxSize");
    KV_EXPECT_CHECK_FAILURE(shape.Prod(-1), "startIdx >= 0 && mSize <= MaxSize");
    KV_EXPECT_CHECK_FAILURE(shape.Prod(0, 9), "startIdx >= 0 && endIdx >= startIdx && endIdx <= MaxSize");
    const int sizes[8] = {};
    KV_EXPECT_CHECK_FAILURE(CalcProdSizes(0, 9, sizes),
                            "startDim >= 0 && endDim >= startDim && endDim <= MaxTensorDim && sizes");
    TensorStride<ResourceKindBuffer> strides;
    // Index 8 and a ninth shape value both exceed the fixed maximum rank.
    KV_EXPECT_CHECK_FAILURE(strides[8], "i >= 0 && i < MaxTensorDim");
    KV_EXPECT_CHECK_FAILURE((TensorShape{1, 2, 3, 4, 5, 6, 7, 8, 9}), "values.size() <= static_cast<size_t>(MaxSize)");
}

TEST(KvStorage, CreateViewsWrapAndEnlarge) {
    CPUStorage storage;
    // A zero-byte storage cannot be created.
    EXPECT_FALSE(storage.Create(0, 64));
    ASSERT_TRUE(storage.Create(100, 64));
    EXPECT_EQ(storage.Offset(), 0u);
    EXPECT_EQ(storage.Size(), 100u);
    // Satisfy needs at least the requested size and data aligned to the requested alignment.
    EXPECT_TRUE(storage.Satisfy({100, 64}));
    EXPECT_FALSE(storage.Satisfy({101, 64}));

    CPUStorage view;
    // 90 + 20 runs past the 100 bytes, and an empty storage cannot be viewed.
    EXPECT_FALSE(view.Create(storage, 90, 20));
    EXPECT_FALSE(view.Create(CPUStorage(), 0, 4));
    ASSERT_TRUE(view.Create(storage, 8, 20));
    EXPECT_EQ(view.Offset(), 8u);
    EXPECT_EQ(view.Data(), static_cast<unsigned char*>(storage.Data()) + 8);
    // The view shares the block, so the count rises to 2.
    EXPECT_EQ(storage.Memory().RefCount(), 2);
    // The view starts 8 bytes past a 64-aligned address, so it meets 8-byte alignment but not 16.
    EXPECT_TRUE(view.Satisfy({20, 8}));
    EXPECT_FALSE(view.Satisfy({20, 16}));
    CPUStorage nested;
    ASSERT_TRUE(nested.Create(view, 4, 4));
    // A view of a view adds its offset to the parent's: 8 + 4 = 12 from the block start.
    EXPECT_EQ(nested.Offset(), 12u);
    EXPECT_FALSE(nested.Enlarge(2, 4)); // views never grow

    void* before = storage.Data();
    // Asking for less than the current size keeps the same memory.
    EXPECT_TRUE(storage.Enlarge(50, 64));
    EXPECT_EQ(storage.Data(), before);
    // 300 bytes exceed 100, so new memory replaces the old. The views still hold the old block,
    // and the new one has a single reference.
    EXPECT_TRUE(storage.Enlarge(300, 64));
    EXPECT_EQ(storage.Size(), 300u);
    EXPECT_EQ(storage.Memory().RefCount(), 1);
    EXPECT_TRUE(storage.Enlarge(10, 4096)); // realigned at its current size
    EXPECT_EQ(storage.Size(), 300u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(storage.Data()) % 4096, 0u);
    CPUStorage empty;
    // An empty storage cannot be enlarged.
    EXPECT_FALSE(empty.Enlarge(0, 64));

    alignas(64) unsigned char buffer[128];
    CPUStorage wrapped;
    // Wrapping refuses a null pointer, a zero size, and a pointer 4 bytes off the required 64-byte
    // alignment.
    EXPECT_FALSE(wrapped.Create(Cpu(), nullptr, {16, 64}));
    EXPECT_FALSE(wrapped.Create(Cpu(), buffer, {0, 64}));
    EXPECT_FALSE(wrapped.Create(Cpu(), buffer + 4, {16, 64}));
    ASSERT_TRUE(wrapped.Create(Cpu(), buffer, {128, 64}));
    EXPECT_EQ(wrapped.Data(), buffer);
    // Caller-owned memory reports a reference count of -1.
    EXPECT_EQ(wrapped.Memory().RefCount(), -1);
    // Destroy clears both the data pointer and the size.
    wrapped.Destroy();
    EXPECT_EQ(wrapped.Data(), nullptr);
    EXPECT_EQ(wrapped.Size(), 0u);
}

TEST(KvTensor, DefaultTensorIsEmpty) {
    CPUTensor t;
    EXPECT_FALSE(t.IsCreated());
    EXPECT_EQ(t.Rank(), 0);
    EXPECT_TRUE(t.IsFullyPacked());
    EXPECT_EQ(t.Data(), nullptr);
    EXPECT_EQ(t.GetDeviceKind(), DeviceKindCPU);
    EXPECT_EQ(t.GetResourceKind(), ResourceKindBuffer);
    // Before Create, the tensor already reports the default CPU device.
    EXPECT_EQ(&t.Device(), &Cpu());
    EXPECT_TRUE(Cpu().IsInitialized());
}

TEST(KvTensor, CreateComputesStridesAndSize) {
    CPUTensor t;
    t.Shape() = TensorShape{2, 3, 4};
    ASSERT_TRUE(t.Create(Cpu(), StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_TRUE(t.IsCreated());
    // Row-major strides: the last axis steps by 1, the middle by 4 and the first by 3*4 = 12. The
    // storage is 24 floats * 4 = 96 bytes.
    EXPECT_EQ(t.Strides()[0], 12);
    EXPECT_EQ(t.Strides()[1], 4);
    EXPECT_EQ(t.Strides()[2], 1);
    EXPECT_EQ(t.GetStorage().Size(), 96u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Data()) % 64, 0u);
    // On the CPU, mapping returns the data pointer itself.
    EXPECT_EQ(t.Map(0), t.Data());
    EXPECT_TRUE(t.Unmap(t.Data(), 0));
    EXPECT_TRUE(t.IsFullyPacked());
    EXPECT_TRUE(t.HasShape(TensorShape{2, 3, 4}));
    EXPECT_FALSE(t.HasShape(TensorShape{2, 12}));
    std::memset(t.Data(), 0, 96);

    StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
    const int sizes[] = {2, 3, 4}, strides[] = {12, 4, 1};
    // Calculating the requirement directly gives the same 96 bytes and 64-byte alignment.
    ASSERT_TRUE((TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate<int>(
        requirement, 3, sizes, strides, StorageDataKindFloat32, PackingInfo(), 64)));
    EXPECT_EQ(requirement.size, 96u);
    EXPECT_EQ(requirement.alignment, 64u);
}

TEST(KvTensor, CreateKeepsStorageThatFitsAndCopiesShare) {
    CPUTensor t;
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{4, 4}, StorageDataKindFloat32));
    void* before = t.Data();
    CPUTensor copy = t;
    EXPECT_EQ(copy.Data(), before);
    // The copy shares the storage, so the count is 2.
    EXPECT_EQ(t.GetStorage().Memory().RefCount(), 2);
    t.Shape() = TensorShape{2, 4};
    // Create on the new shape recomputes strides, and 2*4 floats = 32 bytes fit in the 64 already
    // held, so the block is kept.
    ASSERT_TRUE(t.Create(Cpu(), StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_EQ(t.Data(), before); // 32 bytes fit into the 64 it holds
    EXPECT_EQ(t.Strides()[0], 4);
    t.Shape() = TensorShape{8, 8};
    // 8*8 floats = 256 bytes do not fit, so the tensor takes a new block and the copy becomes the
    // old block's only holder.
    ASSERT_TRUE(t.Create(Cpu(), StorageDataKindFloat32, PackingInfo(), 64));
    EXPECT_NE(t.Data(), before);
    EXPECT_EQ(copy.Data(), before); // the copy keeps the old block
    EXPECT_EQ(copy.GetStorage().Memory().RefCount(), 1);
}

TEST(KvTensor, DestroyKeepsShapeKindAndStrides) {
    CPUTensor t;
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{3, 5}, StorageDataKindInt8, PackingInfo{0, 7, 3}));
    EXPECT_EQ(t.Packing(), (PackingInfo{0, 7, 3}));
    // Destroy releases the storage but keeps the shape, data kind, packing and strides.
    t.Destroy();
    EXPECT_FALSE(t.IsCreated());
    EXPECT_EQ(t.Data(), nullptr);
    EXPECT_EQ(t.GetStorage().Size(), 0u);
    EXPECT_EQ(t.Shape(), (TensorShape{3, 5}));
    EXPECT_EQ(t.DataKind(), StorageDataKindInt8);
    EXPECT_EQ(t.Strides()[0], 5);
}

// The check kernels and the workspace make before writing: memory of 4 x 4
// float32 (64 bytes) against element counts and shapes set afterwards.
// Counts and shapes whose byte size wraps around 2^64 must still be refused.
TEST(KvTensor, HoldsElementsAndShapeWithoutOverflow) {
    CPUTensor t;
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{4, 4}, StorageDataKindFloat32));
    // 4 x 4 float32 gives exactly 64 bytes.
    ASSERT_EQ(t.GetStorage().Size(), 64u);
    const struct {
        int64_t count;
        bool holds;
    } counts[] = {
        {16, true},         {17, false}, {0, true}, {-5, true}, {(int64_t{1} << 62) + 1, false}, // x 4 bytes wraps to 4
        {INT64_MAX, false},
    };
    // 16 * 4 = 64 fits and 17 * 4 = 68 does not. Zero and negative counts are treated as held.
    for (const auto& row : counts) {
        EXPECT_EQ(t.HoldsElements(row.count), row.holds) << row.count;
    }

    const struct {
        TensorShape shape;
        bool holds;
    } shapes[] = {
        {TensorShape{4, 4}, true},   {TensorShape{2, 8}, true},
        {TensorShape{17}, false},    {TensorShape{3, 0, 1 << 30}, true},               // no elements
        {TensorShape{2, -1}, false}, {TensorShape{65536, 65536, 65536, 65536}, false}, // product wraps to 0
        {TensorShape{}, true},                                                         // a scalar: one element
    };
    // Each shape is tried on a copy that shares the 64 bytes. A negative size is refused, and a
    // zero size means no elements.
    for (const auto& row : shapes) {
        CPUTensor reshaped = t;
        reshaped.SetShape(row.shape);
        EXPECT_EQ(reshaped.HoldsItsShape(), row.holds) << row.shape.Size();
    }

    CPUTensor wider = t;
    // Eight-byte elements halve the capacity: 64 / 8 = 8 elements.
    wider.SetDataKind(StorageDataKindFloat64);
    EXPECT_TRUE(wider.HoldsElements(8));
    EXPECT_FALSE(wider.HoldsElements(9));
    EXPECT_FALSE(wider.HoldsItsShape()); // 16 doubles need 128 bytes
    CPUTensor unknownKind = t;
    // A kind with no element size holds nothing. A tensor with no storage holds zero elements but
    // not one.
    unknownKind.SetDataKind(StorageDataKindAny);
    EXPECT_FALSE(unknownKind.HoldsElements(1));
    EXPECT_FALSE(CPUTensor().HoldsElements(1));
    EXPECT_TRUE(CPUTensor().HoldsElements(0));
}

TEST(KvTensor, ZeroElementsAndScalars) {
    CPUTensor t;
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{4}, StorageDataKindFloat32));
    // A zero-element shape succeeds but leaves no storage. Strides are still computed: 2 for the
    // middle axis, and 0 * 2 = 0 for the first.
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{3, 0, 2}, StorageDataKindFloat32));
    EXPECT_FALSE(t.IsCreated());
    EXPECT_EQ(t.Strides()[0], 0);
    EXPECT_EQ(t.Strides()[1], 2);
    // A rank-0 tensor holds one element.
    ASSERT_TRUE(t.Create(Cpu(), TensorShape(), StorageDataKindFloat64));
    EXPECT_TRUE(t.IsCreated());
    // One float64 needs 8 bytes.
    EXPECT_EQ(t.GetStorage().Size(), 8u);
    EXPECT_EQ(t.ElementCount(), 1);
}

TEST(KvTensor, CreateRefusesBadKindsSizesAndOverflow) {
    CPUTensor t;
    // Kinds without a fixed element size, and the out-of-range value 13, are refused, and no
    // storage is left behind.
    for (EStorageDataKind kind : {StorageDataKindAny, StorageDataKindAnyFloat, static_cast<EStorageDataKind>(13)}) {
        EXPECT_FALSE(t.Create(Cpu(), TensorShape{2}, kind)) << kind;
        EXPECT_FALSE(t.IsCreated());
    }
    // A negative size is refused.
    EXPECT_FALSE(t.Create(Cpu(), TensorShape{2, -1}, StorageDataKindFloat32));
    // 65536 * 32768 = 2^31 elements overflow int, so the element count itself is refused.
    EXPECT_FALSE(t.Create(Cpu(), TensorShape{65536, 32768}, StorageDataKindUInt8));
    EXPECT_FALSE(t.IsCreated());
    // Fits the element count but not a 32-bit byte size: fine with 64-bit sizes.
    // (Not allocated here: 2^31 − 1 elements of 8 bytes is too much for a test.)
    StorageRequirement<DeviceKindCPU, ResourceKindBuffer> requirement;
    const int sizes[] = {INT32_MAX}, strides[] = {1};
    ASSERT_TRUE((TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate<int>(
        requirement, 1, sizes, strides, StorageDataKindFloat64, PackingInfo(), 64)));
    // INT32_MAX elements of 8 bytes are computed in size_t, with no 32-bit wrap.
    EXPECT_EQ(requirement.size, size_t(INT32_MAX) * 8);
    // A stride of 32768 over 65536 elements spans 2^31, past what an int can hold, so the
    // calculation fails.
    const int big[] = {65536}, bigStride[] = {32768};
    EXPECT_FALSE((TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate<int>(
        requirement, 1, big, bigStride, StorageDataKindFloat32, PackingInfo(), 64)));
    const int one[] = {1};
    // Rank 0 means one element, so float16 needs 2 bytes.
    ASSERT_TRUE((TensorStorageRequirement<DeviceKindCPU, ResourceKindBuffer>::Calculate<int>(
        requirement, 0, one, one, StorageDataKindFloat16, PackingInfo(), 64)));
    EXPECT_EQ(requirement.size, 2u);
}

TEST(KvTensor, WrapCallerMemory) {
    alignas(64) float buffer[24] = {};
    CPUTensor t;
    // A pointer 4 bytes past a 64-aligned buffer is refused, and the tensor stays uncreated.
    EXPECT_FALSE(t.Create(Cpu(), reinterpret_cast<unsigned char*>(buffer) + 4, TensorShape{2, 3},
                          StorageDataKindFloat32, PackingInfo()));
    EXPECT_FALSE(t.IsCreated());
    // The 96-byte buffer exactly covers 2*3*4 floats and is used in place.
    ASSERT_TRUE(t.Create(Cpu(), buffer, TensorShape{2, 3, 4}, StorageDataKindFloat32, PackingInfo()));
    EXPECT_EQ(t.Data(), buffer);
    EXPECT_EQ(t.GetStorage().Size(), 96u);
    EXPECT_EQ(t.Strides()[0], 12);
    EXPECT_EQ(t.GetStorage().Memory().RefCount(), -1);
    // Wrapping also refuses a kind with no size, a negative size, and a null pointer when elements
    // exist.
    EXPECT_FALSE(t.Create(Cpu(), buffer, TensorShape{2}, StorageDataKindAny, PackingInfo()));
    EXPECT_FALSE(t.Create(Cpu(), buffer, TensorShape{-2, 3}, StorageDataKindFloat32, PackingInfo()));
    EXPECT_FALSE(t.Create(Cpu(), nullptr, TensorShape{2}, StorageDataKindFloat32, PackingInfo()));
    // With zero elements, a null pointer is accepted and no storage is created.
    ASSERT_TRUE(t.Create(Cpu(), nullptr, TensorShape{2, 0}, StorageDataKindFloat32, PackingInfo()));
    EXPECT_FALSE(t.IsCreated());
}

TEST(KvTensor, FullyPackedFollowsStrides) {
    CPUTensor t;
    ASSERT_TRUE(t.Create(Cpu(), TensorShape{2, 3, 4}, StorageDataKindFloat32));
    EXPECT_TRUE(t.IsFullyPacked());
    // IsFullyPacked compares the strides with row-major packing: 16 instead of 12 leaves padding,
    // and an innermost stride of 2 leaves gaps.
    t.Strides()[0] = 16; // a padded outer axis
    EXPECT_FALSE(t.IsFullyPacked());
    t.Strides()[0] = 12;
    t.Strides()[2] = 2;
    EXPECT_FALSE(t.IsFullyPacked());
}

} // namespace kv_tensor_test
} // namespace kova
