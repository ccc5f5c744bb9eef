#pragma once

// A fused activation for the kernels that serve every data kind but may
// carry an activation folded into their operator (Crop): it runs in place on
// fp32 or fp16 output, and an activation on any other data kind is refused
// when the kernel compiles rather than silently dropped.

#include <cstdint>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

class KerFusedActivation {
public:
    // Kind 0 means none. Otherwise `dataKind` (the operator's data kind) must
    // be fp32 or fp16 and the activation must accept its parameters; the
    // PReLU slope is weight `slopePosition` of `weights`.
    bool Create(const DnnOpActivationParams& params, const DnnOperandsRef& operands, const std::vector<int>& weights,
                uint64_t slopePosition, int dataKind);

    bool HasActivation() const { return mDataKind != 0; }

    // Applies the activation in place; true without one.
    bool Apply(CPUTensor& out, ETensorLayoutKind layout) const;

private:
    int mDataKind = 0; // StorageDataKindFloat32 or Float16 once created with an activation
    uref::RefCnnActivation<float> mActivation32;
    uref::RefCnnActivation<KvFloat::Float16> mActivation16;
};

} // namespace dnn
} // namespace kova
