#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyMgr.h"

#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

OnnxSimplifyManager::OnnxSimplifyManager(const OnnxSimplifyOptions& options) : mOptions(options) {
    // The order matters: FuseHSigmoid makes the HSigmoid nodes that FuseHSwish
    // completes, FuseATen the ATen nodes that DuplicateFakeQ copies.
    AppendSimplifyPass<FuseATen>();
    AppendSimplifyPass<FuseConvTrans>();
    AppendSimplifyPass<FuseClip>();
    AppendSimplifyPass<FuseGELU>();
    AppendSimplifyPass<FuseGroupNorm>();
    AppendSimplifyPass<FuseHSigmoid>();
    AppendSimplifyPass<OnnxFuseSqueeze>();
    AppendSimplifyPass<FuseHSwish>();
    AppendSimplifyPass<FuseLayerNorm>();
    AppendSimplifyPass<FusePadToConv>();
    AppendSimplifyPass<FuseRelu6>();
    AppendSimplifyPass<DuplicateFakeQ>();
    AppendSimplifyPass<RemoveEmpty>();
    AppendSimplifyPass<Rename>();
}

bool OnnxSimplifyManager::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    for (const auto& pass : mPasses) pass->Simplify(graph, tensors);
    return true;
}

} // namespace onnxtokova
} // namespace kova
