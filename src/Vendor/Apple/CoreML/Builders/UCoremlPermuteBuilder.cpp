/*
 * Makes a layer CoreML's transpose layer from an axis order that is checked against the rank of
 * the single input tensor.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlPermuteBuilder.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace ucml {

bool CoremlPermuteBuilder::SetParams(const std::vector<int>& order) {
    if (mpLayer == nullptr || mpLayer->inputtensor_size() != 1) return false;
    const uint32_t rank = mpLayer->inputtensor(0).rank();
    CoreML::Specification::TransposeLayerParams* transpose = mpLayer->mutable_transpose();
    if (order.empty()) {
        // Counts down from rank - 1, so rank 3 writes 2, 1, 0.
        for (uint32_t axis = rank; axis-- > 0;) transpose->add_axes(axis);
        return true;
    }
    for (const int axis : order) {
        // A negative value casts to a huge unsigned number, so it fails the same check as a value
        // at or beyond the rank.
        if (static_cast<uint32_t>(axis) >= rank) {
            KV_LOGE << "[CoreML] Permute op order MUST in [0, input dim)";
            return false;
        }
        transpose->add_axes(static_cast<uint64_t>(axis));
    }
    return true;
}

} // namespace ucml
} // namespace kova
