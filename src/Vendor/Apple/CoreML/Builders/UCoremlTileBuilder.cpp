/*
 * Builds a tile layer in two steps. SetParams makes the layer a tile layer and keeps its
 * parameters. AddWeight then writes the repetitions, and only for the one-input form; with two
 * inputs the layer gets its repetitions from the second input.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlTileBuilder.h"

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

cml::TileLayerParams* CreateTileLayer(cml::NeuralNetworkLayer* layer) {
    return layer == nullptr ? nullptr : layer->mutable_tile();
}

bool CoremlTileBuilder::SetParams() {
    const int inputs = CoremlLayerInputCount(mpLayer);
    if (inputs != 1 && inputs != 2) return false;
    mpParams = CreateTileLayer(mpLayer);
    return true;
}

bool CoremlTileBuilder::AddWeight(int dataKind, const void* data, int64_t count) {
    if (mpParams == nullptr || CoremlLayerInputCount(mpLayer) != 1 || data == nullptr) return false;
    const int64_t rank = CoremlFirstInputRank(mpLayer);
    // Only the first rank values are read. For example, rank 3 with count 4 uses reps[0] to
    // reps[2] and ignores the fourth value.
    if (count < rank) return false;
    if (dataKind != StorageDataKindInt64) {
        KV_LOGE << "[CoreML] Illegal data kind for TileLayer's weight";
        return false;
    }
    const int64_t* reps = static_cast<const int64_t*>(data);
    for (int64_t i = 0; i < rank; ++i) {
        if (reps[i] <= 0) return false;
        mpParams->add_reps(static_cast<uint64_t>(reps[i]));
    }
    return true;
}

} // namespace ucml
} // namespace kova
