/*
 * Makes a layer CoreML's gather-along-axis layer with the given axis, and connects constant
 * indices as its second input through CoremlAddConstantInput. The one-input case is accepted, so
 * the indices can follow SetParams.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlGatherEltsBuilder.h"

#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::GatherAlongAxisLayerParams* CreateGatherEltsLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_gatheralongaxis();
}

bool CoremlGatherEltsBuilder::SetParams(int axis) {
    const int inputs = CoremlLayerInputCount(mpLayer);
    // A null layer or unequal name and tensor lists give -1 and are refused, so the layer passed
    // to CreateGatherEltsLayer is never null.
    if (inputs != 1 && inputs != 2) return false;
    CreateGatherEltsLayer(mpLayer)->set_axis(axis);
    return true;
}

bool CoremlGatherEltsBuilder::AddWeight(const std::string& name, int rank, const int* sizes) {
    return CoremlAddConstantInput(*this, name, rank, sizes);
}

} // namespace ucml
} // namespace kova
