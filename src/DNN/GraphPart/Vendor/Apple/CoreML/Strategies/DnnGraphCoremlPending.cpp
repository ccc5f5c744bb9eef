// The kinds of the CoreML rule table whose conversion is not written yet:
// refused as members and seeds, and not converted, so a model holding them
// keeps them on the CPU. Each kind's pair moves to its own file under
// Strategies/ (and leaves this one) when its conversion is written.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"

namespace kova {
namespace dnn {

#define KOVA_COREML_PENDING_KIND(Kind)                                                                                 \
    bool DnnGraphPartitionStrategyCoreml::CanSelectOp##Kind(const DnnGraphRef&, const DnnOperator&) {                  \
        return false;                                                                                                  \
    }                                                                                                                  \
    bool DnnGraphPartitionCallbackCoreml::ConvertOp##Kind(const DnnGraphRef&, const DnnOperator&,                      \
                                                          ucml::CoremlModelBuilder&) {                                 \
        return false;                                                                                                  \
    }

KOVA_COREML_PENDING_KIND(Concat)
KOVA_COREML_PENDING_KIND(Expand)
KOVA_COREML_PENDING_KIND(Flatten)
KOVA_COREML_PENDING_KIND(Gather)
KOVA_COREML_PENDING_KIND(Pad)
KOVA_COREML_PENDING_KIND(Permute)
KOVA_COREML_PENDING_KIND(Reduce)
KOVA_COREML_PENDING_KIND(Reshape)
KOVA_COREML_PENDING_KIND(Resize2D)
KOVA_COREML_PENDING_KIND(Split)
KOVA_COREML_PENDING_KIND(Slice)
KOVA_COREML_PENDING_KIND(Squeeze)
KOVA_COREML_PENDING_KIND(Tile)
KOVA_COREML_PENDING_KIND(Unsqueeze)
KOVA_COREML_PENDING_KIND(DepthToSpace)
KOVA_COREML_PENDING_KIND(SpaceToDepth)
KOVA_COREML_PENDING_KIND(GatherElements)
KOVA_COREML_PENDING_KIND(ScatterElements)

#undef KOVA_COREML_PENDING_KIND

} // namespace dnn
} // namespace kova
