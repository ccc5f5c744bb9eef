/*
 * Fills a splitND layer along one axis. With no split points, the input is cut into as many equal
 * parts as the layer has outputs; with points, the points become explicit part sizes.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlSplitBuilder.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace ucml {

bool CoremlSplitBuilder::SetParams(const CoremlSplitParams& params) {
    if (mpLayer == nullptr) return false;
    if (mpLayer->input_size() != 1) {
        KV_LOGE << "[CoreML] Split with > 1 inputs is NOT supported by CoreML";
        return false;
    }
    const int outputs = mpLayer->output_size();
    if (outputs < 2 || mpLayer->outputtensor_size() != outputs || params.extent < 1) return false;
    CoreML::Specification::SplitNDLayerParams* split = mpLayer->mutable_splitnd();
    split->set_axis(params.axis);
    const std::vector<int>& points = params.splitPoints;
    if (points.empty()) {
        split->set_numsplits(static_cast<uint64_t>(outputs));
        return true;
    }
    if (static_cast<int>(points.size()) != outputs - 1) {
        KV_LOGE << "[CoreML] Illegal number of splitPoints";
        return false;
    }
    // The points must rise strictly, starting above 0, so that no part is empty. A first point of
    // 0 or a repeated point is refused.
    int previous = 0;
    for (const int point : points) {
        if (point <= previous) return false;
        previous = point;
    }
    if (points.back() >= params.extent) {
        KV_LOGE << "[CoreML] Split op illegal splitPoint";
        return false;
    }
    // The sizes are the gaps between points, plus the tail up to the extent. For example, extent
    // 10 with points {3, 7} gives sizes 3, 4 and 3.
    previous = 0;
    for (const int point : points) {
        split->add_splitsizes(static_cast<uint64_t>(point - previous));
        previous = point;
    }
    split->add_splitsizes(static_cast<uint64_t>(params.extent - previous));
    return true;
}

} // namespace ucml
} // namespace kova
