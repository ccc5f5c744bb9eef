/*
 * Makes a layer CoreML's gather layer with the given axis, and connects constant indices as its
 * second input through CoremlAddConstantInput. SetParams accepts a layer with one input as well as
 * two, so the indices may be added after it.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlGatherBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::GatherLayerParams* CreateGatherLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_gather();
}

bool CoremlGatherBuilder::SetParams(int axis) {
    const int inputs = CoremlLayerInputCount(mpLayer);
    // The -1 that CoremlLayerInputCount returns for a missing layer or mismatched lists fails here
    // too, so CreateGatherLayer never gets a null layer.
    if (inputs != 1 && inputs != 2) return false;
    CreateGatherLayer(mpLayer)->set_axis(axis);
    return true;
}

bool CoremlGatherBuilder::AddWeight(const std::string& name, int rank, const int* sizes) {
    return CoremlAddConstantInput(*this, name, rank, sizes);
}

} // namespace ucml
} // namespace kova
