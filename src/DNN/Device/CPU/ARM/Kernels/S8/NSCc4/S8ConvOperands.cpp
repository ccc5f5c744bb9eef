/*
 * Gathers what an int8 convolution's Compile needs before it creates its primitive.
 * ReadS8ConvSetup runs the steps in a fixed order: group check, filter transpose, bias read,
 * activation check, quantisation read and operand sizes. It fills an S8ConvQuant and an
 * S8ConvSetup that the caller then hands to the primitive. FinishS8ConvCompile follows once the
 * primitive exists: it releases the weights and builds the activation pass from the output
 * quantisation that was read earlier.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/S8ConvOperands.h"

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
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
    // All three operands must be quantised before any parameters are read.
    if (in.isQuantized == 0 || out.isQuantized == 0 || weight.isQuantized == 0) return false;
    if (!ArmBs8::ReadPerTensorQuant(in, quant.inRange, quant.inParam) ||
        !ArmBs8::ReadPerTensorQuant(out, quant.outRange, quant.outParam)) {
        return false;
    }
    const DnnQuantParams& wq = weight.quantParams;
    // The axis is reduced modulo the filter rank, so negative axes count from the end. For rank 4,
    // axis -4 maps to 0 and is accepted, while axis -3 maps to 1 and is refused.
    if (weightRank < 1 || ((wq.axis % weightRank) + weightRank) % weightRank != 0) return false;
    if (outputC < 1 || wq.numScaleAndZeroPoints != outputC) return false;
    const size_t n = static_cast<size_t>(outputC);
    // Scales are measured in bytes of float and zero points in bytes, one per output channel.
    if (wq.scales.Size() < n * sizeof(float) || wq.zeroPoints.Size() < n || wq.ScalesData() == nullptr ||
        wq.ZeroPointsData() == nullptr) {
        return false;
    }
    quant.weightRange = ArmBs8::ArmRangeOf(wq.range);
    quant.weightScales.assign(n, uarm::ArmPPSymmQuantParam{0.f});
    for (size_t j = 0; j < n; ++j) {
        // The weights must be symmetric. A nonzero zero point returns false with weightScales
        // already sized and only partly filled.
        if (wq.ZeroPointsData()[j] != 0) return false;
        quant.weightScales[j].Scale = wq.ScalesData()[j];
    }
    return true;
}

bool TransposeS8Filter(const DnnKernelBase& kernel, const std::vector<int>& storedShape, const std::vector<int>& axes,
                       CPUTensor& filter) {
    CPUTensor stored;
    // The weight is shared rather than loaded, and must be stored as int8. Its extents must match
    // storedShape exactly, or the transpose would read past the stored data.
    if (!kernel.ShareWeightTo(stored, 0) || stored.DataKind() != StorageDataKindInt8) return false;
    const int rank = static_cast<int>(storedShape.size());
    if (stored.Rank() != rank || static_cast<int>(axes.size()) != rank) return false;
    for (int i = 0; i < rank; ++i) {
        if (stored.Shape()[i] != storedShape[static_cast<size_t>(i)]) return false;
    }
    using Ref = TensorRef<int8_t, CPUTensor>;
    // The const cast makes the source a read-only view. axes gives, for each output axis, the
    // stored axis it comes from.
    return TransposeCastHelper<Ref, Ref>::Apply(Ref(filter), Ref(static_cast<const CPUTensor&>(stored)), axes.data(),
                                                KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
}

bool ReadS8ConvBias(const DnnKernelBase& kernel, int outputC, bool convert, CPUTensor& bias) {
    // Without convert, a bias stored as anything but fp32 is shared as-is and then refused by the
    // kind check.
    const bool read = convert ? kernel.LoadWeightTo(bias, 1, StorageDataKindFloat32) : kernel.ShareWeightTo(bias, 1);
    if (!read || bias.DataKind() != StorageDataKindFloat32) return false;
    // The bias must hold exactly one value per output channel.
    return bias.ElementCount() == outputC && bias.DataAs<const float>() != nullptr;
}

const int* S8ConvOperandDims(const DnnOperandsRef& operands, int operand, int rank, int channels) {
    const auto& shape = operands.RWOperand(operand).tensorParams.logicShape;
    // The returned pointer points into the operand's own logical shape and is not a copy.
    if (shape.Size() != rank || shape[rank - 1] != channels) return nullptr;
    for (int i = 0; i < rank; ++i) {
        if (shape[i] < 1) return nullptr;
    }
    return shape.Data();
}

bool S8ConvGroupsFit(int inputC, int outputC, int groups) {
    return groups >= 1 && inputC >= 1 && outputC >= 1 && inputC % groups == 0 && outputC % groups == 0;
}

bool ReadS8ConvSetup(const DnnKernelBase& kernel, const DnnOperandsRef& operands, const S8ConvSizes& sizes,
                     bool convertBias, const char* opName, S8ConvQuant& quant, S8ConvSetup& setup) {
    const DnnOperator& op = kernel.Operator();
    // Example: inputC 8, outputC 16, groups 2 and a 3x3 kernel store the filter as {16, 4, 3, 3},
    // and the axes {2, 3, 1, 0} re-lay it to [3, 3, 4, 16].
    if (!S8ConvGroupsFit(sizes.inputC, sizes.outputC, sizes.groups)) return false;
    // Stored [outputC, inputC / groups, kernel...]; the kernel axes first,
    // then axis 1, then axis 0.
    std::vector<int> stored{sizes.outputC, sizes.inputC / sizes.groups};
    std::vector<int> axes;
    for (size_t i = 0; i < sizes.kernelSizes.size(); ++i) {
        stored.push_back(sizes.kernelSizes[i]);
        axes.push_back(static_cast<int>(i) + 2);
    }
    axes.push_back(1);
    axes.push_back(0);
    // The filter is re-laid before the quantisation is read, so a failure in a later step leaves
    // setup.filter already filled.
    if (!TransposeS8Filter(kernel, stored, axes, setup.filter)) return false;
    if (sizes.hasBias && !ReadS8ConvBias(kernel, sizes.outputC, convertBias, setup.bias)) return false;
    if (!ArmBs8::AcceptsFusedActivation(sizes.activation, opName)) return false;
    const int rank = static_cast<int>(stored.size());
    // The filter rank doubles as the operand rank: a 2-D convolution reads a rank-4 weight axis
    // and requires [N, H, W, C] inputs and outputs.
    if (!ReadS8ConvQuant(operands, op, sizes.outputC, rank, quant)) return false;

    setup.in = S8ConvOperandDims(operands, op.inputs[0], rank, sizes.inputC);
    setup.out = S8ConvOperandDims(operands, op.outputs[0], rank, sizes.outputC);
    // Both operands must share their batch extent.
    return setup.in != nullptr && setup.out != nullptr && setup.in[0] == setup.out[0];
}

bool FinishS8ConvCompile(uarm::CreationContext& context, const DnnOperandsRef& operands, const DnnOperator& op,
                         const DnnOpActivationParams& activation, int channelAxis, const S8ConvQuant& quant,
                         uarm::ArmCNNActivation<signed char, 0>& pass) {
    // The weights are marked releasable first; creating the pass reads only the output
    // quantisation, not the weights.
    MarkWeightsReleasable(op);
    return ArmBs8::CreateActivationPass(context, activation, operands.RWOperand(op.outputs[0]).tensorParams.logicShape,
                                        channelAxis, quant.outRange, quant.outParam, pass);
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
