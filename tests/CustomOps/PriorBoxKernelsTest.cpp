// The three fp32 prior-box kernels (NCHW, NCHWcB, NHWC), each made through
// the registry that RegisterCpuKersForCustomOps fills, bound and run on a
// workspace whose inputs are feature maps of that layout: they give the
// NumPy generator's output, identical across the layouts. One more run goes
// through the whole op-tester road.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "DnnTestLog.h"
#include "PriorBoxCase.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace prior_box_kernels_test {

using kova::test::LoadRefCases;
using kova::test::MakeTensor;
using kova::test::RefCase;

// Feature map and image of H x W in `layoutKind` (C channels, blocks of 4
// for NCHWcB): the physical shape, and the logical shape of that layout.
struct LayoutShapes {
    std::vector<int> physical, logical;
};
LayoutShapes ShapesIn(int layoutKind, int c, int h, int w) {
    switch (layoutKind) {
    case TensorLayoutKindNHWC: return {{1, h, w, c}, {1, h, w, c}};
    case TensorLayoutKindNCHWcB: return {{1, (c + 3) / 4, h, w, 4}, {1, c, h, w}};
    default: return {{1, c, h, w}, {1, c, h, w}};
    }
}

DnnReadWriteOperand Operand(const std::vector<int>& logical, int layoutKind) {
    DnnReadWriteOperand o;
    o.tensorParams.dataKind = StorageDataKindFloat32;
    o.tensorParams.logicShape.Set(static_cast<int>(logical.size()), logical.data());
    o.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, StorageDataKindFloat32);
    return o;
}

// Runs the kernel the registry gives for a prior box in `layoutKind`;
// `out` receives the output. `featureRank` replaces the feature map's rank
// (a wrong-rank case) when nonzero.
bool RunKernel(const OpPriorBox::Params& params, int layoutKind, int h, int w, int imgH, int imgW, CPUTensor& out,
               int featureRank = 0) {
    DnnCpuDevice device;
    RegisterCpuKersForCustomOps(device);
    DnnCompilation compilation(device);
    auto* object = new OpPriorBox();
    EXPECT_TRUE(object->SetParams(params));
    DnnOperator op{DnnCustomOperatorPtr(object)};
    op.name = "priorbox";
    op.physcLayout.deviceKind = DeviceKindCPU;
    op.physcLayout.dataKind = StorageDataKindFloat32;
    op.inputs = {0, 1};
    op.outputs = {2};

    LayoutShapes feature = ShapesIn(layoutKind, 6, h, w), image = ShapesIn(layoutKind, 3, imgH, imgW);
    if (featureRank) feature.physical.resize(static_cast<size_t>(featureRank), 1);
    std::vector<DnnReadWriteOperand> rw = {Operand(feature.logical, layoutKind), Operand(image.logical, layoutKind),
                                           Operand({1, 2, 4 * h * w * object->NumPriors()}, TensorLayoutKindNoLayout)};
    std::vector<DnnReadOnlyOperand> ro;
    std::unique_ptr<DnnKernelBase> kernel(device.CreateKernel(op));
    if (!kernel) {
        ADD_FAILURE() << "no kernel for layout " << layoutKind;
        return false;
    }
    WorkMemoryReqs reqs;
    reqs.rwOperandReqs.resize(rw.size());
    reqs.rwOperandAliases = {0, 1, 2};
    DnnOperandsRef operands(rw, ro);
    if (!kernel->Bind(device, compilation, op, 0, operands, reqs) ||
        !kernel->Compile(operands, DnnCompilationOptions())) {
        ADD_FAILURE() << "kernel not bound or compiled";
        return false;
    }
    DnnWorkspace ws;
    EXPECT_TRUE(ws.Initialize(1, rw, ro));
    EXPECT_TRUE(ws.RecreateTensor(2, false));
    // Only the sizes of the inputs count: their values are never read.
    EXPECT_TRUE(ws.ShareInputTensor(0, MakeTensor(feature.physical, StorageDataKindFloat32)));
    EXPECT_TRUE(ws.ShareInputTensor(1, MakeTensor(image.physical, StorageDataKindFloat32)));
    CPUTensor& result = ws.CpuTensorB(2);
    std::memset(result.Data(), 0xFF, static_cast<size_t>(result.ElementCount()) * sizeof(float));
    const bool ok = kernel->Execute(ws);
    out = result;
    return ok;
}

const int kLayouts[] = {TensorLayoutKindNCHW, TensorLayoutKindNCHWcB, TensorLayoutKindNHWC};

TEST(PriorBoxKernels, ThreeLayoutsAgainstNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("priorbox");
    ASSERT_GE(cases.size(), 10u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> s = c.inputs[4].As<double>();
        const int h = static_cast<int>(s[8]), w = static_cast<int>(s[9]);
        const int imgH = static_cast<int>(s[10]), imgW = static_cast<int>(s[11]);
        for (int layout : kLayouts) {
            SCOPED_TRACE(GetTensorLayoutKindName(layout));
            CPUTensor out;
            ASSERT_TRUE(RunKernel(ParamsOf(c, layout), layout, h, w, imgH, imgW, out));
            ASSERT_EQ(out.ElementCount(), c.outputs[0].ElementCount());
            // Same float32 steps in the same order: the bytes agree exactly.
            EXPECT_EQ(std::memcmp(out.Data(), c.outputs[0].bytes.data(), c.outputs[0].bytes.size()), 0);
        }
    }
}

TEST(PriorBoxKernels, InputsOfAnotherRankAreRefused) {
    OpPriorBox::Params p;
    p.minSizes = {30};
    for (int layout : kLayouts) {
        SCOPED_TRACE(GetTensorLayoutKindName(layout));
        const int rank = layout == TensorLayoutKindNCHWcB ? 4 : 5;
        CPUTensor out;
        LogCapture log;
        EXPECT_FALSE(RunKernel(p, layout, 2, 3, 32, 32, out, rank));
        EXPECT_TRUE(log.Errors().empty());
    }
}

// Through the engine road: the shape pass sizes the output, the kernel the
// registry holds for NCHW fills it.
TEST(PriorBoxKernels, ThroughTheOpTester) {
    const std::vector<RefCase> cases = LoadRefCases("priorbox");
    ASSERT_FALSE(cases.empty());
    const RefCase& c = cases[0];
    const std::vector<double> s = c.inputs[4].As<double>();
    kova::test::OpTester t;
    RegisterCpuKersForCustomOps(t.Device());
    const int feature = t.AddInput(
        "feature", MakeTensor({1, 6, static_cast<int>(s[8]), static_cast<int>(s[9])}, StorageDataKindFloat32));
    const int image = t.AddInput(
        "image", MakeTensor({1, 3, static_cast<int>(s[10]), static_cast<int>(s[11])}, StorageDataKindFloat32));
    const int y = t.AddOutput("priors");
    DnnOperator& op = t.SetOperator(OperatorKindCustom, "priorbox", {feature, image}, {y});
    auto* object = new OpPriorBox();
    ASSERT_TRUE(object->SetParams(ParamsOf(c, TensorLayoutKindNCHW)));
    op = DnnCustomOperatorPtr(object);
    const Status status = t.Run();
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    const CPUTensor out = t.Output(0);
    ASSERT_EQ(std::vector<int64_t>(out.Shape().begin(), out.Shape().end()), c.outputs[0].shape);
    EXPECT_EQ(std::memcmp(out.Data(), c.outputs[0].bytes.data(), c.outputs[0].bytes.size()), 0);
}

} // namespace prior_box_kernels_test
} // namespace test
} // namespace dnn
} // namespace kova
