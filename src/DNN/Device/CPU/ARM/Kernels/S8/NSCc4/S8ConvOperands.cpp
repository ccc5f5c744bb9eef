#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/S8ConvOperands.h"

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "Foundation/KvDevice.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

bool ReadS8ConvQuant(const DnnOperandsRef& operands, const DnnOperator& op, int outputC, int weightRank,
                     S8ConvQuant& quant) {
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    const DnnTensorParams& weight = operands.ROOperand(op.weights[0]).tensorParams;
    if (in.isQuantized == 0 || out.isQuantized == 0 || weight.isQuantized == 0) return false;
    if (!ArmBs8::ReadPerTensorQuant(in, quant.inRange, quant.inParam) ||
        !ArmBs8::ReadPerTensorQuant(out, quant.outRange, quant.outParam)) {
        return false;
    }
    const DnnQuantParams& wq = weight.quantParams;
    if (weightRank < 1 || ((wq.axis % weightRank) + weightRank) % weightRank != 0) return false;
    if (outputC < 1 || wq.numScaleAndZeroPoints != outputC) return false;
    const size_t n = static_cast<size_t>(outputC);
    if (wq.scales.Size() < n * sizeof(float) || wq.zeroPoints.Size() < n || wq.ScalesData() == nullptr ||
        wq.ZeroPointsData() == nullptr) {
        return false;
    }
    quant.weightRange = ArmBs8::ArmRangeOf(wq.range);
    quant.weightScales.assign(n, uarm::ArmPPSymmQuantParam{0.f});
    for (size_t j = 0; j < n; ++j) {
        if (wq.ZeroPointsData()[j] != 0) return false;
        quant.weightScales[j].Scale = wq.ScalesData()[j];
    }
    return true;
}

bool TransposeS8Filter(const DnnKernelBase& kernel, const std::vector<int>& storedShape, const std::vector<int>& axes,
                       CPUTensor& filter) {
    CPUTensor stored;
    if (!kernel.ShareWeightTo(stored, 0) || stored.DataKind() != StorageDataKindInt8) return false;
    const int rank = static_cast<int>(storedShape.size());
    if (stored.Rank() != rank || static_cast<int>(axes.size()) != rank) return false;
    for (int i = 0; i < rank; ++i) {
        if (stored.Shape()[i] != storedShape[static_cast<size_t>(i)]) return false;
    }
    using Ref = TensorRef<int8_t, CPUTensor>;
    return TransposeCastHelper<Ref, Ref>::Apply(Ref(filter), Ref(static_cast<const CPUTensor&>(stored)), axes.data(),
                                                KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
}

bool ReadS8ConvBias(const DnnKernelBase& kernel, int outputC, bool convert, CPUTensor& bias) {
    const bool read = convert ? kernel.LoadWeightTo(bias, 1, StorageDataKindFloat32) : kernel.ShareWeightTo(bias, 1);
    if (!read || bias.DataKind() != StorageDataKindFloat32) return false;
    return bias.ElementCount() == outputC && bias.DataAs<const float>() != nullptr;
}

const int* S8ConvOperandDims(const DnnOperandsRef& operands, int operand, int rank, int channels) {
    const auto& shape = operands.RWOperand(operand).tensorParams.logicShape;
    if (shape.Size() != rank || shape[rank - 1] != channels) return nullptr;
    for (int i = 0; i < rank; ++i) {
        if (shape[i] < 1) return nullptr;
    }
    return shape.Data();
}

bool S8ConvGroupsFit(int inputC, int outputC, int groups) {
    return groups >= 1 && inputC >= 1 && outputC >= 1 && inputC % groups == 0 && outputC % groups == 0;
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
