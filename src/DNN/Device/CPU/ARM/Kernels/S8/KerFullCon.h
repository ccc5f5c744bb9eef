#pragma once

// Fully connected layer on int8 tensors: the int8 GEMM over rows of
// numInputs values (the input split at `axis`), int8 weights K x N with one
// scale per output and zero points 0, an optional fp32 bias, and input and
// output quantised per tensor. The GEMM applies no activation: a fused ReLU
// or a Clip whose range holds 0 runs as an int8 activation pass over the
// output (rows of the axes from 2 on) unless the output's codes already lie
// inside the activation's range; any other fused kind is refused at Compile.
// A single-row product reads the weights from the model's operand, so the
// kernel keeps its share only then.

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

class KerFullCon : public DnnKernel<OperatorKindFullyConnected, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

    // Copies numInputs, numOutputs, axis and the bias flag.
    void LoadParams(const DnnOpFullyConnectedParams& params);
    // Shares weight 0 (and weight 1 with a bias); false when a share fails.
    bool LoadWeightAndBias();

    bool HoldsWeight() const { return mWeight.IsCreated(); }
    bool HoldsBias() const { return mBias.IsCreated(); }
    bool HasActivationPass() const { return mActivation.IsCreated(); }
    const uarm::ArmBLASGEMM<signed char, signed char>& Gemm() const { return mGemm; }

protected:
    uarm::ArmBLASGEMM<signed char, signed char> mGemm;
    uarm::ArmCNNActivation<signed char, 0> mActivation;
    int numInputs = 0;  // K
    int numOutputs = 0; // N
    int axis = 1;
    int mRowAxis = 2;
    bool mHasBias = false;
    CPUTensor mWeight;
    CPUTensor mBias;
    uarm::ArmPPQuantRange mInRange{8, false};
    uarm::ArmPPQuantRange mOutRange{8, false};
    uarm::ArmPPQuantRange mWeightRange{8, false};
    uarm::ArmPPAsymmQuantParam mInParam{1.f, 0};
    uarm::ArmPPAsymmQuantParam mOutParam{1.f, 0};
    std::vector<uarm::ArmPPSymmQuantParam> mWeightScales;
};

KOVA_ARM_S8_REGISTERER(OperatorKindFullyConnected, KerFullCon)

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
