#pragma once

// Pad: writes input 0 into the larger output and fills the border by the
// boundary mode. Pads and the fill constant come from the operator's record
// or, as its flags say, from run-time inputs (read again on every run): the
// pads as one s64 or s32 tensor of 2·rank values (begin pads, then end pads),
// the constant as a one-element tensor of the input's data kind. One body for
// the any-layout and channel-blocked families.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnPad.h"

namespace kova {
namespace dnn {

template<int Family>
class KerPadOf : public DnnKernel<OperatorKindPad, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnPad<Family> mPad;
};

extern template class KerPadOf<0>;
extern template class KerPadOf<7>;
extern template class KerPadOf<8>;

// The fill constant given as a tensor: exactly one element of `dataKind`;
// u8 and u32 zero-extended, s8, s32 and s64 sign-extended into `intFill`,
// fp16 and fp32 into `floatFill`. False for other kinds and shapes.
bool ReadPadConstant(const CPUTensor& constant, EStorageDataKind dataKind, float& floatFill, int64_t& intFill);

namespace CpuRefB {
class KerPad : public KerPadOf<0> {};
KOVA_CPUREF_GE_REGISTERER(OperatorKindPad, KerPad)
} // namespace CpuRefB

} // namespace dnn
} // namespace kova
