/*
 * Folds ONNX fake-quantisation nodes whose inputs are all constant into precomputed quantised
 * weights. PrepareFakeQuantizedReadOnlyOperands scans the nodes and removes those whose output
 * nobody consumes. For each remaining node it checks quant_min and quant_max through the shared
 * range helper, turns the scales into fp32 and the zero points into int8 inside the result's
 * quantParams, then runs the dnn fake-quantise kernel over the fp32 weight. The range must be
 * settled before the zero points are converted, because each zero point is checked against it. The
 * result is stored in mReadOnlyOperands under the node's output name, and the node is handed to
 * the NodeRemover.
 */
#include "Tools/OnnxToKova/OnnxFakeQuantize.h"

#include <cstring>
#include <limits>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {

namespace {

// Every error raised by this file's helpers carries StatusCodeDnnFailure; only the message text
// differs.
Status QuantError(const std::string& text) {
    return KV_STATUS(StatusCodeDnnFailure, text);
}

// An s64 operand of rank 0 whose data hold at least one value.
bool ReadInt64Scalar(const dnn::DnnReadOnlyOperand& operand, int64_t& value) {
    // Rank 0 means an empty logicShape; on any false return, value is left as the caller set it.
    const dnn::DnnTensorParams& params = operand.tensorParams;
    if (params.dataKind != StorageDataKindInt64 || params.logicShape.Size() != 0) return false;
    if (!operand.data.HasData() || operand.data.Size() < sizeof(int64_t)) return false;
    // memcpy reads the first eight bytes without assuming they are aligned for int64_t; any
    // further bytes are ignored.
    std::memcpy(&value, operand.data.Data(), sizeof(value));
    return true;
}

// Shared by the per-tensor and per-channel paths. quant_max must be 127 (8 bits) or 63 (7 bits),
// and quant_min must be the lowest value of that bit depth or one above it. For example, quant_max
// 127 gives a lowest value of -128: quant_min -128 sets fullRange 1, -127 sets fullRange 0, and 0
// is refused.
Status PrepareFakeQuantizeCommonParams(const dnn::DnnReadOnlyOperand& quantMin, const dnn::DnnReadOnlyOperand& quantMax,
                                       dnn::DnnQuantRange& range, int& rangeMin, int& rangeMax) {
    int64_t qmin = 0;
    int64_t qmax = 0;
    if (!ReadInt64Scalar(quantMin, qmin))
        return QuantError("[ONNX] Fake quantization quant_min MUST BE an Int64 scalar");
    if (!ReadInt64Scalar(quantMax, qmax))
        return QuantError("[ONNX] Fake quantization quant_max MUST BE an Int64 scalar");
    // Both bounds are checked against int before narrowing, so the casts below cannot wrap.
    const int64_t lo = std::numeric_limits<int>::min();
    const int64_t hi = std::numeric_limits<int>::max();
    if (qmin < lo || qmin > hi || qmax < lo || qmax > hi) {
        return QuantError("[ONNX] Fake quantization quant_min/max is too large");
    }
    // The outputs are written before the bit-depth checks, so after a failure they may still hold
    // the values read.
    rangeMin = static_cast<int>(qmin);
    rangeMax = static_cast<int>(qmax);
    int bits = 0;
    if (qmax == 127) {
        bits = 8;
    } else if (qmax == 63) {
        bits = 7;
    } else {
        return QuantError("[ONNX] Fake quantization illegal rangeMax");
    }
    // 8 bits gives -128 and 7 bits gives -64, so a 7-bit range allows quant_min -64 or -63.
    const int64_t lowest = -(int64_t(1) << (bits - 1));
    if (qmin != lowest && qmin != lowest + 1) return QuantError("[ONNX] Fake quantization illegal rangeMin");
    range.bitDepth = bits;
    range.fullRange = qmin == lowest ? 1 : 0;
    return Status();
}

// Product of the sizes (1 for rank 0); -1 when negative or not an int.
int64_t CountOf(const dnn::DnnTensorParams& params) {
    // Counts above INT_MAX become -1 so that the callers' count < 1 test rejects them; this keeps
    // count*8 and the int-typed counts in range.
    const int64_t count = params.ElementCount();
    return count > std::numeric_limits<int>::max() ? -1 : count;
}

} // namespace

// Only the tensor params of scale and zero point are checked here; their data are read later by
// the converters. The range is validated first, so a bad quant_min or quant_max is reported before
// a bad scale.
Status PrepareFakeQuantizePerTensorParams(const dnn::DnnTensorParams& scale, const dnn::DnnTensorParams& zeroPoint,
                                          const dnn::DnnReadOnlyOperand& quantMin,
                                          const dnn::DnnReadOnlyOperand& quantMax, dnn::DnnQuantParams& params,
                                          int& rangeMin, int& rangeMax) {
    Status status = PrepareFakeQuantizeCommonParams(quantMin, quantMax, params.range, rangeMin, rangeMax);
    if (!status.IsOk()) return status;
    if (scale.dataKind != StorageDataKindFloat64 || scale.logicShape.Size() != 0) {
        return QuantError("[ONNX] Per-tensor fake quantization scale MUST BE a Float64 scalar");
    }
    if (zeroPoint.dataKind != StorageDataKindInt64 || zeroPoint.logicShape.Size() != 0) {
        return QuantError(std::string("[ONNX] Per-tensor fake quantization zeroPoints MUST BE an Int64 ") + "scalar");
    }
    // A single scale and zero point cover the whole tensor, so the axis is set to 0.
    params.axis = 0;
    params.numScaleAndZeroPoints = 1;
    return Status();
}

// Unlike the per-tensor form, the scales must already be fp32 and rank 1, with one zero point per
// scale. The axis is accepted in -8..7, which spans every axis of a logicShape of up to eight
// dimensions. The caller checks it against the weight's actual rank, and a negative axis is stored
// as given.
Status PrepareFakeQuantizePerChannelParams(const dnn::DnnTensorParams& scales, const dnn::DnnTensorParams& zeroPoints,
                                           const dnn::DnnReadOnlyOperand& axisOperand,
                                           const dnn::DnnReadOnlyOperand& quantMin,
                                           const dnn::DnnReadOnlyOperand& quantMax, dnn::DnnQuantParams& params,
                                           int& axis, int& rangeMin, int& rangeMax) {
    Status status = PrepareFakeQuantizeCommonParams(quantMin, quantMax, params.range, rangeMin, rangeMax);
    if (!status.IsOk()) return status;
    if (scales.dataKind != StorageDataKindFloat32 || scales.logicShape.Size() != 1) {
        return QuantError(std::string("[ONNX] Per-channel fake quantization scales MUST BE a 1D array of ") +
                          "Float32");
    }
    if (zeroPoints.dataKind != StorageDataKindInt64 || zeroPoints.logicShape.Size() != 1) {
        return QuantError(std::string("[ONNX] Per-channel fake quantization zeroPoints MUST BE a 1D array ") +
                          "of Int64");
    }
    // For example, 16 scales with 15 zero points are refused here, before any kernel reads them.
    if (scales.logicShape[0] != zeroPoints.logicShape[0]) {
        return QuantError(std::string("[ONNX] Per-channel fake quantization MUST have the same number of ") +
                          "scales and zeroPoints");
    }
    int64_t value = 0;
    if (!ReadInt64Scalar(axisOperand, value)) {
        return QuantError("[ONNX] Per-channel fake quantization axis MUST BE an Int64 scalar");
    }
    if (value < -8 || value > 7) return QuantError("[ONNX] Per-channel fake quantization axis value out of range");
    axis = static_cast<int>(value);
    params.axis = axis;
    // The caller compares this count with the number of channels along the axis.
    params.numScaleAndZeroPoints = scales.logicShape[0];
    return Status();
}

// fp32 input is assigned to out as is, with no size check; the per-channel caller checks its size
// against the channel count afterwards. fp64 input is narrowed element by element into a new
// buffer, and any other data kind fails. For example, three fp64 scales need at least 24 source
// bytes and produce a 12-byte buffer.
Status ConvertScalesToFloat32(CPUStorage& out, const dnn::DnnReadOnlyOperand& scales) {
    const dnn::DnnTensorParams& params = scales.tensorParams;
    if (params.dataKind == StorageDataKindFloat32) {
        out = scales.data;
        return Status();
    }
    if (params.dataKind != StorageDataKindFloat64) return QuantError("[ONNX] Fake quantization bad data kind");
    const int64_t count = CountOf(params);
    if (count < 1) return QuantError("[ONNX] Fake quantization bad number of scales");
    // A buffer that is present but too short and an absent buffer get different messages; both
    // stop before any read.
    if (scales.data.HasData() && scales.data.Size() < static_cast<uint64_t>(count) * 8) {
        return QuantError("[ONNX] Fake quantization bad scales data");
    }
    if (!scales.data.HasData()) return QuantError("[ONNX] Fake quantization empty scales");
    if (!out.Create(static_cast<size_t>(count) * 4, 64) || !out.HasData()) return Status(StatusCodeDnnFailure);
    const unsigned char* src = static_cast<const unsigned char*>(scales.data.Data());
    float* dst = static_cast<float*>(out.Data());
    for (int64_t i = 0; i < count; ++i) {
        double v = 0.0;
        // memcpy reads each double at its byte offset without assuming alignment.
        std::memcpy(&v, src + i * 8, sizeof(v));
        dst[i] = static_cast<float>(v);
    }
    return Status();
}

// Each s64 zero point must lie within [rangeMin, rangeMax] and within int8 before it is narrowed.
// For example, with the 7-bit range [-64, 63] a zero point of -100 fails the first check. A
// failure returns midway through the loop, leaving out partly filled.
Status ConvertZeroPointsToInt8(CPUStorage& out, const dnn::DnnReadOnlyOperand& zeroPoints, int rangeMin, int rangeMax) {
    const dnn::DnnTensorParams& params = zeroPoints.tensorParams;
    if (params.dataKind != StorageDataKindInt64) return Status(StatusCodeDnnFailure);
    const int64_t count = CountOf(params);
    if (count < 1) return Status(StatusCodeDnnFailure);
    if (zeroPoints.data.HasData() && zeroPoints.data.Size() < static_cast<uint64_t>(count) * 8) {
        return QuantError("[ONNX] Fake quantization bad zeroPoints data");
    }
    if (!zeroPoints.data.HasData()) return QuantError("[ONNX] Fake quantization empty zeroPoints");
    // One byte is allocated per zero point.
    if (!out.Create(static_cast<size_t>(count), 64) || !out.HasData()) return Status(StatusCodeDnnFailure);
    const unsigned char* src = static_cast<const unsigned char*>(zeroPoints.data.Data());
    int8_t* dst = static_cast<int8_t*>(out.Data());
    for (int64_t i = 0; i < count; ++i) {
        int64_t v = 0;
        std::memcpy(&v, src + i * 8, sizeof(v));
        if (v < rangeMin || v > rangeMax) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Fake quantization zeroPoint: " << v << " out of "
                                                                                          << "the range: [" << rangeMin
                                                                                          << ", " << rangeMax << "]");
        }
        if (v < -128 || v > 127) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Fake quantization zeroPoint: " << v << " out of "
                                                                                          << "the range of Int8");
        }
        dst[i] = static_cast<int8_t>(v);
    }
    return Status();
}

Status OnnxModel::PrepareFakeQuantizedReadOnlyOperands() {
    // Any op type starting with this prefix is taken up; every one other than the exact
    // per-channel name is handled as per-tensor.
    static const std::string prefix = "ATen.fake_quantize_per_";
    if (mVerbose) KV_LOGI << " ";
    NodeRemover remover(mNodes);
    for (size_t i = 0; i < mNodes.size(); ++i) {
        const onnx::NodeProto& node = mNodes[i];
        const std::string& opType = node.op_type();
        // Nodes with any non-constant input are left in the graph untouched.
        if (opType.compare(0, prefix.size(), prefix) != 0 || !AreAllInputsReadOnlyOperands(node)) continue;
        const bool perChannel = opType == "ATen.fake_quantize_per_channel_affine";
        const std::string output = node.output_size() > 0 ? node.output(0) : std::string();
        auto consumers = mConsumers.find(output);
        // A node whose output has no consumers is removed without producing an operand.
        if (consumers == mConsumers.end() || consumers->second.empty()) {
            remover.Remove(i);
            continue;
        }
        // When IsReadAsTensor holds for the consumers, the node is kept unchanged.
        if (IsReadAsTensor(consumers->second)) continue;
        // Inputs 0..2 are the weight, scale and zero point; the input count is checked before they
        // are read.
        if (node.input_size() < 3) return QuantError("[ONNX] Illegal number of inputs for " + opType);
        const dnn::DnnReadOnlyOperand* x = GetReadOnlyOperand(node.input(0));
        const dnn::DnnReadOnlyOperand* s = GetReadOnlyOperand(node.input(1));
        const dnn::DnnReadOnlyOperand* z = GetReadOnlyOperand(node.input(2));
        if (!x || !s || !z) return QuantError("[ONNX] Node: " + opType + " has empty read-only inputs");
        // Per-channel nodes put the axis at index 3, which moves quant_min to 4 and quant_max to
        // 5; per-tensor nodes have quant_min at 3 and quant_max at 4. The check below makes sure
        // quant_max exists, so a per-channel node needs at least 6 inputs.
        const int rangeAt = perChannel ? 4 : 3;
        if (node.input_size() <= rangeAt + 1) return QuantError("[ONNX] Illegal number of inputs for " + opType);
        const dnn::DnnReadOnlyOperand* quantMin = GetReadOnlyOperand(node.input(rangeAt));
        const dnn::DnnReadOnlyOperand* quantMax = GetReadOnlyOperand(node.input(rangeAt + 1));
        if (!quantMin || !quantMax) return QuantError("[ONNX] Node: " + opType + " has empty read-only range");

        // The result is computed in fp32; other weights are refused, not
        // read as floats past their storage.
        const int64_t count = x->tensorParams.ElementCount();
        if (x->tensorParams.dataKind != StorageDataKindFloat32) {
            return QuantError("[ONNX] Node: " + opType + " quantizes weight " + node.input(0) + " of data kind " +
                              GetStorageDataKindName(x->tensorParams.dataKind) + ", only fp32 is supported");
        }
        // The element count must fit in an int because the per-tensor kernel takes an int count,
        // and the data must hold count floats; for example, 1000 elements need 4000 bytes.
        if (!x->data.HasData() || count < 1 || count > std::numeric_limits<int>::max() ||
            x->data.Size() < static_cast<uint64_t>(count) * 4) {
            return Status(StatusCodeDnnFailure);
        }

        // The result keeps x's shape and data kind, is marked as quantised, and gets a buffer the
        // same size as x's data.
        dnn::DnnReadOnlyOperand result;
        result.name = output;
        result.tensorParams = x->tensorParams;
        result.tensorParams.isQuantized = 1;
        if (!result.data.Create(x->data.Size(), 64)) {
            return QuantError("[ONNX] Failed to create DnnReadOnlyOperand due to out of memory");
        }
        if (!result.data.HasData()) return Status(StatusCodeDnnFailure);
        dnn::DnnQuantParams& quant = result.tensorParams.quantParams;
        // Scales are converted before the range is known because their conversion does not depend
        // on it.
        Status status = ConvertScalesToFloat32(quant.scales, *s);
        if (!status.IsOk()) return status;
        if (!quant.scales.HasData()) return Status(StatusCodeDnnFailure);
        if (mVerbose) KV_LOGI << "Fake quantized weight node name: " << output;

        int rangeMin = 0;
        int rangeMax = 0;
        // outer, channels and inner stay 1 on the per-tensor path, which does not use them.
        int outer = 1;
        int channels = 1;
        int inner = 1;
        if (perChannel) {
            // This is stricter than the earlier check: exactly six inputs are required.
            if (node.input_size() != 6) {
                return QuantError(std::string("[ONNX] Per-channel fake quantization requires 6 inputs, but ") + "got " +
                                  std::to_string(node.input_size()));
            }
            const dnn::DnnReadOnlyOperand* axisOperand = GetReadOnlyOperand(node.input(3));
            if (!axisOperand) return QuantError("[ONNX] Node: " + opType + " has empty read-only axis");
            int axis = 0;
            status = PrepareFakeQuantizePerChannelParams(s->tensorParams, z->tensorParams, *axisOperand, *quantMin,
                                                         *quantMax, quant, axis, rangeMin, rangeMax);
            if (!status.IsOk()) return status;
            // The channels lie along the node's axis; that axis must exist
            // and carry exactly one scale and zero point per channel.
            const int rank = x->tensorParams.logicShape.Size();
            // The axis must address a dimension of the weight, for example -4..3 for a rank-4
            // weight.
            if (axis < -rank || axis >= rank) {
                return QuantError("[ONNX] Node: " + opType + " has illegal quantization " + "shape");
            }
            // A ConvTranspose weight has had its first two axes swapped: the
            // node's axis 0 or 1 is now the other one (only without groups,
            // where the swap is a plain transpose).
            auto permuted = mConvTransWeightGroups.find(node.input(0));
            // For example, for rank 4, axis -3 normalises to 1.
            const int normalised = axis < 0 ? axis + rank : axis;
            // mConvTransWeightGroups maps a ConvTranspose weight name to its group count. Only
            // axes 0 and 1 are affected by the swap; other axes are kept.
            if (permuted != mConvTransWeightGroups.end() && normalised <= 1) {
                if (permuted->second != 1) {
                    return QuantError("[ONNX] Node: " + opType + " quantizes the grouped ConvTranspose weight " +
                                      node.input(0) + " along axis " + std::to_string(normalised) +
                                      ", which is not supported");
                }
                // Axis 0 becomes 1 and 1 becomes 0, and quant.axis is updated so the stored params
                // match the swapped layout. In this branch the axis also becomes non-negative;
                // otherwise it stays as given.
                axis = 1 - normalised;
                quant.axis = axis;
            }
            // A copy of x's params carries the chosen axis, so GetQuantizePerAxisSizes can split
            // the shape around it without touching x.
            dnn::DnnTensorParams split = x->tensorParams;
            split.quantParams.axis = axis;
            if (!split.GetQuantizePerAxisSizes(outer, channels, inner)) {
                return QuantError("[ONNX] Node: " + opType + " has illegal quantization " + "shape");
            }
            // For example, a weight with 32 entries along the axis but only 16 scales is refused.
            if (channels != quant.numScaleAndZeroPoints) {
                return QuantError("[ONNX] Node: " + opType + " has " + std::to_string(quant.numScaleAndZeroPoints) +
                                  " scales for " + std::to_string(channels) + " channels");
            }
            // This covers fp32 scales, which ConvertScalesToFloat32 passes through without a size
            // check.
            if (quant.scales.Size() < static_cast<uint64_t>(channels) * 4) {
                return QuantError("[ONNX] Fake quantization bad scales data");
            }
        } else {
            // Per-tensor nodes must have exactly five inputs.
            if (node.input_size() != 5) {
                return QuantError(std::string("[ONNX] Per-tensor fake quantization requires 5 inputs, but ") + "got " +
                                  std::to_string(node.input_size()));
            }
            status = PrepareFakeQuantizePerTensorParams(s->tensorParams, z->tensorParams, *quantMin, *quantMax, quant,
                                                        rangeMin, rangeMax);
            if (!status.IsOk()) return status;
        }
        // Zero points are converted only now, after both paths have set rangeMin and rangeMax.
        status = ConvertZeroPointsToInt8(quant.zeroPoints, *z, rangeMin, rangeMax);
        if (!status.IsOk()) return status;
        if (!quant.zeroPoints.HasData()) return Status(StatusCodeDnnFailure);

        float* dst = static_cast<float*>(result.data.Data());
        const float* src = static_cast<const float*>(x->data.Data());
        // The kernels write into the new buffer and only read x's data. The per-tensor kernel uses
        // the single scale and zero point at index 0.
        if (perChannel) {
            if (!dnn::FakeQuantizePerChannel(dst, src, outer, channels, inner, quant.ScalesData(),
                                             quant.ZeroPointsData(), rangeMin, rangeMax)) {
                return QuantError("[ONNX] Failed in per-channel quantization");
            }
        } else if (!dnn::FakeQuantizePerTensor(dst, src, static_cast<int>(count), quant.ScalesData()[0],
                                               quant.ZeroPointsData()[0], rangeMin, rangeMax)) {
            return QuantError("[ONNX] Failed in per-tensor quantization");
        }
        // Consumers of the node's output now find a constant operand under that name, and the node
        // itself is removed.
        mReadOnlyOperands[output] = result;
        remover.Remove(i);
    }
    return Status();
}

} // namespace onnxtokova
} // namespace kova
