#pragma once

// Runs the fixed sequence of ONNX-level rewrite passes over a graph.

#include <memory>
#include <vector>

#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPass.h"

namespace kova {
namespace onnxtokova {

struct OnnxSimplifyOptions {
    // Fake-quantised weights get 7-bit ranges.
    bool int7Range = false;
};

class OnnxSimplifyManager {
public:
    // Appends the passes in the order they run.
    explicit OnnxSimplifyManager(const OnnxSimplifyOptions& options);
    // The passes point at the manager's set of replaced nodes.
    OnnxSimplifyManager(const OnnxSimplifyManager&) = delete;
    OnnxSimplifyManager& operator=(const OnnxSimplifyManager&) = delete;

    template<typename T>
    bool AppendSimplifyPass() {
        mPasses.push_back(std::make_shared<T>());
        mPasses.back()->SetInt7Range(mOptions.int7Range);
        mPasses.back()->ShareReplacedNodes(&mReplaced);
        return true;
    }

    // Runs every pass once, in order, whatever their results; returns true.
    bool Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors);

    const std::vector<std::shared_ptr<OnnxSimplifyPass>>& Passes() const { return mPasses; }
    // The nodes the passes replaced, for the loader to drop.
    const OnnxReplacedNodes& ReplacedNodes() const { return mReplaced; }

private:
    OnnxSimplifyOptions mOptions;
    OnnxReplacedNodes mReplaced;
    std::vector<std::shared_ptr<OnnxSimplifyPass>> mPasses;
};

} // namespace onnxtokova
} // namespace kova
