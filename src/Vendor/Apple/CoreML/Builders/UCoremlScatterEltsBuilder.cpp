/*
 * Makes a scatter-along-axis layer whose mode comes from the reduction kind: none replaces, sum
 * adds and product multiplies. SetParams checks the input flags, the input count and the kind
 * before touching the layer, so a refusal leaves the layer as it was.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlScatterEltsBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::ScatterAlongAxisLayerParams* CreateScatterEltsLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_scatteralongaxis();
}

bool CoremlScatterEltsBuilder::SetParams(const CoremlScatterEltsParams& params) {
    // Both record flags must equal the builder's own; they are compared here, not applied to the
    // layer.
    if (params.indicesIsInput != mIndicesIsInput || params.updatesIsInput != mUpdatesIsInput) return false;
    if (CoremlLayerInputCount(mpLayer) != 3) return false;
    cml::ScatterMode mode;
    switch (params.reduction) {
    case dnn::ReduceKindNone: mode = cml::SCATTER_UPDATE; break;
    case dnn::ReduceKindSum: mode = cml::SCATTER_ADD; break;
    case dnn::ReduceKindProd: mode = cml::SCATTER_MUL; break;
    default: return false;
    }
    cml::ScatterAlongAxisLayerParams* scatter = CreateScatterEltsLayer(mpLayer);
    scatter->set_axis(params.axis);
    scatter->set_mode(mode);
    return true;
}

} // namespace ucml
} // namespace kova
