/*
 * Builds a constant layer in two calls. SetParams validates the shape, stores it in the layer and
 * caches the element count, and AddWeight then writes exactly that many values, leaving any extras
 * unread.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlConstBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::LoadConstantNDLayerParams* CreateConstLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_loadconstantnd();
}

bool CoremlConstBuilder::SetParams(int rank, const int* sizes) {
    if (mpLayer == nullptr || rank < 0 || (rank > 0 && sizes == nullptr)) return false;
    int64_t count = 1;
    // The running product is checked after every factor. For example, sizes 65536 x 65536 stop as
    // soon as the product passes MaxWeightCount, before later factors are multiplied in.
    for (int i = 0; i < rank; ++i) {
        if (sizes[i] < 1) return false;
        count *= sizes[i];
        if (count > MaxWeightCount) return false;
    }
    mpParams = CreateConstLayer(mpLayer);
    mpParams->clear_shape();
    if (rank == 0) {
        mpParams->add_shape(1);
    } else {
        for (int i = 0; i < rank; ++i) mpParams->add_shape(static_cast<uint64_t>(sizes[i]));
    }
    mElementCount = count;
    return true;
}

bool CoremlConstBuilder::AddWeight(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || data == nullptr || count < mElementCount) return false;
    return SetWeight(mpParams->mutable_data(), dataKind, data, mElementCount);
}

} // namespace ucml
} // namespace kova
