/*
 * Tests the shape bookkeeping of a DNN workspace: DnnShapeManager keeps per-operand change flags,
 * and DnnWorkspace rebuilds CPU tensors from edited logical shapes. Initialize must come before
 * any query. Each shape is edited in place before DetectUpdate or RecreateTensor reads it. A death
 * test checks that the accessors fail their checks on an uninitialised workspace or an
 * out-of-range index.
 */
#include <gtest/gtest.h>

#include "OpTestHarness.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace dnn {
namespace test {
namespace workspace_test {

TEST(DnnShapeManager, FlagsAndUpdates) {
    OpHarness h;
    h.AddRW({2, 3});
    h.AddRW({4});
    DnnShapeManager mgr;
    // An empty operand list is refused; the following Initialize with two operands succeeds and
    // leaves operand 1 flagged as changed.
    EXPECT_FALSE(mgr.Initialize({}));
    ASSERT_TRUE(mgr.Initialize(h.rw));
    EXPECT_TRUE(mgr.IsAnyShapeChanged({1}));
    EXPECT_FALSE(mgr.IsAnyShapeChanged({}));
    mgr.ClearChangedFlags();

    // Equal shapes: true, flag untouched; a data kind change alone is not a change.
    mgr.mReadWriteOperands[0].tensorParams.dataKind = StorageDataKindFloat16;
    EXPECT_TRUE(mgr.DetectUpdate(0));
    EXPECT_FALSE(mgr.IsAnyShapeChanged({0}));
    mgr.mReadWriteOperands[0].tensorParams.logicShape[1] = 5;
    EXPECT_TRUE(mgr.DetectUpdate(0));
    EXPECT_TRUE(mgr.IsAnyShapeChanged({0}));
    // Index 2 is past the two operands, so DetectUpdate reports false.
    EXPECT_FALSE(mgr.DetectUpdate(2));

    const Status bad = mgr.DetectUpdateAsPerPhyscShape(2, TensorShape{1});
    EXPECT_FALSE(bad.IsOk());
    EXPECT_EQ(bad.LastCode().Value(), 0x80020019u);
    EXPECT_EQ(bad.LastDesc(), "Illegal readWriteOperand index: 2");
    // The physical shape {7, 2} given to operand 1 (logical {4}) becomes its logical shape and
    // sets its flag.
    EXPECT_TRUE(mgr.DetectUpdateAsPerPhyscShape(1, TensorShape{7, 2}).IsOk());
    EXPECT_TRUE(mgr.mReadWriteOperands[1].tensorParams.logicShape == Shape({7, 2}));
    EXPECT_TRUE(mgr.IsAnyShapeChanged({1}));
}

TEST(DnnWorkspace, RecreatesCpuTensorsFromRunTimeShapes) {
    OpHarness h;
    const int x = h.AddRW({2, 3}), y = h.AddRW({});
    h.AddRO({3});
    DnnWorkspace& ws = h.ws;
    ASSERT_TRUE(ws.Initialize(2, h.rw, h.ro));
    EXPECT_EQ(ws.ReadOnlyOperands().size(), 1u);
    ws.GetOpStats(1).numAdd = 3;

    ws.RWOperand(y).tensorParams.logicShape = {4, 5};
    // With the new {4, 5} shape the tensor holds 20 floats; index 19 is the last one, and the test
    // expects it to read zero.
    ASSERT_TRUE(ws.RecreateTensor(y, true));
    const CPUTensor& t = ws.SyncGetCpuTensorBImpl(y);
    EXPECT_TRUE(t.Shape() == TensorShape({4, 5}));
    ASSERT_NE(t.DataAs<float>(), nullptr);
    EXPECT_EQ(t.DataAs<float>()[19], 0.f);

    // An operand outside a logical layout has no CPU view here.
    ws.RWOperand(x).physcLayout.layoutKind = TensorLayoutKindNCHWcB;
    EXPECT_EQ(ws.SyncGetCpuTensorBImpl(x).Data(), nullptr);
    // Index 9 is out of range, so RecreateTensor reports failure.
    EXPECT_FALSE(ws.RecreateTensor(9, false));
    EXPECT_TRUE(ws.Sync(DeviceKindCPU, DeviceKindCPU));

    const Status mismatch = ws.DetectReshape(x);
    EXPECT_FALSE(mismatch.IsOk()); // its tensor was never created: data kind "*" against fp32
}

TEST(DnnWorkspaceDeathTest, BrokenInvariants) {
    DnnWorkspace ws;
    KV_EXPECT_CHECK_FAILURE(ws.ReadOnlyOperands(), "mpReadOnlyOperands");
    KV_EXPECT_CHECK_FAILURE(ws.RWOperand(0), "idx < mReadWriteOperands.size()");
}

} // namespace workspace_test
} // namespace test
} // namespace dnn
} // namespace kova
