/*
 * Reads per-tensor int8 quantisation from graph operands, converts graph ranges to the primitives'
 * form, and decides whether a kernel's output needs a separate activation pass.
 * CreateActivationPass uses NeedsActivationPass and S8ActivationRows at compile time, and
 * RunActivationPass repeats the row split at run time. Only an ArmCNNActivation object that was
 * actually created carries state from the one to the other. The PReLU and kind helpers check
 * weights and kinds before the activation primitive is created.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"

#include <cstdint>
#include <limits>

#include "DNN/Device/CPU/ARM/Kernels/FP/KerActivation.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

bool IsQuantizedPerTensor(const DnnTensorParams& params) {
    return params.isQuantized != 0 && params.quantParams.numScaleAndZeroPoints == 1;
}

uarm::ArmPPQuantRange ArmRangeOf(const DnnQuantRange& range) {
    uarm::ArmPPQuantRange out;
    out.BitDepth = range.bitDepth;
    // A graph range whose full-range flag is 0 drops its lowest code.
    out.NarrowRange = range.fullRange == 0;
    return out;
}

bool ReadPerTensorQuant(const DnnTensorParams& params, uarm::ArmPPQuantRange& range,
                        uarm::ArmPPAsymmQuantParam& param) {
    if (!IsQuantizedPerTensor(params)) return false;
    const DnnQuantParams& q = params.quantParams;
    // All checks come before the writes, so a refusal leaves range and param untouched.
    if (q.scales.Size() < sizeof(float) || q.zeroPoints.Size() < sizeof(int8_t)) return false;
    if (q.ScalesData() == nullptr || q.ZeroPointsData() == nullptr) return false;
    range = ArmRangeOf(q.range);
    param.Scale = q.ScalesData()[0];
    param.ZeroPoint = q.ZeroPointsData()[0];
    return true;
}

int ArmRangeQMin(const uarm::ArmPPQuantRange& range) {
    if (range.BitDepth < 1 || range.BitDepth > 8) return 0;
    // An 8-bit narrow range gives -127 and an 8-bit full range gives -128. A bit depth outside
    // 1..8 gives 0.
    return -(1 << (range.BitDepth - 1)) + (range.NarrowRange ? 1 : 0);
}

int ArmRangeQMax(const uarm::ArmPPQuantRange& range) {
    if (range.BitDepth < 1 || range.BitDepth > 8) return 0;
    return (1 << (range.BitDepth - 1)) - 1;
}

bool S8ActivationRows(const int* extents, int rank, int rowAxis, int& rows, int& inner) {
    // A negative row axis is refused here before the split is tried.
    if (rowAxis < 0) return false;
    ArmB::ActivationRows split;
    if (!ArmB::SplitActivationRows(extents, rank, rowAxis, split)) return false;
    rows = split.rows;
    inner = split.inner;
    return true;
}

bool AcceptsFusedActivation(const DnnOpActivationParams& activation, const char* opName) {
    switch (activation.activationKind) {
    case ActivationKindNone:
    case ActivationKindReLU: return true;
    case ActivationKindClip:
        // Written as !(constA > 0), so a NaN lower bound is accepted. Clip(-1, 6) passes, while
        // Clip(0.5, 6) is refused.
        if (!(activation.constA > 0.f) && activation.constB >= 0.f) return true;
        break;
    default: break;
    }
    KV_LOGE << "Quantized " << opName
            << " DOES NOT support any fused activation except ReLU and clip which has a range including the zero point";
    return false;
}

bool NeedsActivationPass(const DnnOpActivationParams& activation, const uarm::ArmPPQuantRange& range,
                         const uarm::ArmPPAsymmQuantParam& param) {
    float lo = 0.f;
    float hi = 0.f;
    switch (activation.activationKind) {
    case ActivationKindReLU:
        lo = 0.f;
        hi = std::numeric_limits<float>::max();
        break;
    case ActivationKindClip:
        lo = activation.constA;
        // The upper bound gets the same 1e-4 slack that the lower comparison gives.
        hi = activation.constB + 1e-4f;
        break;
    default: return false; // None
    }
    const float s = param.Scale;
    const int z = param.ZeroPoint;
    const float lowest = s * static_cast<float>(ArmRangeQMin(range) - z);
    const float highest = s * static_cast<float>(ArmRangeQMax(range) - z);
    // Example: scale 0.05, zero point -128 and a full 8-bit range give lowest 0 and highest 12.75.
    // ReLU then needs no pass, but Clip(0, 6) does, because 6.0001 < 12.75.
    return !(lowest + 1e-4f >= lo && hi >= highest);
}

bool CreateActivationPass(uarm::CreationContext& context, const DnnOpActivationParams& activation,
                          const DnnSizeLimitedArray<int, 8>& outputShape, int channelAxis,
                          const uarm::ArmPPQuantRange& range, const uarm::ArmPPAsymmQuantParam& param,
                          uarm::ArmCNNActivation<signed char, 0>& pass) {
    // Destroying first means a recompile that no longer needs a pass leaves no stale one, which
    // RunActivationPass detects through IsCreated.
    pass.Destroy();
    if (!NeedsActivationPass(activation, range, param)) return true;
    int rows = 0, inner = 0;
    if (!S8ActivationRows(outputShape.Data(), outputShape.Size(), channelAxis, rows, inner)) return false;
    // The output range and pair are given for both sides, so the pass clamps codes in place
    // without changing their quantisation.
    return pass.Create(context, rows, inner, range, param, range, param, activation.activationKind, activation.constA,
                       activation.constB, 0, nullptr, 1);
}

bool RunActivationPass(uarm::ExecutionContext& context, const uarm::ArmCNNActivation<signed char, 0>& pass,
                       CPUTensor& output, int channelAxis) {
    if (!pass.IsCreated()) return true;
    int rows = 0, inner = 0;
    // The rows come from the run tensor's stored shape, not the logical one, and the input and
    // output are the same buffer with stride inner.
    if (!S8ActivationRows(output.Shape().Data(), output.Rank(), channelAxis, rows, inner)) return false;
    return pass.Execute(context, rows, inner, inner, output.DataAs<const signed char>(), output.DataAs<signed char>());
}

bool S8ActivationKindRuns(int activationKind) {
    // This depends on the activation kinds from Abs to GELU being contiguous in the enum.
    return activationKind >= ActivationKindAbs && activationKind <= ActivationKindGELU;
}

bool S8PReLUSlopes(const DnnKernelBase& kernel, int inner, CPUTensor& slopes, int& count, const float*& data) {
    if (!kernel.ShareWeightTo(slopes, 0)) return false;
    if (slopes.DataKind() != StorageDataKindFloat32) return false;
    const int64_t n = slopes.ElementCount();
    // A single slope is broadcast; otherwise there must be one slope per inner element.
    if (n != 1 && n != inner) return false;
    count = static_cast<int>(n);
    data = slopes.DataAs<const float>();
    return data != nullptr;
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
