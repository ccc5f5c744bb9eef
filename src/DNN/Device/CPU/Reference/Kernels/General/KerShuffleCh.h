#pragma once

// ShuffleChannel: regroups the channels (g groups of C/g become C/g groups of
// g) in the channel-first, channel-last and channel-blocked families.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnShuffleCh.h"

namespace kova {
namespace dnn {

template<int Family>
class KerShuffleChOf : public DnnKernel<OperatorKindShuffleChannel, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnShuffleChannel<Family> mShuffle;
};

extern template class KerShuffleChOf<1>;
extern template class KerShuffleChOf<2>;
extern template class KerShuffleChOf<7>;

} // namespace dnn
} // namespace kova
