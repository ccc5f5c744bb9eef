// Element-wise, constant and dropout converters end to end: ONNX files
// written by make_onnx_elementwise_models.py imported, compiled with the
// reference kernels and run against NumPy's numbers. Constant operands become
// weights, ConstantOfShape fills from a constant shape, Dropout passes its
// input through, Cast and comparisons change the data kind on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_element_wise_import_test {

using kova::test::LoadNpy;
using kova::test::MakeTensorOf;
using kova::test::NpyArray;

std::string DataPath(const std::string& name) {
    return std::string(KOVA_TEST_DATA_DIR) + "/" + name;
}

bool RegisterReference(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, TensorLayoutKindNHWC, float>::Register(
        device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

// Imports `file`, compiles it on the reference kernels and runs `inputs`.
void ImportAndRun(const std::string& file, const std::map<std::string, CPUTensor>& inputs,
                  std::map<std::string, CPUTensor>& outputs) {
    dnn::DnnModel graph;
    Status status = OnnxToKova(DataPath(file), graph, OnnxToKovaOptions());
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    dnn::DnnInferenceModel model;
    status = model.Create(graph, dnn::DnnInferenceOptions(), nullptr, RegisterReference, nullptr, nullptr);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    dnn::DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    status = session.Run(inputs, outputs, false);
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
}

TEST(OnnxElementWiseImport, GraphComputesAsNumPy) {
    NpyArray x, y, n;
    ASSERT_TRUE(LoadNpy(DataPath("ew_graph_x.npy"), x));
    ASSERT_TRUE(LoadNpy(DataPath("ew_graph_y.npy"), y));
    ASSERT_TRUE(LoadNpy(DataPath("ew_graph_n.npy"), n));
    std::map<std::string, CPUTensor> outputs;
    ImportAndRun("ew_graph.onnx", {{"x", MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, x.As<float>())}}, outputs);
    ASSERT_EQ(outputs.count("y"), 1u);
    ASSERT_EQ(outputs.count("n"), 1u);
    const CPUTensor& outY = outputs.at("y");
    const CPUTensor& outN = outputs.at("n");
    const std::vector<float> expectedY = y.As<float>();
    const std::vector<int32_t> expectedN = n.As<int32_t>();
    ASSERT_EQ(outY.DataKind(), StorageDataKindFloat32);
    ASSERT_EQ(outY.ElementCount(), static_cast<int64_t>(expectedY.size()));
    for (size_t k = 0; k < expectedY.size(); ++k) EXPECT_NEAR(outY.DataAs<float>()[k], expectedY[k], 1e-6) << k;
    ASSERT_EQ(outN.DataKind(), StorageDataKindInt32);
    ASSERT_EQ(outN.ElementCount(), static_cast<int64_t>(expectedN.size()));
    for (size_t k = 0; k < expectedN.size(); ++k) EXPECT_EQ(outN.DataAs<int32_t>()[k], expectedN[k]) << k;
}

// The shift amounts, a constant second input, reach the operator as its
// weight.
TEST(OnnxElementWiseImport, BitShiftByConstantAmounts) {
    NpyArray u, v;
    ASSERT_TRUE(LoadNpy(DataPath("ew_shift_u.npy"), u));
    ASSERT_TRUE(LoadNpy(DataPath("ew_shift_v.npy"), v));
    std::map<std::string, CPUTensor> outputs;
    ImportAndRun("ew_shift.onnx", {{"u", MakeTensorOf<uint8_t>({6}, StorageDataKindUInt8, u.As<uint8_t>())}}, outputs);
    ASSERT_EQ(outputs.count("v"), 1u);
    const CPUTensor& out = outputs.at("v");
    const std::vector<uint8_t> expected = v.As<uint8_t>();
    ASSERT_EQ(out.DataKind(), StorageDataKindUInt8);
    ASSERT_EQ(out.ElementCount(), static_cast<int64_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(out.DataAs<uint8_t>()[k], expected[k]) << k;
}

} // namespace onnx_element_wise_import_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
