// A steady-state run touches no heap: whatever a kernel needs on each run is
// made when the model is compiled. This executable's operator new counts
// every allocation (FailingAllocator.h), so the count across a few runs after
// a warm-up run must be zero; a failing case names the operators whose kernels
// allocated. The models: a small CNN stored channel-first and compiled for the
// channel-last reference kernels (the compilation puts a transposing ReLayout
// at the model input and before the channel-free tail), the demo's
// super-resolution net (Cast, Conv2D, Conv2DTranspose) on the channel-first
// reference kernels, a MatMul through the platform BLAS on one and two
// threads, a residual block and a channel shuffle on the ARM sets,
// channel-blocked and channel-last, at one and four threads, a transformer
// block (attention products of two run-time operands) and a Reshape between
// two convolutions (ReLayouts of several images) on the same sets, and the C
// interface's dnn_process loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnInference.h"
#include "FailingAllocator.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "SdkTestModels.h"
#include "kovaapi/KvApiEngine.h"

namespace kova {
namespace test {
namespace steady_state_run_test {

using namespace dnn;

template<ETensorLayoutKind Layout>
bool RegisterReference(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, Layout, float>::Register(device);
    floatLayout = Layout;
    return true;
}

class ModelBuilder {
public:
    DnnModel model;

    int Tensor(const char* name, std::vector<int> shape, EStorageDataKind kind = StorageDataKindFloat32) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = kind;
        t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        return model.AddOperand(t);
    }
    // Weights i * step - 0.5, a fixed pattern: the values do not matter here.
    int Weight(const char* name, std::vector<int> shape, float step) {
        DnnReadOnlyOperand w;
        w.name = name;
        w.tensorParams.dataKind = StorageDataKindFloat32;
        w.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        const int64_t count = w.tensorParams.ElementCount();
        EXPECT_TRUE(w.data.Create(static_cast<size_t>(count) * sizeof(float), 64));
        float* p = static_cast<float*>(w.data.Data());
        for (int64_t i = 0; i < count; ++i) p[i] = static_cast<float>(i % 17) * step - 0.5f;
        return model.AddOperand(w);
    }
    DnnOperator& Op(int kind, const char* name, std::vector<int> inputs, std::vector<int> outputs,
                    std::vector<int> weights = {}, int layout = TensorLayoutKindNCHW,
                    EStorageDataKind dataKind = StorageDataKindFloat32) {
        DnnOperator op;
        op.kind = kind;
        op.name = name;
        op.inputs = std::move(inputs);
        op.outputs = std::move(outputs);
        op.weights = std::move(weights);
        op.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
        op.inLayouts = {op.physcLayout};
        op.outLayouts = {op.physcLayout};
        model.operators.push_back(op);
        return model.operators.back();
    }
    static void SetConv(DnnOpConv2DParams& p, int in, int out, int kernel, int stride, int pad, int activation) {
        p = {};
        p.activation.activationKind = activation;
        p.filter2DParams.height = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        p.filter2DParams.width = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        p.inputC = in;
        p.outputC = out;
        p.groups = 1;
        p.hasBias = 1;
    }
    void Finish(int input, int output) {
        model.SetInputsAndOutputs({input}, {output});
        model.Link(false);
        model.DeducePhyscLayoutsForModelInputOutputs();
    }
};

// image [1, 3, 16, 16] -> Conv2D 3->8 3x3 + ReLU -> MaxPool 2x2 ->
// GlobalAvgPool -> FullyConnected 8->5 -> Softmax.
DnnModel SmallCnn() {
    ModelBuilder b;
    const int image = b.Tensor("image", {1, 3, 16, 16});
    const int conv = b.Tensor("conv", {1, 8, 16, 16});
    const int pool = b.Tensor("pool", {1, 8, 8, 8});
    const int gap = b.Tensor("gap", {1, 8, 1, 1});
    const int logits = b.Tensor("logits", {1, 5});
    const int probabilities = b.Tensor("probabilities", {1, 5});
    ModelBuilder::SetConv(b.Op(OperatorKindConv2D, "conv", {image}, {conv},
                               {b.Weight("conv.w", {8, 3, 3, 3}, 0.06f), b.Weight("conv.b", {8}, 0.05f)})
                              .params.Conv2DParams,
                          3, 8, 3, 1, 1, ActivationKindReLU);
    DnnOpPooling2DParams& pp = b.Op(OperatorKindPooling2D, "pool", {conv}, {pool}).params.Pooling2DParams;
    pp.filter2DParams.height = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.filter2DParams.width = {2, PaddingKindExplicit, 0, 0, 2, 1};
    pp.poolingKind = PoolingKindMax;
    b.Op(OperatorKindGlobalPooling, "gap", {pool}, {gap}).params.GlobalPoolingParams.poolingKind = PoolingKindAvg;
    DnnOpFullyConnectedParams& fc =
        b.Op(OperatorKindFullyConnected, "fc", {gap}, {logits},
             {b.Weight("fc.w", {8, 5}, 0.07f), b.Weight("fc.b", {5}, 0.05f)}, TensorLayoutKindNoLayout)
            .params.FullyConnectedParams;
    fc = {};
    fc.numInputs = 8;
    fc.numOutputs = 5;
    fc.axis = 1;
    fc.hasBias = 1;
    DnnOpSoftmaxParams& sm =
        b.Op(OperatorKindSoftmax, "softmax", {logits}, {probabilities}, {}, TensorLayoutKindNoLayout)
            .params.SoftmaxParams;
    sm.axis = 1;
    sm.beta = 1.0f;
    b.Finish(image, probabilities);
    return b.model;
}

// image u8 [1, 1, 16, 16] -> Cast fp32 -> Conv2D 1->8 3x3 + ReLU ->
// Conv2DTranspose 8->4 2x2 stride 2 -> Conv2DTranspose 4->1 2x2 stride 2.
DnnModel SuperResNet() {
    ModelBuilder b;
    const int image = b.Tensor("image", {1, 1, 16, 16}, StorageDataKindUInt8);
    const int pixels = b.Tensor("pixels", {1, 1, 16, 16});
    const int features = b.Tensor("features", {1, 8, 16, 16});
    const int up2 = b.Tensor("up2", {1, 4, 32, 32});
    const int up4 = b.Tensor("upscaled", {1, 1, 64, 64});
    b.Op(OperatorKindCast, "cast", {image}, {pixels}, {}, TensorLayoutKindNoLayout, StorageDataKindAny)
        .params.CastParams.toDataKind = StorageDataKindFloat32;
    ModelBuilder::SetConv(b.Op(OperatorKindConv2D, "conv", {pixels}, {features},
                               {b.Weight("conv.w", {8, 1, 3, 3}, 0.001f), b.Weight("conv.b", {8}, 0.05f)})
                              .params.Conv2DParams,
                          1, 8, 3, 1, 1, ActivationKindReLU);
    ModelBuilder::SetConv(b.Op(OperatorKindConv2DTranspose, "up1", {features}, {up2},
                               {b.Weight("up1.w", {4, 8, 2, 2}, 0.06f), b.Weight("up1.b", {4}, 0.05f)})
                              .params.Conv2DTransposeParams,
                          8, 4, 2, 2, 0, ActivationKindNone);
    ModelBuilder::SetConv(b.Op(OperatorKindConv2DTranspose, "up2", {up2}, {up4},
                               {b.Weight("up2.w", {1, 4, 2, 2}, 0.06f), b.Weight("up2.b", {1}, 0.05f)})
                              .params.Conv2DTransposeParams,
                          4, 1, 2, 2, 0, ActivationKindNone);
    b.Finish(image, up4);
    return b.model;
}

// x [2, 64, 96] -> MatMul with a constant [96, 80] + ReLU -> y [2, 64, 80]:
// the platform BLAS path, one stacked product of 128 rows.
DnnModel MatMulNet() {
    ModelBuilder b;
    const int x = b.Tensor("x", {2, 64, 96});
    const int y = b.Tensor("y", {2, 64, 80});
    DnnOpMatMulParams& p =
        b.Op(OperatorKindMatMul, "matmul", {x}, {y}, {b.Weight("w", {96, 80}, 0.01f)}, TensorLayoutKindNoLayout)
            .params.MatMulParams;
    p = {};
    p.activation.activationKind = ActivationKindReLU;
    p.dynamicA = 1;
    p.dynamicB = 0;
    b.Finish(x, y);
    return b.model;
}

// image [1, 16, 16, 16] -> Conv2D 16->16 3x3 + ReLU -> Sum with the image:
// a residual block, whose Sum the ARM sets run on their element-wise kernel.
DnnModel ResidualBlock() {
    ModelBuilder b;
    const int image = b.Tensor("image", {1, 16, 16, 16});
    const int conv = b.Tensor("conv", {1, 16, 16, 16});
    const int sum = b.Tensor("sum", {1, 16, 16, 16});
    ModelBuilder::SetConv(b.Op(OperatorKindConv2D, "conv", {image}, {conv},
                               {b.Weight("conv.w", {16, 16, 3, 3}, 0.004f), b.Weight("conv.b", {16}, 0.05f)})
                              .params.Conv2DParams,
                          16, 16, 3, 1, 1, ActivationKindReLU);
    DnnOpElementWiseParams& p = b.Op(OperatorKindElementWise, "sum", {image, conv}, {sum}).params.ElementWiseParams;
    p = {};
    p.elementWiseKind = ElementWiseKindSum;
    b.Finish(image, sum);
    return b.model;
}

// image [1, 16, 8, 8] -> ShuffleChannel in 4 groups.
DnnModel ShuffleNet() {
    ModelBuilder b;
    const int image = b.Tensor("image", {1, 16, 8, 8});
    const int shuffled = b.Tensor("shuffled", {1, 16, 8, 8});
    b.Op(OperatorKindShuffleChannel, "shuffle", {image}, {shuffled}).params.ShuffleChannelParams.groups = 4;
    b.Finish(image, shuffled);
    return b.model;
}

// tokens [1, 16, 32] -> LayerNorm -> Q, K, V products (MatMul with constant
// [32, 32]) -> Reshape to 4 heads of 8 and Permute to [1, 4, 16, 8] (K to
// [1, 4, 8, 16]) -> scores = MatMul(Q, K) of two run-time operands ->
// Softmax -> MatMul(scores, V) -> Permute and Reshape back to [1, 16, 32] ->
// output product -> residual Add with the tokens: one transformer block as
// the ONNX import leaves it.
DnnModel TransformerBlock() {
    constexpr int T = 16, D = 32, H = 4, E = D / H;
    ModelBuilder b;
    const int tokens = b.Tensor("tokens", {1, T, D});
    const int norm = b.Tensor("norm", {1, T, D});
    DnnOpLayerNormParams& ln =
        b.Op(OperatorKindLayerNorm, "norm", {tokens}, {norm}, {}, TensorLayoutKindNoLayout).params.LayerNormParams;
    ln = {1e-5f, -1, 8};
    const auto product = [&](const char* name, int in, const char* weight) {
        const int out = b.Tensor(name, {1, T, D});
        DnnOpMatMulParams& p =
            b.Op(OperatorKindMatMul, name, {in}, {out}, {b.Weight(weight, {D, D}, 0.01f)}, TensorLayoutKindNoLayout)
                .params.MatMulParams;
        p = {};
        p.dynamicA = 1;
        return out;
    };
    const auto reshape = [&](const char* name, int in, std::vector<int> shape) {
        const int out = b.Tensor(name, shape);
        DnnOpReshapeParams& p =
            b.Op(OperatorKindReshape, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.ReshapeParams;
        p = {};
        p.shapeOrOrders.Set(static_cast<int>(shape.size()), shape.data());
        return out;
    };
    const auto permute = [&](const char* name, int in, std::vector<int> shape, std::vector<int> orders) {
        const int out = b.Tensor(name, shape);
        DnnOpPermuteParams& p =
            b.Op(OperatorKindPermute, name, {in}, {out}, {}, TensorLayoutKindNoLayout).params.PermuteParams;
        p = {};
        p.orders.Set(static_cast<int>(orders.size()), orders.data());
        return out;
    };
    const auto runTimeProduct = [&](const char* name, int a, int bOperand, std::vector<int> shape) {
        const int out = b.Tensor(name, shape);
        DnnOpMatMulParams& p =
            b.Op(OperatorKindMatMul, name, {a, bOperand}, {out}, {}, TensorLayoutKindNoLayout).params.MatMulParams;
        p = {};
        p.dynamicA = 1;
        p.dynamicB = 1;
        return out;
    };
    const int q =
        permute("q.heads", reshape("q.split", product("q", norm, "wq"), {1, T, H, E}), {1, H, T, E}, {0, 2, 1, 3});
    const int k =
        permute("k.heads", reshape("k.split", product("k", norm, "wk"), {1, T, H, E}), {1, H, E, T}, {0, 2, 3, 1});
    const int v =
        permute("v.heads", reshape("v.split", product("v", norm, "wv"), {1, T, H, E}), {1, H, T, E}, {0, 2, 1, 3});
    const int scores = runTimeProduct("scores", q, k, {1, H, T, T});
    const int weights = b.Tensor("weights", {1, H, T, T});
    DnnOpSoftmaxParams& sm =
        b.Op(OperatorKindSoftmax, "softmax", {scores}, {weights}, {}, TensorLayoutKindNoLayout).params.SoftmaxParams;
    sm = {-1, 1.0f, 0};
    const int context = runTimeProduct("context", weights, v, {1, H, T, E});
    const int merged = reshape("merge", permute("context.tokens", context, {1, T, H, E}, {0, 2, 1, 3}), {1, T, D});
    const int out = product("out", merged, "wo");
    const int sum = b.Tensor("sum", {1, T, D});
    b.Op(OperatorKindBinary, "residual", {tokens, out}, {sum}, {}, TensorLayoutKindNoLayout)
        .params.BinaryParams.binaryKind = BinaryKindAdd;
    b.Finish(tokens, sum);
    return b.model;
}

// image [2, 8, 8, 8] -> Conv2D 8->8 3x3 + ReLU -> Reshape [2, 16, 4, 8] ->
// Conv2D 16->8 3x3: the channel-blocked and channel-last sets put the
// Reshape between layout conversions.
DnnModel ReshapeBetweenConvolutions() {
    ModelBuilder b;
    const int image = b.Tensor("image", {2, 8, 8, 8});
    const int conv = b.Tensor("conv", {2, 8, 8, 8});
    const int folded = b.Tensor("folded", {2, 16, 4, 8});
    const int out = b.Tensor("out", {2, 8, 4, 8});
    ModelBuilder::SetConv(b.Op(OperatorKindConv2D, "conv", {image}, {conv},
                               {b.Weight("conv.w", {8, 8, 3, 3}, 0.004f), b.Weight("conv.b", {8}, 0.05f)})
                              .params.Conv2DParams,
                          8, 8, 3, 1, 1, ActivationKindReLU);
    DnnOpReshapeParams& p =
        b.Op(OperatorKindReshape, "fold", {conv}, {folded}, {}, TensorLayoutKindNoLayout).params.ReshapeParams;
    p = {};
    p.shapeOrOrders = {2, 16, 4, 8};
    ModelBuilder::SetConv(b.Op(OperatorKindConv2D, "head", {folded}, {out},
                               {b.Weight("head.w", {8, 16, 3, 3}, 0.004f), b.Weight("head.b", {8}, 0.05f)})
                              .params.Conv2DParams,
                          16, 8, 3, 1, 1, ActivationKindNone);
    b.Finish(image, out);
    return b.model;
}

// x [2, 3, 4] -> Reshape to its sizes in reverse order, computed at run time
// (Shape, then Gather with [2, 1, 0]) as exports write a shape that depends
// on the input: the Reshape's shape is read again on every run.
DnnModel ReshapeByRunTimeShape() {
    ModelBuilder b;
    const int x = b.Tensor("x", {2, 3, 4});
    const int sizes = b.Tensor("sizes", {3}, StorageDataKindInt64);
    const int reversed = b.Tensor("reversed", {3}, StorageDataKindInt64);
    const int y = b.Tensor("y", {4, 3, 2});
    DnnReadOnlyOperand order;
    order.name = "order";
    order.tensorParams.dataKind = StorageDataKindInt64;
    order.tensorParams.logicShape = {3};
    const int64_t reverse[3] = {2, 1, 0};
    EXPECT_TRUE(order.data.Create(sizeof(reverse), 64));
    std::memcpy(order.data.Data(), reverse, sizeof(reverse));
    const int orderIndex = b.model.AddOperand(order);
    b.Op(OperatorKindShape, "shape", {x}, {sizes}, {}, TensorLayoutKindNoLayout, StorageDataKindAny)
        .params.ShapeParams.dstDataKind = StorageDataKindInt64;
    b.Op(OperatorKindGather, "gather", {sizes}, {reversed}, {orderIndex}, TensorLayoutKindNoLayout,
         StorageDataKindAny)
        .params.GatherParams = {0, 0};
    DnnOperator& reshape =
        b.Op(OperatorKindReshape, "reshape", {x, reversed}, {y}, {}, TensorLayoutKindNoLayout, StorageDataKindAny);
    reshape.params.ReshapeParams = {};
    reshape.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    reshape.shapeCalcMode = 1;
    b.Finish(x, y);
    return b.model;
}

CPUTensor Input(std::vector<int> shape, EStorageDataKind kind) {
    CPUTensor t;
    TensorShape s;
    s.Set(static_cast<int>(shape.size()), shape.data());
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), s, kind));
    for (int64_t i = 0; i < t.ElementCount(); ++i) {
        if (kind == StorageDataKindUInt8) {
            t.DataAs<uint8_t>()[i] = static_cast<uint8_t>(i * 37);
        } else {
            t.DataAs<float>()[i] = static_cast<float>(i % 23) * 0.1f - 1.0f;
        }
    }
    return t;
}

// The channel-last sets: every ARM set, floats asked to take NHWC.
bool RegisterArmChannelLast(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                            bool& fp16Supported) {
    if (!RegisterArmKernelSets(device, int8Layout, floatLayout, fp16Supported)) return false;
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

// Counts the allocations of each kernel's run.
class AllocationsPerOperator : public DnnExecuteHook {
public:
    AllocationsPerOperator() { mEnabled = true; }
    bool BeforeExecute(DnnKernelBase&, DnnWorkspace&) override {
        mAtStart = AllocationCount();
        return true;
    }
    bool AfterExecute(DnnKernelBase& kernel, DnnWorkspace&) override {
        const long made = AllocationCount() - mAtStart;
        const DnnOperator& op = kernel.Operator();
        const std::string name = op.name.empty() ? "#" + std::to_string(kernel.OpIndex()) : op.name;
        if (made > 0) mByOperator[std::string(GetOperatorName(op.kind)) + "(" + name + ")"] += made;
        return true;
    }
    std::map<std::string, long> mByOperator;

private:
    long mAtStart = 0;
};

// "allocating: <operator>:<allocations per run> ...", from steady runs of an
// execution of its own, to tell which kernels a failing case blames.
std::string AllocatingOperators(const DnnInferenceModel& model, const char* inputName, const CPUTensor& input) {
    const DnnInferenceModelBase::Impl& impl = *model.GetImpl();
    DnnExecution execution;
    const auto found = impl.mInputIndices.find(inputName);
    if (!execution.Create(impl.mCompilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk() ||
        found == impl.mInputIndices.end() ||
        !execution.Workspace().ShareInputTensor(
            static_cast<uint64_t>(execution.InputOperands()[static_cast<size_t>(found->second)]), input) ||
        !execution.Start(true, DnnExecuteHook::NoHook()).IsOk()) {
        return "(no execution to blame a kernel)";
    }
    AllocationsPerOperator hook;
    const int runs = 3;
    FailAllocation(0);
    for (int run = 0; run < runs; ++run) execution.Start(true, hook);
    std::string text = "allocating:";
    for (const auto& entry : hook.mByOperator) {
        text += " " + entry.first + ":" + std::to_string(double(entry.second) / runs);
    }
    return text;
}

TEST(SteadyStateRun, AllocatesNothingAfterTheFirstRun) {
    struct Case {
        const char* what;
        DnnModel model;
        DnnKernelRegistrar kernels;
        CPUTensor input;
        const char* inputName;
        const char* output;
        int64_t outputCount;
        int reLayouts; // the compilation's transposing kernels
        int threads = 1;
    };
    const Case cases[] = {
        {"small CNN, channel-last kernels", SmallCnn(), RegisterReference<TensorLayoutKindNHWC>,
         Input({1, 3, 16, 16}, StorageDataKindFloat32), "image", "probabilities", 5, 2},
        {"small CNN, channel-first kernels", SmallCnn(), RegisterReference<TensorLayoutKindNCHW>,
         Input({1, 3, 16, 16}, StorageDataKindFloat32), "image", "probabilities", 5, 0},
        {"small CNN, ARM kernel sets", SmallCnn(), RegisterArmKernelSets, Input({1, 3, 16, 16}, StorageDataKindFloat32),
         "image", "probabilities", 5, 2},
        // Into channel blocks, out of them for the one-channel last layer
        // (channel-last), back to channel-first.
        {"super-resolution net, ARM kernel sets", SuperResNet(), RegisterArmKernelSets,
         Input({1, 1, 16, 16}, StorageDataKindUInt8), "image", "upscaled", 64 * 64, 3},
        {"super-resolution net, channel-first kernels", SuperResNet(), RegisterReference<TensorLayoutKindNCHW>,
         Input({1, 1, 16, 16}, StorageDataKindUInt8), "image", "upscaled", 64 * 64, 0},
        {"MatMul through the platform BLAS, one thread", MatMulNet(), RegisterReference<TensorLayoutKindNCHW>,
         Input({2, 64, 96}, StorageDataKindFloat32), "x", "y", 2 * 64 * 80, 0, 1},
        {"MatMul through the platform BLAS, two threads", MatMulNet(), RegisterReference<TensorLayoutKindNCHW>,
         Input({2, 64, 96}, StorageDataKindFloat32), "x", "y", 2 * 64 * 80, 0, 2},
        // The ARM matrix product splits its rows among the threads.
        {"MatMul on the ARM kernel sets, two threads", MatMulNet(), RegisterArmKernelSets,
         Input({2, 64, 96}, StorageDataKindFloat32), "x", "y", 2 * 64 * 80, 0, 2},
        {"residual block, ARM kernel sets", ResidualBlock(), RegisterArmKernelSets,
         Input({1, 16, 16, 16}, StorageDataKindFloat32), "image", "sum", 16 * 16 * 16, 2},
        // The ARM sets at four threads (the session raises the process's
        // maximum), and channel-last: the 3x3 stride-1 convolution runs on
        // Winograd, whose per-tap products run single-threaded side by side,
        // as do the shuffle's per-row transposes.
        {"small CNN, ARM kernel sets, four threads", SmallCnn(), RegisterArmKernelSets,
         Input({1, 3, 16, 16}, StorageDataKindFloat32), "image", "probabilities", 5, 2, 4},
        {"residual block, ARM kernel sets, four threads", ResidualBlock(), RegisterArmKernelSets,
         Input({1, 16, 16, 16}, StorageDataKindFloat32), "image", "sum", 16 * 16 * 16, 2, 4},
        {"residual block (Winograd), ARM channel-last set", ResidualBlock(), RegisterArmChannelLast,
         Input({1, 16, 16, 16}, StorageDataKindFloat32), "image", "sum", 16 * 16 * 16, 2, 1},
        {"residual block (Winograd), ARM channel-last set, four threads", ResidualBlock(), RegisterArmChannelLast,
         Input({1, 16, 16, 16}, StorageDataKindFloat32), "image", "sum", 16 * 16 * 16, 2, 4},
        {"ShuffleChannel, ARM channel-last set", ShuffleNet(), RegisterArmChannelLast,
         Input({1, 16, 8, 8}, StorageDataKindFloat32), "image", "shuffled", 16 * 8 * 8, 2, 1},
        {"ShuffleChannel, ARM channel-last set, four threads", ShuffleNet(), RegisterArmChannelLast,
         Input({1, 16, 8, 8}, StorageDataKindFloat32), "image", "shuffled", 16 * 8 * 8, 2, 4},
        {"ShuffleChannel, ARM kernel sets, four threads", ShuffleNet(), RegisterArmKernelSets,
         Input({1, 16, 8, 8}, StorageDataKindFloat32), "image", "shuffled", 16 * 8 * 8, 2, 4},
        // Attention: products of two run-time operands, several B matrices
        // spread over the threads; the Reshapes and Permutes between them.
        {"transformer block, ARM channel-blocked sets, one thread", TransformerBlock(), RegisterArmKernelSets,
         Input({1, 16, 32}, StorageDataKindFloat32), "tokens", "sum", 16 * 32, 0, 1},
        {"transformer block, ARM channel-blocked sets, four threads", TransformerBlock(), RegisterArmKernelSets,
         Input({1, 16, 32}, StorageDataKindFloat32), "tokens", "sum", 16 * 32, 0, 4},
        {"transformer block, ARM channel-last sets, one thread", TransformerBlock(), RegisterArmChannelLast,
         Input({1, 16, 32}, StorageDataKindFloat32), "tokens", "sum", 16 * 32, 0, 1},
        {"transformer block, ARM channel-last sets, four threads", TransformerBlock(), RegisterArmChannelLast,
         Input({1, 16, 32}, StorageDataKindFloat32), "tokens", "sum", 16 * 32, 0, 4},
        // The model input's ReLayout, and the Reshape between the layout
        // conversions the convolutions ask for.
        {"Reshape between convolutions, ARM channel-blocked sets, one thread", ReshapeBetweenConvolutions(),
         RegisterArmKernelSets, Input({2, 8, 8, 8}, StorageDataKindFloat32), "image", "out", 2 * 8 * 4 * 8, 4, 1},
        {"Reshape between convolutions, ARM channel-blocked sets, four threads", ReshapeBetweenConvolutions(),
         RegisterArmKernelSets, Input({2, 8, 8, 8}, StorageDataKindFloat32), "image", "out", 2 * 8 * 4 * 8, 4, 4},
        {"Reshape between convolutions, ARM channel-last sets, one thread", ReshapeBetweenConvolutions(),
         RegisterArmChannelLast, Input({2, 8, 8, 8}, StorageDataKindFloat32), "image", "out", 2 * 8 * 4 * 8, 4, 1},
        {"Reshape between convolutions, ARM channel-last sets, four threads", ReshapeBetweenConvolutions(),
         RegisterArmChannelLast, Input({2, 8, 8, 8}, StorageDataKindFloat32), "image", "out", 2 * 8 * 4 * 8, 4, 4},
        {"Reshape by a shape computed at run time, ARM kernel sets", ReshapeByRunTimeShape(), RegisterArmKernelSets,
         Input({2, 3, 4}, StorageDataKindFloat32), "x", "y", 24, 0, 1},
    };
    // The four-thread cases' small operators split over four threads, as
    // larger ones would: which worker takes which item then changes from run
    // to run.
    const kova::test::ScopedSplitAnyWork splitAnyWork;
    const int savedMaxThreads = KvParallel::GetMaxParallelThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DnnInferenceOptions options;
        options.threadCount = c.threads;
        options.precisionLevel = 4;
        DnnInferenceModel model;
        DnnInferenceSession session;
        const Status created = model.Create(c.model, options, nullptr, c.kernels, nullptr, nullptr);
        ASSERT_TRUE(created.IsOk()) << created.FullDesc();
        ASSERT_TRUE(session.Create(model).IsOk());
        const std::vector<DnnOperator>& compiled = model.GetImpl()->mCompilation.Model().operators;
        EXPECT_EQ(std::count_if(compiled.begin(), compiled.end(),
                                [](const DnnOperator& op) { return op.kind == OperatorKindReLayout; }),
                  c.reLayouts);

        const std::map<std::string, CPUTensor> inputs = {{c.inputName, c.input}};
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(session.Run(inputs, outputs, false).IsOk());
        ASSERT_EQ(outputs.count(c.output), 1u);
        ASSERT_EQ(outputs.at(c.output).ElementCount(), c.outputCount);

        bool ran = true;
        FailAllocation(0); // counting from here
        for (int run = 0; run < 3; ++run) ran = session.Run(inputs, outputs, false).IsOk() && ran;
        const long allocations = AllocationCount();
        EXPECT_TRUE(ran);
        EXPECT_EQ(allocations, 0) << AllocatingOperators(model, c.inputName, c.input);
    }
    KvParallel::SetMaxParallelThreadCount(savedMaxThreads);
}

// Pointwise convolutions of the channel-blocked sets take nothing from the heap
// on a run after the first, on the calling thread as split over workers: the
// 1x1 implicit GEMM makes its packed weights and bias when it is created; the
// strided one (the KxK implicit GEMM, its input gathered into a panel of
// scratch per thread) takes its panels from the execution context's stacked
// allocator.
TEST(SteadyStateRun, PointwiseConvolutionExecuteAllocatesNothing) {
    using Conv = uarm::ArmCNNConv2D<float, 4>;
    struct Case {
        const char* what;
        int H, W, inC, outC, stride;
        Conv::Algorithm algorithm;
    };
    const Case cases[] = {
        {"stride 1", 12, 12, 24, 20, 1, Conv::Algorithm::ImplGEMM1x1},
        {"stride 2, gathered", 27, 27, 24, 40, 2, Conv::Algorithm::ImplGEMMKxK},
    };
    const int savedMaxThreads = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    for (const Case& c : cases) {
        const int outH = (c.H - 1) / c.stride + 1, outW = (c.W - 1) / c.stride + 1;
        std::vector<float> weights(c.inC * c.outC), bias(c.outC);
        for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 13) * 0.01f - 0.06f;
        for (size_t i = 0; i < bias.size(); ++i) bias[i] = static_cast<float>(i) * 0.1f;
        const int inBlocks = (c.inC + 3) / 4, outBlocks = (c.outC + 3) / 4;
        std::vector<float> src(size_t(inBlocks) * c.H * c.W * 4, 0.5f), dst(size_t(outBlocks) * outH * outW * 4);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
            Conv conv;
            ASSERT_TRUE(conv.Create(contexts.creation, static_cast<uarm::EArmCNNConvAlgoFlagBits>(0xFFFF), 1, c.H, c.W,
                                    c.inC, 4, outH, outW, c.outC, 4, 1, 1, 0, 0, 0, 0, c.stride, c.stride, 1, 1, 1,
                                    weights.data(), true, bias.data(), ActivationKindReLU, 0.f, 0.f, 0, nullptr, 1));
            ASSERT_EQ(conv.ChosenAlgorithm(), c.algorithm);
            const auto execute = [&] {
                return conv.Execute(contexts.execution, 1, c.H, c.W, outH, outW, 0, 0, 0, 0, src.data(), dst.data());
            };
            ASSERT_TRUE(execute());
            bool ran = true;
            FailAllocation(0); // counting from here
            for (int run = 0; run < 3; ++run) ran = execute() && ran;
            const long allocations = AllocationCount();
            EXPECT_TRUE(ran);
            EXPECT_EQ(allocations, 0);
        }
    }
    KvParallel::SetMaxParallelThreadCount(savedMaxThreads);
}

// The C interface's loop: after the first image, dnn_process binds the next
// image and hands out the output without touching the heap.
TEST(SteadyStateRun, CEngineProcessAllocatesNothingAfterTheFirstImage) {
    using namespace kovaapi::pavik;
    sdktest::Scratch scratch;
    const std::string path = scratch.Path("image.kova");
    // An input name longer than a short string holds, so that a key string
    // made per run would show.
    ASSERT_TRUE(sdktest::WriteCastSoftmax(path, {"a_rather_long_input_image_name"}, 4, 6));
    dnn_options options = {};
    options.num_threads = 1;
    options.precision_level = 3;
    options.cache_path_prefix = "";
    DnnEngine* engine = dnn_create_engine(&options, path.c_str());
    ASSERT_NE(engine, nullptr);
    struct alignas(64) Pixels {
        uint8_t v[64];
    } images[2] = {};
    for (int i = 0; i < 24; ++i) images[0].v[i] = static_cast<uint8_t>(i), images[1].v[i] = static_cast<uint8_t>(i * 3);
    dnn_engine_io out = {};
    dnn_engine_io in = {nullptr, images[0].v, 6, 4};
    ASSERT_EQ(dnn_process(engine, &in, &out), 1);

    int processed = 0;
    FailAllocation(0); // counting from here
    for (int run = 0; run < 4; ++run) {
        in.data = images[run % 2].v;
        processed += dnn_process(engine, &in, &out);
    }
    const long allocations = AllocationCount();
    EXPECT_EQ(processed, 4);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 4);
    dnn_destory_engine(engine);
}

} // namespace steady_state_run_test
} // namespace test
} // namespace kova
