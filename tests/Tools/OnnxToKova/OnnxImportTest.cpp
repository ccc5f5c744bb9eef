// The import entry end to end: ONNX files written by make_onnx_import_models.py
// converted through the rounds, loaded by the model loader with the importer
// installed, and run on the reference kernels against NumPy's numbers.

#include <gtest/gtest.h>

#include <cmath>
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
namespace {

std::string DataPath(const std::string& name) {
    return std::string(KOVA_TEST_DATA_DIR) + "/" + name;
}

template<ETensorLayoutKind Layout>
bool RegisterReference(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, Layout, float>::Register(device);
    floatLayout = Layout;
    return true;
}

CPUTensor TensorOfNpy(const kova::test::NpyArray& array) {
    std::vector<int> shape(array.shape.begin(), array.shape.end());
    return kova::test::MakeTensorOf<float>(shape, StorageDataKindFloat32, array.As<float>());
}

struct LoaderRunCase {
    const char* what;
    dnn::DnnKernelRegistrar kernels;
};

TEST(OnnxImport, LoaderRunsAnOnnxFileAsNumPyComputesIt) {
    InstallOnnxImporter();
    kova::test::NpyArray x, y;
    ASSERT_TRUE(kova::test::LoadNpy(DataPath("import_cnn_x.npy"), x));
    ASSERT_TRUE(kova::test::LoadNpy(DataPath("import_cnn_y.npy"), y));
    const std::vector<float> expected = y.As<float>();
    const LoaderRunCase cases[] = {
        {"channel-last kernels (layouts converted)", RegisterReference<TensorLayoutKindNHWC>},
    };
    for (const LoaderRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        dnn::DnnInferenceModel model;
        const Status status = model.CreateFromFile(DataPath("import_cnn.onnx"), dnn::DnnInferenceOptions(), {}, nullptr,
                                                   c.kernels, nullptr, nullptr);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(session.Run({{"x", TensorOfNpy(x)}}, outputs, false).IsOk());
        ASSERT_EQ(outputs.count("y"), 1u);
        const CPUTensor& out = outputs.at("y");
        ASSERT_EQ(out.ElementCount(), static_cast<int64_t>(expected.size()));
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(out.DataAs<float>()[k], expected[k], 1e-6) << k;
    }
}

} // namespace
} // namespace test
} // namespace onnxtokova
} // namespace kova
