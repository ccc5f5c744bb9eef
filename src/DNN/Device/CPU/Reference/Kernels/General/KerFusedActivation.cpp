/*
 * Holds one fp32 and one fp16 activation, and mDataKind records which one Create built, so Apply
 * only dispatches on that kind.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerFusedActivation.h"

namespace kova {
namespace dnn {

bool KerFusedActivation::Create(const DnnOpActivationParams& params, const DnnOperandsRef& operands,
                                const std::vector<int>& weights, uint64_t slopePosition, int dataKind) {
    // Reset first so that a failed or activation-free Create leaves Apply a no-op that returns
    // true.
    mDataKind = 0;
    if (params.activationKind == ActivationKindNone) return true;
    bool created = false;
    if (dataKind == StorageDataKindFloat32) {
        created = mActivation32.Create(params, operands, weights, slopePosition);
    } else if (dataKind == StorageDataKindFloat16) {
        created = mActivation16.Create(params, operands, weights, slopePosition);
    }
    // A data kind other than fp32 or fp16 leaves created false, so an activation there fails
    // Create.
    if (created) mDataKind = dataKind;
    return created;
}

bool KerFusedActivation::Apply(CPUTensor& out, ETensorLayoutKind layout) const {
    if (mDataKind == StorageDataKindFloat32) return mActivation32.Execute(out, out, layout);
    if (mDataKind == StorageDataKindFloat16) return mActivation16.Execute(out, out, layout);
    return true;
}

} // namespace dnn
} // namespace kova
