/*
 * Chooses a static or a dynamic broadcast by the layer's input count. Only the static form keeps a
 * params pointer, and AddWeight fills it with the target shape read from an s64 or s32 weight.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlExpandBuilder.h"

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::BroadcastToStaticLayerParams* CreateExpandLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_broadcasttostatic();
}

bool CoremlExpandBuilder::SetParams() {
    switch (CoremlLayerInputCount(mpLayer)) {
    case 1: mpParams = CreateExpandLayer(mpLayer); return true;
    case 2: mpLayer->mutable_broadcasttodynamic(); return true;
    default: return false;
    }
}

bool CoremlExpandBuilder::AddWeight(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || CoremlLayerInputCount(mpLayer) != 1 || data == nullptr || count <= 0) return false;
    if (dataKind != StorageDataKindInt64 && dataKind != StorageDataKindInt32) {
        KV_LOGE << "[CoreML] Illegal data kind for ExpandLayer's weight";
        return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        // Each value is widened to 64 bits whatever its kind; for s32 {1, 3, 4} the shape becomes
        // [1, 3, 4].
        const int64_t size = dataKind == StorageDataKindInt64 ? static_cast<const int64_t*>(data)[i]
                                                              : static_cast<const int32_t*>(data)[i];
        // A size below 1 stops with false, but the sizes already appended stay in the layer.
        if (size <= 0) return false;
        mpParams->add_targetshape(static_cast<uint64_t>(size));
    }
    return true;
}

} // namespace ucml
} // namespace kova
