/*
 * Places one input slot, one output slot and the CoreML operator itself on NCS layout, CPU device
 * and any data kind.
 */
#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"

namespace kova {
namespace dnn {

void OpCoreml::GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) {
    const DnnPhyscLayout placement(TensorLayoutKindNCS, DeviceKindCPU, StorageDataKindAny);
    layouts.inLayouts.assign(1, placement);
    layouts.outLayouts.assign(1, placement);
    layout = placement;
}

} // namespace dnn
} // namespace kova
