/*
 * Checks operator parameter records and filter records field by field, logs one message for the
 * first broken rule and returns false. Each Validate specialisation either calls a shared helper
 * from the anonymous namespace (axis, channel counts, pooling kind, recurrent fields, eps, list
 * sizes) or tests its own fields in a fixed order. Because each check returns at its first
 * failure, a record that is bad in several ways logs only the earliest check in that order. Kind,
 * count and direction fields are compared as unsigned values, so negative values fail the same
 * range test as values that are too large.
 */
#include "DNN/DnnOpParamsValidators.h"

#include <cmath>

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// Logs the message and returns false. This lets a check be written as `condition || Fail(...)`:
// the message is logged only when the condition is false, and the whole expression then yields
// false.
bool Fail(const char* message) {
    KV_LOGE << message;
    return false;
}

// Kinds and counts are compared unsigned, so a negative value fails like a
// too large one.
bool Below(int value, int limit) {
    // On a 32-bit unsigned, Below(-1, 5) compares 4294967295 with 5 and fails, while Below(4, 5)
    // passes. The limit is converted as well, so it must be a non-negative count.
    return static_cast<unsigned>(value) < static_cast<unsigned>(limit);
}

bool IsAxisValid(int axis) {
    // Accepts the signed form of an axis before any rank is known: -MaxTensorDim is the lowest
    // value that counts from the end, and MaxTensorDim - 1 is the highest position.
    return axis >= -MaxTensorDim && axis < MaxTensorDim;
}

bool CheckAxis(int axis) {
    // Every kind with a single axis field uses this check and logs the same message.
    return IsAxisValid(axis) || Fail("Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)");
}

bool IsFloatKind(int dataKind) {
    // "fp*" (1), fp16 (10), fp32 (11), fp64 (12)
    return dataKind == 1 || dataKind == 10 || dataKind == 11 || dataKind == 12;
}

bool IsScatterReduction(int kind) {
    // ScatterND and ScatterElements accept only these three reduce kinds. Any other reduce kind
    // fails, even one inside the enumeration's range.
    return kind == ReduceKindNone || kind == ReduceKindProd || kind == ReduceKindSum;
}

template<typename Axes>
bool CountAtMost8(const Axes& axes) {
    // Accepts sizes 0 through MaxTensorDim inclusive, which is why 1 is added to the exclusive
    // bound. An empty list passes.
    return Below(axes.Size(), MaxTensorDim + 1);
}

template<typename Axes>
bool CountIn1To8(const Axes& axes) {
    // Unlike CountAtMost8, an empty list fails here, because a size of 0 is below 1.
    return axes.Size() >= 1 && axes.Size() <= MaxTensorDim;
}

// Checks one property at a time over all axes and then the optional depth: every kernel size
// first, then every padding, then strides, then dilations. With a bad stride on axis 0 and a bad
// kernel size on axis 1, the kernel-size message is the one logged. depth may be null, as it is
// for 1D and 2D filters; axes must hold count valid pointers.
bool CheckFilterAxes(const DnnOpFilter1DParams* const* axes, int count, const DnnOpFilterDepthParams* depth) {
    for (int i = 0; i < count; ++i) {
        if (axes[i]->kernelSize < 1) return Fail("Illegal parameter: Kernel size should >= 1");
    }
    if (depth && depth->kernelSize < 1) return Fail("Illegal parameter: Kernel size should >= 1");
    for (int i = 0; i < count; ++i) {
        if (axes[i]->paddingBefore < 0 || axes[i]->paddingAfter < 0) {
            return Fail("Illegal parameter: Padding should >= 0");
        }
    }
    if (depth && (depth->paddingBefore < 0 || depth->paddingAfter < 0)) {
        return Fail("Illegal parameter: Padding should >= 0");
    }
    for (int i = 0; i < count; ++i) {
        if (axes[i]->stride < 1) return Fail("Illegal parameter: Stride should >= 1");
    }
    if (depth && depth->stride < 1) return Fail("Illegal parameter: Stride should >= 1");
    for (int i = 0; i < count; ++i) {
        if (axes[i]->dilation < 1) return Fail("Illegal parameter: Dilation should >= 1");
    }
    if (depth && depth->dilation < 1) return Fail("Illegal parameter: Dilation should >= 1");
    return true;
}

// Each count must be at least 1. They are checked in this order, so the first failing count is the
// one reported.
bool CheckConvChannels(int inputC, int outputC, int groups) {
    if (inputC < 1) return Fail("Illegal parameter: Input channels should >= 1");
    if (outputC < 1) return Fail("Illegal parameter: Output channels should >= 1");
    if (groups < 1) return Fail("Illegal parameter: Groups should >= 1");
    return true;
}

bool CheckPoolingKind(int poolingKind) {
    return Below(poolingKind, PoolingKindCount) || Fail("Illegal parameter: poolingKind MUST in [0, PoolingKindCount)");
}

// Ceil-mode rounding keeps an extra last window; with a padding after the
// input larger than the window that window could start past the input and
// its before-padding, which the pooling kernels cannot handle.
bool CheckCeilModePaddings(int ceilMode, const DnnOpFilter1DParams* const* axes, int count) {
    // Any non-zero ceilMode counts as ceil mode. Floor mode has no limit on the padding after the
    // input.
    if (ceilMode == 0) return true;
    for (int i = 0; i < count; ++i) {
        if (!IsCeilModePaddingSafe(*axes[i])) {
            return Fail("Illegal parameter: Padding after MUST NOT exceed the pooling window in ceil mode");
        }
    }
    return true;
}

bool CheckRecurrent(const DnnOpActivationParams* activations, int count, int hiddenSize, int direction) {
    // The activation records are validated first, so a bad activation logs its own message before
    // hidden size or direction are looked at. activations must point to at least count records:
    // GRU passes 4, LSTM 6 and RNN 2.
    for (int i = 0; i < count; ++i) {
        if (!DnnParamsValidator<DnnOpActivationParams>::Validate(activations[i])) return false;
    }
    if (hiddenSize < 1) return Fail("Illegal parameter: Hidden size should >= 1");
    // Direction goes through the unsigned range test, so a negative direction fails.
    if (!Below(direction, RnnDirectionKindCount)) {
        return Fail("Illegal parameter: direction MUST in [0, RnnDirectionKindCount)");
    }
    return true;
}

bool CheckEps(float eps) {
    // Written as eps > 0 so that a NaN eps fails along with zero and negative values; infinity
    // passes.
    return eps > 0.0f || Fail("Illegal parameter: eps MUST > 0");
}

bool CheckAxesCount(const DnnSizeLimitedArray<int, 8>& axes) {
    // Only the number of axes is checked; the axis values themselves are not bounded here.
    return CountAtMost8(axes) || Fail("Illegal parameter: axes dimension MUST in [0, MaxTensorDim]");
}

} // namespace

bool DnnParamsValidator<DnnOpFilter1DParams>::Validate(const DnnOpFilter1DParams& p) {
    // Wraps the single record in a one-element pointer array, so it runs through the same loops as
    // the 2D and 3D filters.
    const DnnOpFilter1DParams* axes[] = {&p};
    return CheckFilterAxes(axes, 1, nullptr);
}

bool DnnParamsValidator<DnnOpFilter2DParams>::Validate(const DnnOpFilter2DParams& p) {
    const DnnOpFilter1DParams* axes[] = {&p.height, &p.width};
    return CheckFilterAxes(axes, 2, nullptr);
}

bool DnnParamsValidator<DnnOpFilter3DParams>::Validate(const DnnOpFilter3DParams& p) {
    // Depth has its own record type, so it is passed separately. Each property is still checked on
    // depth right after height and width.
    const DnnOpFilter1DParams* axes[] = {&p.height, &p.width};
    return CheckFilterAxes(axes, 2, &p.depth);
}

bool DnnParamsValidator<DnnOpActivationParams>::Validate(const DnnOpActivationParams& p) {
    // These are the conditions ApplyActivation depends on. Its switch reaches KV_CHECK for an
    // out-of-range kind, and constA and constB enter its formulas as alpha and beta.
    if (!Below(p.activationKind, ActivationKindCount)) {
        return Fail("Illegal parameter: activationKind MUST in [0, ActivationKindCount)");
    }
    if (!std::isfinite(p.constA)) return Fail("Illegal parameter: constA should be a finite number");
    if (!std::isfinite(p.constB)) return Fail("Illegal parameter: constB should be a finite number");
    return true;
}

bool DnnParamsValidator<DnnOpArgMaxMinParams>::Validate(const DnnOpArgMaxMinParams& p) {
    return CheckAxis(p.axis);
}

bool DnnParamsValidator<DnnOpBatchNormParams>::Validate(const DnnOpBatchNormParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // The negated form also rejects NaN, which would pass a direct test for being out of range.
    if (!(p.movingAverageFraction >= 0.0f && p.movingAverageFraction <= 1.0f)) {
        return Fail("Illegal parameter: movingAverageFraction MUST in [0, 1]");
    }
    return CheckEps(p.eps);
}

bool DnnParamsValidator<DnnOpBiasParams>::Validate(const DnnOpBiasParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // Accepts -1 and 0 through MaxTensorDim; every other negative value fails.
    if (p.numAxes < -1 || p.numAxes > MaxTensorDim) {
        return Fail("Illegal parameter: numAxes MUST in [-1, MaxTensorDim]");
    }
    return true;
}

bool DnnParamsValidator<DnnOpBinaryParams>::Validate(const DnnOpBinaryParams& p) {
    return Below(p.binaryKind, BinaryKindCount) || Fail("Illegal parameter: binaryKind MUST in [0, BinaryKindCount)");
}

bool DnnParamsValidator<DnnOpCastParams>::Validate(const DnnOpCastParams& p) {
    // "fp*" (1) is allowed: compilation settles it; "*" (0) is not a kind.
    return (p.toDataKind >= 1 && p.toDataKind <= 12) ||
           Fail("Illegal parameter: toDataKind MUST in (0, StorageDataKindCount)");
}

bool DnnParamsValidator<DnnOpConcatParams>::Validate(const DnnOpConcatParams& p) {
    return CheckAxis(p.axis);
}

bool DnnParamsValidator<DnnOpConstParams>::Validate(const DnnOpConstParams& p) {
    // Unlike Cast, 0 is accepted here: with the exclusive bound, 0 through 12 pass.
    return Below(p.dstDataKind, 13) || Fail("Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)");
}

bool DnnParamsValidator<DnnOpConstOfShapeParams>::Validate(const DnnOpConstOfShapeParams& p) {
    // Only a float data kind requires a finite floatValue. For any other kind, floatValue is not
    // read.
    if (IsFloatKind(p.dataKind) && !std::isfinite(p.floatValue)) {
        return Fail("Illegal parameter: value MUST BE finite");
    }
    return true;
}

bool DnnParamsValidator<DnnOpConv1DParams>::Validate(const DnnOpConv1DParams& p) {
    // All six convolution kinds, plain and transposed, share the same three count checks.
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}
bool DnnParamsValidator<DnnOpConv1DTransposeParams>::Validate(const DnnOpConv1DTransposeParams& p) {
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}
bool DnnParamsValidator<DnnOpConv2DParams>::Validate(const DnnOpConv2DParams& p) {
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}
bool DnnParamsValidator<DnnOpConv2DTransposeParams>::Validate(const DnnOpConv2DTransposeParams& p) {
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}
bool DnnParamsValidator<DnnOpConv3DParams>::Validate(const DnnOpConv3DParams& p) {
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}
bool DnnParamsValidator<DnnOpConv3DTransposeParams>::Validate(const DnnOpConv3DTransposeParams& p) {
    return CheckConvChannels(p.inputC, p.outputC, p.groups);
}

bool DnnParamsValidator<DnnOpCropParams>::Validate(const DnnOpCropParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // The axis is checked before the offsets, so a record bad in both logs the axis message. An
    // empty offsets list passes.
    return CountAtMost8(p.offsets) || Fail("Illegal parameter: offsets dimension MUST in [0, MaxTensorDim]");
}

bool DnnParamsValidator<DnnOpCropAndResizeParams>::Validate(const DnnOpCropAndResizeParams& p) {
    // The kind is checked first; after it, both crop sizes must be strictly positive.
    if (!Below(p.resizeKind, ResizeKindCount)) {
        return Fail("Illegal parameter: resizeKind MUST in [0, ResizeKindCount)");
    }
    if (p.cropH <= 0) return Fail("Illegal parameter: cropH MUST > 0");
    if (p.cropW <= 0) return Fail("Illegal parameter: cropW MUST > 0");
    return true;
}

bool DnnParamsValidator<DnnOpDropoutParams>::Validate(const DnnOpDropoutParams& p) {
    // Both bounds are open, and the comparison is written so that a NaN ratio fails. The values 0
    // and 1 themselves are refused.
    return (p.dropoutRatio > 0.0f && p.dropoutRatio < 1.0f) || Fail("Illegal parameter: dropoutRatio MUST in (0, 1)");
}

bool DnnParamsValidator<DnnOpElementWiseParams>::Validate(const DnnOpElementWiseParams& p) {
    if (!Below(p.elementWiseKind, ElementWiseKindCount)) {
        return Fail("Illegal parameter: elementWiseKind MUST in [0, ElementWiseKindCount)");
    }
    // Allows up to MaxSerializableArraySize coefficients inclusive, hence the added 1. An empty
    // coefficient list is accepted.
    if (!Below(p.coeffs.Size(), MaxSerializableArraySize + 1)) {
        return Fail("Illegal parameter: coeffs dimension MUST in [0, MaxSerializableArraySize]");
    }
    return true;
}

bool DnnParamsValidator<DnnOpFakeQuantizeParams>::Validate(const DnnOpFakeQuantizeParams& p) {
    // The range record's own Validate runs first. If it fails, this validator returns false
    // without logging anything further.
    if (!p.range.Validate()) return false;
    if (!CheckAxis(p.axis)) return false;
    if (p.numScaleAndZeroPoints <= 0) return Fail("Illegal parameter: numScaleAndZeroPoints MUST > 0");
    return true;
}

bool DnnParamsValidator<DnnOpFlattenParams>::Validate(const DnnOpFlattenParams& p) {
    // Each bound is checked on its own; their order relative to each other is not compared here.
    if (!IsAxisValid(p.startAxis)) {
        return Fail("Illegal parameter: startAxis MUST in [-MaxTensorDim, MaxTensorDim)");
    }
    if (!IsAxisValid(p.endAxis)) {
        return Fail("Illegal parameter: endAxis MUST in [-MaxTensorDim, MaxTensorDim)");
    }
    return true;
}

bool DnnParamsValidator<DnnOpFullyConnectedParams>::Validate(const DnnOpFullyConnectedParams& p) {
    // The counts come before the axis, so a record with both wrong logs the count message.
    if (p.numInputs < 1) return Fail("Illegal parameter: numInputs  should >= 1");
    if (p.numOutputs < 1) return Fail("Illegal parameter: numOutputs should >= 1");
    return CheckAxis(p.axis);
}

bool DnnParamsValidator<DnnOpGatherParams>::Validate(const DnnOpGatherParams& p) {
    return CheckAxis(p.axis);
}

bool DnnParamsValidator<DnnOpGatherNDParams>::Validate(const DnnOpGatherNDParams&) {
    // GatherND has no field that this validator checks, so every record passes. Gemm, MatMul and
    // Split behave the same way.
    return true;
}

bool DnnParamsValidator<DnnOpGemmParams>::Validate(const DnnOpGemmParams&) {
    return true;
}

bool DnnParamsValidator<DnnOpGlobalPoolingParams>::Validate(const DnnOpGlobalPoolingParams& p) {
    return CheckPoolingKind(p.poolingKind);
}

bool DnnParamsValidator<DnnOpGroupNormParams>::Validate(const DnnOpGroupNormParams& p) {
    return CheckEps(p.eps);
}

bool DnnParamsValidator<DnnOpGruParams>::Validate(const DnnOpGruParams& p) {
    return CheckRecurrent(p.activations, 4, p.hiddenSize, p.direction);
}

bool DnnParamsValidator<DnnOpInstanceNormParams>::Validate(const DnnOpInstanceNormParams& p) {
    return CheckEps(p.eps);
}

bool DnnParamsValidator<DnnOpLayerNormParams>::Validate(const DnnOpLayerNormParams& p) {
    return CheckEps(p.eps);
}

bool DnnParamsValidator<DnnOpLpNormParams>::Validate(const DnnOpLpNormParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // Only the exact values 1 and 2 pass.
    return (p.p == 1 || p.p == 2) || Fail("Illegal parameter: p MUST BE 1 or 2");
}

bool DnnParamsValidator<DnnOpLrnParams>::Validate(const DnnOpLrnParams& p) {
    if (p.radius <= 0) return Fail("Illegal parameter: radius MUST > 0");
    // Each test is negated, so NaN fails along with zero and negative values.
    if (!(p.bias > 0.0f)) return Fail("Illegal parameter: bias MUST > 0");
    if (!(p.alpha > 0.0f)) return Fail("Illegal parameter: alpha MUST > 0");
    if (!(p.beta > 0.0f)) return Fail("Illegal parameter: beta MUST > 0");
    return true;
}

bool DnnParamsValidator<DnnOpLstmParams>::Validate(const DnnOpLstmParams& p) {
    return CheckRecurrent(p.activations, 6, p.hiddenSize, p.direction);
}

bool DnnParamsValidator<DnnOpMatMulParams>::Validate(const DnnOpMatMulParams&) {
    return true;
}

bool DnnParamsValidator<DnnOpNormalizeParams>::Validate(const DnnOpNormalizeParams& p) {
    return CheckEps(p.eps);
}

bool DnnParamsValidator<DnnOpPadParams>::Validate(const DnnOpPadParams& p) {
    // The mode must be one of three named modes. There is no count to compare against, so each
    // mode is listed.
    if (p.boundaryMode != PadBoundaryModeConstant && p.boundaryMode != PadBoundaryModeEdge &&
        p.boundaryMode != PadBoundaryModeReflect) {
        return Fail("Illegal parameter: Illegal boundary mode");
    }
    // As with ConstOfShape, the constant must be finite only when its data kind is a float kind.
    if (IsFloatKind(p.constantDataKind) && !std::isfinite(p.floatConstant)) {
        return Fail("Illegal parameter: Pad constant value MUST BE finite");
    }
    return true;
}

bool DnnParamsValidator<DnnOpPermuteParams>::Validate(const DnnOpPermuteParams& p) {
    return CountAtMost8(p.orders) || Fail("Illegal parameter: orders dimension MUST in [0, MaxTensorDim]");
}

bool DnnParamsValidator<DnnOpPooling1DParams>::Validate(const DnnOpPooling1DParams& p) {
    if (!CheckPoolingKind(p.poolingKind)) return false;
    const DnnOpFilter1DParams* axes[] = {&p.filter1DParams};
    // The single axis goes through the same ceil-mode loop as the 2D and 3D pooling kinds.
    return CheckCeilModePaddings(p.ceilMode, axes, 1);
}

bool DnnParamsValidator<DnnOpPooling2DParams>::Validate(const DnnOpPooling2DParams& p) {
    if (!CheckPoolingKind(p.poolingKind)) return false;
    const DnnOpFilter1DParams* axes[] = {&p.filter2DParams.height, &p.filter2DParams.width};
    return CheckCeilModePaddings(p.ceilMode, axes, 2);
}

bool DnnParamsValidator<DnnOpPooling3DParams>::Validate(const DnnOpPooling3DParams& p) {
    if (!CheckPoolingKind(p.poolingKind)) return false;
    // Depth is copied into a plain 1D filter record so the ceil-mode loop can treat it like height
    // and width. The copy lives until the function returns, so its pointer in axes stays valid.
    // Depth is checked first.
    const DnnOpFilter1DParams depth = p.filter3DParams.DepthAsFilter1D();
    const DnnOpFilter1DParams* axes[] = {&depth, &p.filter3DParams.height, &p.filter3DParams.width};
    return CheckCeilModePaddings(p.ceilMode, axes, 3);
}

bool DnnParamsValidator<DnnOpReduceParams>::Validate(const DnnOpReduceParams& p) {
    return Below(p.reduceKind, ReduceKindCount) || Fail("Illegal parameter: reduceKind MUST in [0, ReduceKindCount)");
}

bool DnnParamsValidator<DnnOpReLayoutParams>::Validate(const DnnOpReLayoutParams& p) {
    // Both kinds use the same 0 to 12 range as Const.
    if (!Below(p.srcDataKind, 13)) {
        return Fail("Illegal parameter: srcDataKind MUST in [0, StorageDataKindCount)");
    }
    if (!Below(p.dstDataKind, 13)) {
        return Fail("Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)");
    }
    return true;
}

bool DnnParamsValidator<DnnOpReshapeParams>::Validate(const DnnOpReshapeParams& p) {
    // Each flag accepts only 0 or 1; values above 1 fail. The shape count is checked after both
    // flags.
    if (p.useOrders > 1) return Fail("Illegal parameter: useOrders MUST BE 0 or 1");
    if (p.useDynamicShapeOrOrders > 1) {
        return Fail("Illegal parameter: useDynamicShapeOrOrders MUST BE 0 or 1");
    }
    return CountAtMost8(p.shapeOrOrders) || Fail("Illegal parameter: shape dimension MUST in [0, MaxTensorDim]");
}

bool DnnParamsValidator<DnnOpResize2DParams>::Validate(const DnnOpResize2DParams& p) {
    return Below(p.resizeKind, ResizeKindCount) || Fail("Illegal parameter: resizeKind MUST in [0, ResizeKindCount)");
}

bool DnnParamsValidator<DnnOpRnnParams>::Validate(const DnnOpRnnParams& p) {
    // The two activations are copied into a local array so CheckRecurrent can walk them as
    // contiguous records, just as it does with the GRU and LSTM arrays.
    const DnnOpActivationParams activations[] = {p.forwardActivation, p.backwardActivation};
    return CheckRecurrent(activations, 2, p.hiddenSize, p.direction);
}

bool DnnParamsValidator<DnnOpScaleParams>::Validate(const DnnOpScaleParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // Uses the same numAxes rule as Bias.
    if (p.numAxes < -1 || p.numAxes > MaxTensorDim) {
        return Fail("Illegal parameter: numAxes MUST in [-1, MaxTensorDim]");
    }
    return true;
}

bool DnnParamsValidator<DnnOpScatterNDParams>::Validate(const DnnOpScatterNDParams& p) {
    return IsScatterReduction(p.reductionKind) || Fail("Illegal parameter: reductionKind MUST be one of None/Prod/Sum");
}

bool DnnParamsValidator<DnnOpShapeParams>::Validate(const DnnOpShapeParams& p) {
    return (p.dstDataKind == 8 || p.dstDataKind == 9) ||
           Fail("Illegal parameter: dstDataKind MUST BE StorageDataKindInt32/64");
}

bool DnnParamsValidator<DnnOpShuffleChannelParams>::Validate(const DnnOpShuffleChannelParams& p) {
    return p.groups >= 1 || Fail("Illegal parameter: Groups should >= 1");
}

bool DnnParamsValidator<DnnOpSplitParams>::Validate(const DnnOpSplitParams&) {
    return true;
}

bool DnnParamsValidator<DnnOpSliceParams>::Validate(const DnnOpSliceParams& p) {
    // A list supplied as an operator input is skipped, because its values come from that input.
    // starts and ends need 1 to MaxTensorDim entries; axes and steps may be empty.
    if (!p.startsIsInput && !CountIn1To8(p.starts)) {
        return Fail("Illegal parameter: starts dimension MUST in (0, MaxTensorDim]");
    }
    if (!p.endsIsInput && !CountIn1To8(p.ends)) {
        return Fail("Illegal parameter: ends dimension MUST in (0, MaxTensorDim]");
    }
    if (!p.axesIsInput && !CountAtMost8(p.axes)) {
        return Fail("Illegal parameter: axes dimension MUST in [0, MaxTensorDim]");
    }
    if (!p.stepsIsInput && !CountAtMost8(p.steps)) {
        return Fail("Illegal parameter: steps dimension MUST in [0, MaxTensorDim]");
    }
    return true;
}

bool DnnParamsValidator<DnnOpSoftmaxParams>::Validate(const DnnOpSoftmaxParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // isfinite rejects NaN and both infinities.
    return std::isfinite(p.beta) || Fail("Illegal parameter: beta should be a finite number");
}

bool DnnParamsValidator<DnnOpSqueezeParams>::Validate(const DnnOpSqueezeParams& p) {
    return CheckAxesCount(p.axes);
}

bool DnnParamsValidator<DnnOpUnaryParams>::Validate(const DnnOpUnaryParams& p) {
    return Below(p.unaryKind, UnaryKindCount) || Fail("Illegal parameter: unaryKind MUST in [0, UnaryKindCount)");
}

bool DnnParamsValidator<DnnOpUnsqueezeParams>::Validate(const DnnOpUnsqueezeParams& p) {
    return CheckAxesCount(p.axes);
}

bool DnnParamsValidator<DnnOpCustomParams>::Validate(const DnnOpCustomParams& p) {
    // Negative IDs fail; every non-negative ID passes here.
    return p.customOpTypeID >= 0 || Fail("Illegal parameter: customOpTypeID should be >= 0");
}

bool DnnParamsValidator<DnnOpDepthToSpaceParams>::Validate(const DnnOpDepthToSpaceParams& p) {
    // The block size is checked before the kind.
    if (p.blockSize <= 0) return Fail("Illegal parameter: blockSize should > 0");
    return Below(p.depthToSpaceKind, DepthToSpaceKindCount) ||
           Fail("Illegal parameter: depthToSpaceKind MUST in [0, DepthToSpaceKindCount)");
}

bool DnnParamsValidator<DnnOpSpaceToDepthParams>::Validate(const DnnOpSpaceToDepthParams& p) {
    return p.blockSize > 0 || Fail("Illegal parameter: blockSize should > 0");
}

bool DnnParamsValidator<DnnOpGatherElementsParams>::Validate(const DnnOpGatherElementsParams& p) {
    return CheckAxis(p.axis);
}

bool DnnParamsValidator<DnnOpScatterElementsParams>::Validate(const DnnOpScatterElementsParams& p) {
    if (!CheckAxis(p.axis)) return false;
    // The axis is checked first, then the same reduction rule as ScatterND.
    return IsScatterReduction(p.reductionKind) || Fail("Illegal parameter: reductionKind MUST be one of None/Prod/Sum");
}

// CumSum accepts every record; its axis is checked against the input's rank
// when shapes are calculated.
bool DnnParamsValidator<DnnOpCumSumParams>::Validate(const DnnOpCumSumParams&) {
    return true;
}

} // namespace dnn
} // namespace kova
