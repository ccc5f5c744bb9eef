/*
 * Picks CoreML's reshape message from two facts: whether the target shape is static or comes from
 * a second input, and how the static shape's length compares with the input's rank. The input
 * count each form needs is checked first.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlReshapeBuilder.h"

#include <algorithm>

#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

bool CoremlReshapeBuilder::SetParams(const CoremlReshapeParams& params) {
    const int inputs = CoremlLayerInputCount(mpLayer);
    if (inputs < 0) return false;
    if (!params.isStatic) {
        if (inputs != 2) {
            KV_LOGE << "[CoreML] Reshape dynamic requires two inputs";
            return false;
        }
        mpLayer->mutable_reshapedynamic();
        return true;
    }
    if (inputs != 1) return false;
    if (params.shape.empty() || std::count(params.shape.begin(), params.shape.end(), -1) > 1) {
        KV_LOGE << "[CoreML] Empty shape or more than one -1 is illegal";
        return false;
    }
    // For example, an input of rank 4 with shape {1, -1, 8, 8} gives a rank-preserving reshape,
    // while the same input with shape {-1, 64} gives a static reshape of rank 2.
    if (params.shape.size() == mpLayer->inputtensor(0).rank()) {
        CoreML::Specification::RankPreservingReshapeLayerParams* reshape = mpLayer->mutable_rankpreservingreshape();
        for (const int size : params.shape) reshape->add_targetshape(size);
    } else {
        CoreML::Specification::ReshapeStaticLayerParams* reshape = mpLayer->mutable_reshapestatic();
        for (const int size : params.shape) reshape->add_targetshape(size);
    }
    return true;
}

} // namespace ucml
} // namespace kova
