/*
 * Checks graph rewrites by running models on the CPU reference path. RandomInputsFor draws inputs
 * that depend only on the seed, and OnSide tags a failing step with the side of the rewrite it ran
 * on. RewriteKeepsOutputs and RunAroundRewrite chain those steps and stop at the first one that
 * fails.
 */
#include "Support/KvTestRewrite.h"

#include <random>
#include <string>

#include "Support/KvTestGraph.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

std::vector<CPUTensor> RandomInputsFor(const dnn::DnnModel& model, uint32_t seed) {
    // A fixed seed gives the same input values on every run; the inputs draw their elements in
    // model.inputs order from this one generator.
    std::mt19937 generator(seed);
    kova::test::UniformFloat uniform(-1.0f, 1.0f);
    std::vector<CPUTensor> inputs;
    for (const int input : model.inputs) {
        const dnn::DnnTensorParams& params = model.readWriteOperands[static_cast<size_t>(input)].tensorParams;
        const std::vector<int> shape(params.logicShape.begin(), params.logicShape.end());
        // An empty logic shape gives no values.
        std::vector<float> values(static_cast<size_t>(params.logicShape.Size() == 0 ? 0 : params.ElementCount()));
        for (float& v : values) v = uniform(generator);
        inputs.push_back(MakeTensorOf<float>(shape, StorageDataKindFloat32, values));
    }
    return inputs;
}

namespace kv_test_rewrite {

// A step of running one side of a rewrite: a failure names the side.
::testing::AssertionResult OnSide(const ::testing::AssertionResult& step, const char* side) {
    // A success passes through unchanged; a failure becomes e.g. "after the rewrite: <message>".
    if (step) return step;
    return ::testing::AssertionFailure() << side << " the rewrite: " << step.message();
}

} // namespace kv_test_rewrite

::testing::AssertionResult RewriteKeepsOutputs(const dnn::DnnModel& before, const dnn::DnnModel& after,
                                               const Tolerance& tolerance, uint32_t seed) {
    using kv_test_rewrite::OnSide;
    // Inputs come from before's input operands and feed both models, so after must take inputs of
    // the same count and shapes.
    const std::vector<CPUTensor> inputs = RandomInputsFor(before, seed);
    std::vector<CPUTensor> want;
    std::vector<CPUTensor> got;
    ::testing::AssertionResult ran = OnSide(RunOnReference(before, inputs, want), "before");
    // after runs only if before ran.
    if (ran) ran = OnSide(RunOnReference(after, inputs, got), "after");
    if (!ran) return ran;
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " outputs after the rewrite, " << want.size() << " before";
    }
    for (size_t k = 0; k < want.size(); ++k) {
        // want comes from before, so the relative bound scales with the values before the rewrite;
        // the first differing output ends the check.
        const ::testing::AssertionResult same = TensorsMatch(got[k], want[k], tolerance);
        if (!same) return ::testing::AssertionFailure() << "output " << k << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunAroundRewrite(dnn::DnnModel& model, const std::vector<CPUTensor>& inputs,
                                            const std::function<bool(dnn::DnnModel&)>& rewrite,
                                            std::vector<CPUTensor>& before, std::vector<CPUTensor>& after) {
    using kv_test_rewrite::OnSide;
    // Cleared first, so a failure before the rewrite leaves after empty.
    after.clear();
    ::testing::AssertionResult result = OnSide(ComputeShapes(model), "before");
    if (result) result = OnSide(RunOnReference(model, inputs, before), "before");
    if (!result) return result;
    if (!rewrite(model)) return ::testing::AssertionFailure() << "the rewrite failed";
    // Links are checked before shapes are settled again, and the second run happens only if both
    // checks pass.
    result = OnSide(LinksAreFresh(model), "after");
    if (result) result = OnSide(ComputeShapes(model), "after");
    if (result) result = OnSide(RunOnReference(model, inputs, after), "after");
    return result;
}

} // namespace test
} // namespace kova
