#pragma once

// Tile: repeats the input along its axes into the output (the repeats input
// serves shape inference only).

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnTile.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

class KerTile : public DnnKernel<OperatorKindTile, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnTile mTile;
};

KOVA_CPUREF_GE_REGISTERER(OperatorKindTile, KerTile)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
