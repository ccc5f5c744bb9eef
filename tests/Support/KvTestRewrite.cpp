#include "Support/KvTestRewrite.h"

#include <random>
#include <string>

#include "Support/KvTestGraph.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

std::vector<CPUTensor> RandomInputsFor(const dnn::DnnModel& model, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<CPUTensor> inputs;
    for (const int input : model.inputs) {
        const dnn::DnnTensorParams& params = model.readWriteOperands[static_cast<size_t>(input)].tensorParams;
        const std::vector<int> shape(params.logicShape.begin(), params.logicShape.end());
        std::vector<float> values(static_cast<size_t>(params.logicShape.Size() == 0 ? 0 : params.ElementCount()));
        for (float& v : values) v = uniform(generator);
        inputs.push_back(MakeTensorOf<float>(shape, StorageDataKindFloat32, values));
    }
    return inputs;
}

::testing::AssertionResult RewriteKeepsOutputs(const dnn::DnnModel& before, const dnn::DnnModel& after,
                                               const Tolerance& tolerance, uint32_t seed) {
    const std::vector<CPUTensor> inputs = RandomInputsFor(before, seed);
    std::vector<CPUTensor> want;
    std::vector<CPUTensor> got;
    const ::testing::AssertionResult ranBefore = RunOnReference(before, inputs, want);
    if (!ranBefore) return ::testing::AssertionFailure() << "before the rewrite: " << ranBefore.message();
    const ::testing::AssertionResult ranAfter = RunOnReference(after, inputs, got);
    if (!ranAfter) return ::testing::AssertionFailure() << "after the rewrite: " << ranAfter.message();
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " outputs after the rewrite, " << want.size() << " before";
    }
    for (size_t k = 0; k < want.size(); ++k) {
        const ::testing::AssertionResult same = TensorsMatch(got[k], want[k], tolerance);
        if (!same) return ::testing::AssertionFailure() << "output " << k << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
} // namespace kova
