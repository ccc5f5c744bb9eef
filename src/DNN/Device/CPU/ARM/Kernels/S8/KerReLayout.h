#pragma once

// ReLayout for the int8 sets: moves a tensor between the ARM activation
// layouts (NSC, NSCc4, NCS, NCScB, or none) and between data kinds in one
// pass: fp32/fp16 -> s8 quantises with the output's per-tensor quantisation,
// s8 -> fp32/fp16 dequantises with the input's, fp32 <-> fp16 converts, and
// same-kind fp32, fp16 and s8 pairs move the data unchanged. Every other
// data-kind pair (s32 -> s32, ...) is the reference kernel's: the choice is
// made once in Compile. The reference compile step refuses the int8 <-> float
// pairs, so it only runs for the pairs handed to the reference.
//
// Layout kinds map to ARM layouts by family (NCW/NCHW/NCS -> NCS, NWC/NHWC/
// NSC -> NSC, the channel-first blocked kinds -> NCScB, NWCc4/NHWCc4/NSCcB/
// NSCc4 -> NSCc4, NoLayout -> none); the packed texture kinds, NTHW4 and the
// 3-D kinds NCDHW/NDHWC fail Compile, and so does a pair of ARM layouts the
// primitive cannot move for the data kinds at hand (it would stop the process
// at run time). N, C and S come from the input's logical shape; with no
// layout on either side the tensor is one run of elements.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerReLayout : public CpuRefB::KerReLayout {
public:
    using Base = CpuRefB::KerReLayout;

    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    bool UsesReference() const { return mUseReference; }

protected:
    // The data kinds live in the base's mInDataKind and mOutDataKind.
    int mInArmLayout = 0;    // EArmCNNLayoutKind, 0: no layout
    int mOutArmLayout = 0;
    uarm::ArmPPQuantRange mInRange{8, false};
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPAsymmQuantParam mInParam{1.f, 0};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    bool mUseReference = false;
};

// The ARM layout of a tensor layout kind: true with 0 for NoLayout or one of
// the four ARM layouts; false for the kinds no ARM layout describes.
bool ArmLayoutOfTensorLayout(int layoutKind, int& armLayout);

KOVA_ARM_S8_REGISTERER(OperatorKindReLayout, KerReLayout)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
