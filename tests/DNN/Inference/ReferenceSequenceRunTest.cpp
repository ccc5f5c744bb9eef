// Models beyond plain CNNs written as .kova files, loaded with
// CreateFromFile on the reference kernel sets and run in sessions:
//   * a forward LSTM whose sequence lengths arrive with each run, against
//     ONNX's LSTM helper in float64, in fp32 and fp16 compute and at a second
//     batch size, on the reference kernels and again with the ARM Lstm
//     kernel (NEON cell) over the reference row;
//   * a model whose output shape comes from its input's values
//     (Shape -> Gather -> Reshape), run at three input shapes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerRecurrent.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/GraphTrans/GtTestGraph.h"
#include "DNN/KvDnnInference.h"
#include "InferenceTestModels.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace reference_sequence_run_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;
using ::kova::test::NpyArray;
using ::kova::test::RefCase;

bool RegisterReferenceFp16(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout,
                           bool& fp16Supported) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, KvFloat::Float16>::Register(
        device);
    floatLayout = TensorLayoutKindNCHW;
    fp16Supported = true;
    return true;
}

// The ARM Lstm kernels over the reference rows of NoLayout.
void RegisterArmLstm(DnnCpuDevice& device) {
    for (int kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        const DnnPhyscLayout placement(TensorLayoutKindNoLayout, DeviceKindCPU, kind);
        if (kind == StorageDataKindFloat32) {
            ArmB::FpKernelRegisterer<OperatorKindLstm, float, true>::Register(device, placement);
        } else {
            ArmB::FpKernelRegisterer<OperatorKindLstm, KvFloat::Float16, true>::Register(device, placement);
        }
    }
}

bool RegisterArmNchw(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                     bool& fp16Supported) {
    if (!RegisterReferenceNchw(device, int8Layout, floatLayout, fp16Supported)) return false;
    RegisterArmLstm(device);
    return true;
}

bool RegisterArmFp16(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                     bool& fp16Supported) {
    if (!RegisterReferenceFp16(device, int8Layout, floatLayout, fp16Supported)) return false;
    RegisterArmLstm(device);
    return true;
}

std::vector<float> Floats(const NpyArray& a) {
    return a.As<float>();
}

std::vector<int> Dims(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

CPUTensor TensorOf(const NpyArray& a) {
    return ::kova::test::TensorFromNpy(a, 0);
}

// x [T, N, I] and lengths [N] -> LSTM (W, R, B) -> Y [T, 1, N, H], Y_h [1, N, H];
// the stored shapes are those of `c`.
DnnModel LstmModel(const RefCase& c) {
    const int H = c.Int("hidden");
    const std::vector<int> xs = Dims(c.inputs[0]);
    const int T = xs[0], N = xs[1];
    TestGraph g;
    // "Any float": the compilation settles fp32 or fp16 compute (the model's
    // inputs and outputs stay fp32, converted at the edges).
    const int x = g.Tensor("x", xs, StorageDataKindAnyFloat);
    const int lens = g.Tensor("lengths", {N}, StorageDataKindInt32);
    const int y = g.Tensor("y", {T, 1, N, H}, StorageDataKindAnyFloat);
    const int yh = g.Tensor("y_h", {1, N, H}, StorageDataKindAnyFloat);
    const int w = g.Weight("W", Dims(c.inputs[2]), Floats(c.inputs[2]));
    const int r = g.Weight("R", Dims(c.inputs[3]), Floats(c.inputs[3]));
    const int b = g.Weight("B", Dims(c.inputs[4]), Floats(c.inputs[4]));
    DnnOperator& op = g.Op(OperatorKindLstm, "lstm", {x, lens}, {y, yh}, {w, r, b});
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAnyFloat);
    DnnOpLstmParams& p = op.params.LstmParams;
    p = {};
    const DnnOpActivationParams tanh{ActivationKindTanh, 1.f, 1.f}, sigmoid{ActivationKindSigmoid, 0.f, 0.f};
    const DnnOpActivationParams acts[6] = {tanh, tanh, sigmoid, sigmoid, tanh, tanh};
    for (int i = 0; i < 6; ++i) p.activations[i] = acts[i];
    p.hiddenSize = H;
    p.hasBias = 1;
    p.hasSequenceLens = 1;
    p.dynamicSequenceLens = 1;
    p.clip = 3.4e38f;
    EXPECT_TRUE(g.Link({x, lens}, {y, yh}));
    g.model.DeducePhyscLayoutsForModelInputOutputs();
    return g.model;
}

void ExpectNear(const CPUTensor& got, const NpyArray& want, double tol, const std::string& what) {
    ASSERT_EQ(got.ElementCount(), want.ElementCount()) << what;
    ASSERT_EQ(got.DataKind(), StorageDataKindFloat32) << what;
    const std::vector<float> w = Floats(want);
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(got.DataAs<float>()[i], w[i], tol) << what << " [" << i << "]";
}

TEST(ReferenceSequenceRun, LstmWithRunTimeLengthsMatchesOnnxAtTwoBatchSizes) {
    const std::vector<RefCase> cases = LoadRefCases("lstm", "sequence_cases.txt");
    ASSERT_EQ(cases.size(), 2u);
    struct Variant {
        const char* what;
        DnnKernelRegistrar registrar;
        int precisionLevel;
        double tol;
        bool arm; // the ARM Lstm kernel must run
    };
    const Variant variants[] = {
        {"fp32", RegisterReferenceNchw, 4, 2e-6, false},
        {"fp16", RegisterReferenceFp16, 0, 6e-3, false},
        {"ARM fp32", RegisterArmNchw, 4, 2e-6, true},
        {"ARM fp16", RegisterArmFp16, 0, 6e-3, true},
    };
    const DnnModel lstm = LstmModel(cases[0]);
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        DnnInferenceOptions options;
        options.precisionLevel = v.precisionLevel;
        FileModelRun run;
        ASSERT_TRUE(run.Load(lstm, v.registrar, options));
        DnnInferenceSession& session = run.session;
        // The stored batch, then a larger one, then the stored one again.
        for (const RefCase* c : {&cases[0], &cases[1], &cases[0]}) {
            SCOPED_TRACE(c->name);
            ArmKernelProbe probe;
            std::map<std::string, CPUTensor> outputs;
            ASSERT_TRUE(
                session.Run({{"x", TensorOf(c->inputs[0])}, {"lengths", TensorOf(c->inputs[1])}}, outputs, false)
                    .IsOk());
            ExpectNear(outputs.at("y"), c->outputs[0], v.tol, "Y");
            ExpectNear(outputs.at("y_h"), c->outputs[1], v.tol, "Y_h");
            if (v.arm) {
                ASSERT_EQ(probe.Records().size(), 1u);
                EXPECT_EQ(probe.Records()[0].path, ArmKernelPathPrimitive);
            } else {
                EXPECT_TRUE(probe.Records().empty());
            }
        }
        // Lengths that do not give one value per batch row fail the run.
        std::map<std::string, CPUTensor> outputs;
        const CPUTensor shortLengths = MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {1, 1});
        EXPECT_FALSE(
            session.Run({{"x", TensorOf(cases[0].inputs[0])}, {"lengths", shortLengths}}, outputs, false).IsOk());
    }
}

// x -> Shape -> Gather(indices {2, 1, 0}) -> Reshape(x, gathered) -> y: y is x
// with its sizes reversed, which only the gathered values tell.
DnnModel ReversedShapeModel() {
    TestGraph g;
    const int x = g.Tensor("x", {2, 3, 4});
    const int s = g.Tensor("s", {3}, StorageDataKindInt64);
    const int r = g.Tensor("reversed", {3}, StorageDataKindInt64);
    const int y = g.Tensor("y", {});
    DnnReadOnlyOperand indices;
    indices.name = "indices";
    indices.tensorParams.dataKind = StorageDataKindInt64;
    indices.tensorParams.logicShape = {3};
    const int64_t order[3] = {2, 1, 0};
    EXPECT_TRUE(indices.data.Create(sizeof(order), 64));
    std::memcpy(indices.data.Data(), order, sizeof(order));
    g.model.readOnlyOperands.push_back(indices);
    const auto place = [](DnnOperator& op) -> DnnOperator& {
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, 0);
        return op;
    };
    place(g.Op(OperatorKindShape, "shape", {x}, {s})).params.ShapeParams.dstDataKind = StorageDataKindInt64;
    place(g.Op(OperatorKindGather, "gather", {s}, {r}, {0})).params.GatherParams = {0, 0};
    DnnOperator& reshape = place(g.Op(OperatorKindReshape, "reshape", {x, r}, {y}));
    reshape.params.ReshapeParams.useOrders = 0;
    reshape.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    reshape.shapeCalcMode = 1;
    EXPECT_TRUE(g.Link({x}, {y}));
    g.model.DeducePhyscLayoutsForModelInputOutputs();
    return g.model;
}

TEST(ReferenceSequenceRun, ValueDependentShapesComeFromTheReferenceKernels) {
    FileModelRun run;
    ASSERT_TRUE(run.Load(ReversedShapeModel(), RegisterReferenceNchw));
    DnnInferenceSession& session = run.session;
    // The stored shape, then two others: each run reshapes by the values.
    struct Case {
        std::vector<int> in, out;
    };
    for (const Case& c : {Case{{2, 3, 4}, {4, 3, 2}}, Case{{5, 1, 6}, {6, 1, 5}}, Case{{1, 2, 7}, {7, 2, 1}}}) {
        std::vector<float> values(static_cast<size_t>(c.in[0] * c.in[1] * c.in[2]));
        for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5f * static_cast<float>(i) - 3.0f;
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(
            session.Run({{"x", MakeTensorOf<float>(c.in, StorageDataKindFloat32, values)}}, outputs, false).IsOk());
        const CPUTensor& y = outputs.at("y");
        EXPECT_EQ(std::vector<int>(y.Shape().begin(), y.Shape().end()), c.out);
        // A reshape keeps the elements in order (numpy.reshape in C order).
        EXPECT_EQ(::kova::test::ValuesOf<float>(y), values);
    }
}

} // namespace reference_sequence_run_test
} // namespace test
} // namespace dnn
} // namespace kova
