// The four custom operators inside models: each model is written as a .kova
// file, loaded by DnnInferenceModel::CreateFromFile with the kernels
// RegisterCpuKersForCustomOps registers, and run in a DnnInferenceSession
// (twice, the second run on the planned workspace) against the reference
// cases of make_custom_op_refs.py (NumPy and ONNX definitions).

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "DNN/KvDnnInference.h"
#include "Inference/InferenceTestModels.h"
#include "PriorBoxCase.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_model_run_test {

using kova::test::KindOfDtype;
using kova::test::LoadRefCases;
using kova::test::MakeTensor;
using kova::test::NpyArray;
using kova::test::RefCase;
using kova::test::TensorFromNpy;

void RegisterCustomKernels(DnnCpuDevice& device) {
    RegisterCpuKersForCustomOps(device);
}

// A one-operator model: named inputs of the given values' kinds and shapes,
// one output "y" whose shape the compilation calculates.
class CustomModel {
public:
    DnnModel model;
    std::map<std::string, CPUTensor> inputs;

    void AddInput(const std::string& name, const CPUTensor& value) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = value.DataKind();
        std::vector<int> shape(value.Shape().begin(), value.Shape().end());
        t.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
        mInputs.push_back(model.AddOperand(t));
        inputs[name] = value;
    }
    void Finish(IDnnCustomOperator* object, int outputKind, int shapeCalcMode = 0,
                DnnPhyscLayout placement = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU,
                                                          StorageDataKindAny)) {
        DnnReadWriteOperand y;
        y.name = "y";
        y.tensorParams.dataKind = outputKind;
        const int out = model.AddOperand(y);
        DnnOperator op{DnnCustomOperatorPtr(object)};
        op.name = "custom";
        op.inputs = mInputs;
        op.outputs = {out};
        op.shapeCalcMode = shapeCalcMode;
        op.physcLayout = placement;
        model.operators.push_back(op);
        model.SetInputsAndOutputs(mInputs, {out});
        ASSERT_TRUE(model.Link(false));
        model.DeducePhyscLayoutsForModelInputOutputs();
    }

private:
    std::vector<int> mInputs;
};

// Writes, loads and runs the model twice; the output of the second run.
// The general and fp32 kernels around the custom operators are the
// channel-first reference set (where the prior-box kernels are).
void RunThroughFile(CustomModel& m, CPUTensor& out) {
    FileModelRun file;
    ASSERT_TRUE(file.Load(m.model, RegisterReferenceNchw, DnnInferenceOptions(), RegisterCustomKernels));
    for (int run = 0; run < 2; ++run) {
        std::map<std::string, CPUTensor> outputs;
        const Status status = file.session.Run(m.inputs, outputs, false);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        out = outputs.at("y");
    }
}

// fp16 values as fp32 (exact): a model's float inputs and outputs are fp32,
// converted at its edges when it computes in fp16.
NpyArray AsFloat32(const NpyArray& a) {
    if (a.dtype != "<f2") return a;
    NpyArray b;
    b.dtype = "<f4";
    b.shape = a.shape;
    for (uint16_t h : a.As<uint16_t>()) {
        const float f = ::kova::test::HalfBitsToFloat(h);
        const auto* p = reinterpret_cast<const uint8_t*>(&f);
        b.bytes.insert(b.bytes.end(), p, p + sizeof(f));
    }
    return b;
}

void ExpectBytes(const CPUTensor& out, const NpyArray& want) {
    ASSERT_EQ(std::vector<int64_t>(out.Shape().begin(), out.Shape().end()), want.shape);
    ASSERT_EQ(out.DataKind(), KindOfDtype(want.dtype));
    ASSERT_EQ(static_cast<size_t>(out.ElementCount() * StorageDataKindInfo::GetElementSize(out.DataKind())),
              want.bytes.size());
    EXPECT_EQ(std::memcmp(out.Data(), want.bytes.data(), want.bytes.size()), 0);
}

class CustomOpModelRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterCustomOps(); } // the loader's records
};

TEST_F(CustomOpModelRun, TriluMatchesNumPy) {
    for (const RefCase& c : LoadRefCases("trilu")) {
        SCOPED_TRACE(c.name);
        // A float64 model input gets a conversion to the compute kind that no
        // reference kernel makes; the op tester covers those cases.
        if (c.inputs[0].dtype == "<f8") continue;
        CustomModel m;
        const NpyArray x = AsFloat32(c.inputs[0]);
        m.AddInput("x", TensorFromNpy(x));
        if (c.Int("withk")) m.AddInput("k", TensorFromNpy(c.inputs[1]));
        auto* trilu = new OpTrilu();
        trilu->upper = static_cast<uint8_t>(c.Int("upper"));
        m.Finish(trilu, KindOfDtype(x.dtype));
        CPUTensor out;
        RunThroughFile(m, out);
        ExpectBytes(out, AsFloat32(c.outputs[0]));
    }
}

TEST_F(CustomOpModelRun, BucketizeMatchesDigitize) {
    for (const RefCase& c : LoadRefCases("bucketize")) {
        SCOPED_TRACE(c.name);
        CustomModel m;
        m.AddInput("x", TensorFromNpy(c.inputs[0]));
        auto* bucketize = new OpBucketize();
        bucketize->GetParams().boundaries = c.inputs[1].As<float>();
        bucketize->GetParams().right = static_cast<uint8_t>(c.Int("right"));
        m.Finish(bucketize, StorageDataKindInt32);
        CPUTensor out;
        RunThroughFile(m, out);
        ExpectBytes(out, c.outputs[0]);
    }
}

TEST_F(CustomOpModelRun, OneHotMatchesOnnx) {
    for (const RefCase& c : LoadRefCases("onehot")) {
        SCOPED_TRACE(c.name);
        CustomModel m;
        m.AddInput("indices", TensorFromNpy(c.inputs[0]));
        m.AddInput("depth", TensorFromNpy(c.inputs[1]));
        m.AddInput("values", TensorFromNpy(c.inputs[2]));
        auto* oneHot = new OpOneHot();
        oneHot->axis = c.Int("axis");
        // The output's size on the axis is the depth's value.
        m.Finish(oneHot, KindOfDtype(c.inputs[2].dtype), 1);
        CPUTensor out;
        RunThroughFile(m, out);
        ExpectBytes(out, c.outputs[0]);
    }
}

TEST_F(CustomOpModelRun, PriorBoxMatchesNumPy) {
    for (const RefCase& c : LoadRefCases("priorbox")) {
        SCOPED_TRACE(c.name);
        const std::vector<double> s = c.inputs[4].As<double>();
        CustomModel m;
        // Only the sizes of the feature map and the image count.
        m.AddInput("feature", MakeTensor({1, 6, int(s[8]), int(s[9])}, StorageDataKindFloat32));
        m.AddInput("image", MakeTensor({1, 3, int(s[10]), int(s[11])}, StorageDataKindFloat32));
        auto* priorBox = new OpPriorBox();
        ASSERT_TRUE(priorBox->SetParams(ParamsOf(c, TensorLayoutKindNCHW)));
        m.Finish(priorBox, StorageDataKindFloat32, 0,
                 DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32));
        CPUTensor out;
        RunThroughFile(m, out);
        ExpectBytes(out, c.outputs[0]);
    }
}

} // namespace custom_op_model_run_test
} // namespace test
} // namespace dnn
} // namespace kova
