#pragma once

// The channel-last DepthToSpace: moves blocks of channels into the spatial
// axes (DCR or CRD order).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnDepthToSpace.h"

namespace kova {
namespace dnn {
namespace CpuRefNSC {

class KerDepthToSpace : public DnnKernel<OperatorKindDepthToSpace, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnDepthToSpace<2> mDepthToSpace;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindDepthToSpace, KerDepthToSpace)

} // namespace CpuRefNSC
} // namespace dnn
} // namespace kova
