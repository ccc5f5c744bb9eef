/*
 * Validates, shapes, costs and names the plain and transposed 1D, 2D and 3D convolutions through
 * one shared rule. Each public shape entry picks the record for its kind and turns it into a
 * ConvView. The view holds the channel and group fields, the number of spatial axes, the accepted
 * input ranks, the kernel sizes and a callback that computes output sizes. CalcShapeForConv then
 * runs the same checks and cost count for every dimensionality. The data-kind entries ignore
 * dimensionality and copy the input's data kind to the output. The formatters build a compact type
 * string and put in the description only what that string could not show.
 */
#include "DNN/GraphOps/OpConvolution.h"

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include <sstream>

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// What the shared rule needs of one dimensionality: the common fields, the
// number of spatial axes, the input ranks it accepts and the size rules.
struct ConvView {
    // Points into the record the view was built from, so the view must not outlive that record.
    const DnnOpActivationParams* activation;
    // Copied from the record; hasBias is treated as a flag, and a non-zero value requires a second
    // weight operand.
    int inputC, outputC, groups, hasBias;
    // This decides how many entries of kernels and of the spatial size arrays are read.
    int spatialCount;     // 1, 2 or 3: W; H, W; D, H, W
    int minRank, maxRank; // accepted input ranks
    // Only the first spatialCount entries are set; the rest stay 0 from the value-initialisation
    // in CommonView.
    int kernels[3];       // in spatial order
    // Output spatial sizes from input spatial sizes (spatial order).
    bool (*outputSizes)(const void* params, bool transposed, const int* in, int* out);
    // The record, handed back to outputSizes, which casts it to the record type of its
    // dimensionality.
    const void* params;
};

// The plain and transposed 1D records share one type, so the same cast serves both kinds; only the
// size rule differs.
bool Out1D(const void* params, bool transposed, const int* in, int* out) {
    const DnnOpFilter1DParams& f = static_cast<const DnnOpConv1DParams*>(params)->filter1DParams;
    return transposed ? f.GetConv1DTransposeOutputSize(in[0], out[0]) : f.GetConv1DOutputSize(in[0], out[0]);
}
// in and out are ordered H, W, matching how GetSpatial fills two axes.
bool Out2D(const void* params, bool transposed, const int* in, int* out) {
    const DnnOpFilter2DParams& f = static_cast<const DnnOpConv2DParams*>(params)->filter2DParams;
    return transposed ? f.GetConv2DTransposeOutputSize(in[0], in[1], out[0], out[1])
                      : f.GetConv2DOutputSize(in[0], in[1], out[0], out[1]);
}
// in and out are ordered D, H, W, matching how GetSpatial fills three axes.
bool Out3D(const void* params, bool transposed, const int* in, int* out) {
    const DnnOpFilter3DParams& f = static_cast<const DnnOpConv3DParams*>(params)->filter3DParams;
    return transposed ? f.GetConv3DTransposeOutputSize(in[0], in[1], in[2], out[0], out[1], out[2])
                      : f.GetConv3DOutputSize(in[0], in[1], in[2], out[0], out[1], out[2]);
}

// Works for any record type that has activation, inputC, outputC, groups and hasBias; the caller
// still has to set kernels and outputSizes.
template<typename P>
ConvView CommonView(const P& p, int spatialCount, int minRank, int maxRank) {
    // Value-initialisation leaves outputSizes null and the kernels at 0 until a View function
    // fills them.
    ConvView v{};
    v.activation = &p.activation;
    v.inputC = p.inputC;
    v.outputC = p.outputC;
    v.groups = p.groups;
    v.hasBias = p.hasBias;
    v.spatialCount = spatialCount;
    v.minRank = minRank;
    v.maxRank = maxRank;
    v.params = &p;
    return v;
}

// Requires exactly one input and one output, and both indices must lie inside readWrite before
// anything is read or written.
bool CalcDataKindForConv(const DnnOperator& op, std::vector<DnnReadWriteOperand>& readWrite, int& dataKind) {
    const char* name = GetOperatorName(op.kind);
    if (op.inputs.size() != 1) {
        KV_LOGE << name << " op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << name << " op #outputs != 1";
        return false;
    }
    const int in = op.inputs[0];
    const int out = op.outputs[0];
    if (in < 0 || static_cast<size_t>(in) >= readWrite.size() || out < 0 ||
        static_cast<size_t>(out) >= readWrite.size()) {
        // An index outside the operand list fails without a log line, unlike the count checks
        // above.
        return false;
    }
    dataKind = readWrite[in].tensorParams.dataKind;
    readWrite[out].tensorParams.dataKind = dataKind;
    return true;
}

// Spatial sizes are read and written through the axis getters in D, H, W order.
bool GetSpatial(const DnnLogicLayout& layout, const DnnSizeLimitedArray<int, 8>& shape, int count, int* sizes) {
    // Slots are packed from the front: count 3 gives D, H, W in sizes[0..2]; count 2 gives H, W in
    // sizes[0..1]; count 1 gives W in sizes[0].
    if (count == 3 && !layout.GetD(sizes[0], shape)) return false;
    if (count >= 2 && !layout.GetH(sizes[count - 2], shape)) return false;
    return layout.GetW(sizes[count - 1], shape);
}
bool SetSpatial(const DnnLogicLayout& layout, DnnSizeLimitedArray<int, 8>& shape, int count, const int* sizes) {
    // This uses the same packing as GetSpatial, so the outSpatial produced by the size callbacks
    // lines up with the output axes.
    if (count == 3 && !layout.SetD(sizes[0], shape)) return false;
    if (count >= 2 && !layout.SetH(sizes[count - 2], shape)) return false;
    return layout.SetW(sizes[count - 1], shape);
}

// The checks run in this order: operand counts, weights, groups, layouts, quantization, rank,
// input axes, channels, weight and bias counts, then output sizes. The output shape is written
// only after every check passes.
bool CalcShapeForConv(const DnnOperator& op, const ConvView& v, bool transposed, OpStats& stats, bool accumulate,
                      DnnWorkspace& workspace) {
    const char* name = GetOperatorName(op.kind);
    // A wrong operand count fails without logging; the data-kind pass has already logged it.
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    const std::vector<DnnReadOnlyOperand>& readOnly = workspace.ReadOnlyOperands();
    if (op.weights.empty()) {
        KV_LOGE << name << " op #weight < 1";
        return false;
    }
    // groups >= 1 is validated with the record; a record built in memory
    // that skipped validation must still not divide by zero.
    if (v.groups < 1 || v.inputC % v.groups != 0) {
        KV_LOGE << name << " op inputC % groups != 0";
        return false;
    }
    if (v.outputC % v.groups != 0) {
        KV_LOGE << name << " op outputC % groups != 0";
        return false;
    }
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << name << " op illegal input/output layout";
        return false;
    }
    const DnnTensorParams& input = workspace.RWOperand(op.inputs[0]).tensorParams;
    DnnTensorParams& output = workspace.RWOperand(op.outputs[0]).tensorParams;
    const DnnTensorParams& weight = workspace.ROOperand(op.weights[0]).tensorParams;
    // For an Int8 physical layout, the input, output and weight quantization must agree, and every
    // weight zero point must be zero.
    if (op.physcLayout.dataKind == StorageDataKindInt8) {
        if (!CheckQuantizedOperands(name, input, output, &weight)) return false;
        if (!weight.quantParams.AssertAllZeroPointsAreZeros()) {
            KV_LOGE << name << " op requires zeroPoints to be zeros for weight";
            return false;
        }
    }
    if (input.IsEmpty()) {
        KV_LOGE << name << " op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    // For example, a 2D convolution accepts input rank 3 or 4 and a 3D convolution accepts rank 4
    // or 5.
    if (rank < v.minRank || rank > v.maxRank) {
        KV_LOGE << name << " op unsupported tensor dim: " << rank;
        return false;
    }
    const DnnLogicLayout inLayout(inLogic);
    int N = 1, C = 1;
    int inSpatial[3] = {1, 1, 1};
    if (!inLayout.GetN(N, input.logicShape) || !inLayout.GetC(C, input.logicShape) ||
        !GetSpatial(inLayout, input.logicShape, v.spatialCount, inSpatial)) {
        KV_LOGE << name << " op illegal input layout";
        return false;
    }
    if (C != v.inputC) {
        KV_LOGE << name << " op illegal inputC";
        return false;
    }
    // The kernels read outputC x inputC / groups x kernel weights (the same
    // count for the transposed kinds) and outputC biases: a smaller weight
    // operand would be read past its end.
    int64_t kernelCount = 1;
    // Example for 2D: outputC 64, inputC 32, groups 2 and a 3x3 kernel need 64 × 16 × 9 = 9216
    // weight elements.
    for (int i = 0; i < v.spatialCount; ++i) kernelCount = CostMul(kernelCount, v.kernels[i]);
    const int64_t weightCount = CostMul(CostMul(v.outputC, v.inputC / v.groups), kernelCount);
    if (weight.ElementCount() != weightCount) {
        KV_LOGE << name << " op illegal weight shape";
        return false;
    }
    if (v.hasBias && (op.weights.size() < 2 || workspace.ROOperand(op.weights[1]).tensorParams.ElementCount() !=
                                                   static_cast<int64_t>(v.outputC))) {
        KV_LOGE << name << " op illegal bias shape";
        return false;
    }
    int outSpatial[3] = {1, 1, 1};
    // The callback may succeed and still give 0 or a negative size, so every used axis is also
    // checked to be at least 1.
    bool sizesOk = v.outputSizes(v.params, transposed, inSpatial, outSpatial);
    for (int i = 0; i < v.spatialCount; ++i) sizesOk = sizesOk && outSpatial[i] >= 1;
    if (!sizesOk) {
        KV_LOGE << name << " op illegal output size";
        return false;
    }
    // The output keeps the input's rank; the axis setters fill it through the output's own logical
    // layout.
    output.logicShape.SetSize(rank);
    const DnnLogicLayout outLayout(outLogic);
    if (!outLayout.SetN(N, output.logicShape) || !outLayout.SetC(v.outputC, output.logicShape) ||
        !SetSpatial(outLayout, output.logicShape, v.spatialCount, outSpatial)) {
        KV_LOGE << name << " op illegal output layout";
        return false;
    }
    if (accumulate) {
        int64_t spatial = 1;
        // Plain kinds count output positions and transposed kinds count input positions. Example:
        // plain 2D, N 1, outputC 64, output 56x56, 32 channels per group, 3x3 kernel gives 64 ×
        // 3136 × 32 × 9 = 57802752 MACC.
        for (int i = 0; i < v.spatialCount; ++i) spatial = CostMul(spatial, transposed ? inSpatial[i] : outSpatial[i]);
        int64_t macc = CostMul(CostMul(N, v.outputC), spatial);
        macc = CostMul(CostMul(macc, v.inputC / v.groups), kernelCount);
        OpStats perMacc;
        perMacc.numMacc = 1;
        stats.Accum(macc, perMacc); // holds at the int64 limit like every counter
        // The fused activation is costed over the output shape just written.
        DnnShapeCalculator::AccumActivationStats(stats, *v.activation, output.logicShape);
        DnnShapeCalculator::DefaultAccumBytes(stats, op, workspace.ReadWriteOperands(), readOnly);
    }
    return true;
}

// Accepts input ranks 2 to 3, with one spatial axis, W.
ConvView View1D(const DnnOpConv1DParams& p) {
    ConvView v = CommonView(p, 1, 2, 3);
    v.kernels[0] = p.filter1DParams.kernelSize;
    v.outputSizes = &Out1D;
    return v;
}
// Accepts input ranks 3 to 4; kernels are ordered height, width.
ConvView View2D(const DnnOpConv2DParams& p) {
    ConvView v = CommonView(p, 2, 3, 4);
    v.kernels[0] = p.filter2DParams.height.kernelSize;
    v.kernels[1] = p.filter2DParams.width.kernelSize;
    v.outputSizes = &Out2D;
    return v;
}
// Accepts input ranks 4 to 5; kernels are ordered depth, height, width.
ConvView View3D(const DnnOpConv3DParams& p) {
    ConvView v = CommonView(p, 3, 4, 5);
    v.kernels[0] = p.filter3DParams.depth.kernelSize;
    v.kernels[1] = p.filter3DParams.height.kernelSize;
    v.kernels[2] = p.filter3DParams.width.kernelSize;
    v.outputSizes = &Out3D;
    return v;
}

// The record of a plain or transposed kind; the transposed records add no field.
const DnnOpConv1DParams& Params1D(const DnnOperator& op, bool transposed) {
    // The flag must match the operator's kind, as the visitors pass it; otherwise the record of
    // the other kind is read.
    return transposed ? op.params.Conv1DTransposeParams : op.params.Conv1DParams;
}
const DnnOpConv2DParams& Params2D(const DnnOperator& op, bool transposed) {
    return transposed ? op.params.Conv2DTransposeParams : op.params.Conv2DParams;
}
const DnnOpConv3DParams& Params3D(const DnnOperator& op, bool transposed) {
    return transposed ? op.params.Conv3DTransposeParams : op.params.Conv3DParams;
}

} // namespace

// The flag is unnamed because the data-kind rule is the same for plain and transposed kinds of
// every dimensionality.
bool CalcDataKindForConv1DOrTranspose(const DnnOperator& op, bool, std::vector<DnnReadWriteOperand>& rw, int& k) {
    return CalcDataKindForConv(op, rw, k);
}
bool CalcDataKindForConv2DOrTranspose(const DnnOperator& op, bool, std::vector<DnnReadWriteOperand>& rw, int& k) {
    return CalcDataKindForConv(op, rw, k);
}
bool CalcDataKindForConv3DOrTranspose(const DnnOperator& op, bool, std::vector<DnnReadWriteOperand>& rw, int& k) {
    return CalcDataKindForConv(op, rw, k);
}

bool CalcShapeForConv1DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace) {
    // A new view is built on every call, so it always reflects the record as it is at that moment.
    return CalcShapeForConv(op, View1D(Params1D(op, transposed)), transposed, stats, accumulate, workspace);
}
bool CalcShapeForConv2DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace) {
    return CalcShapeForConv(op, View2D(Params2D(op, transposed)), transposed, stats, accumulate, workspace);
}
bool CalcShapeForConv3DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace) {
    return CalcShapeForConv(op, View3D(Params3D(op, transposed)), transposed, stats, accumulate, workspace);
}

namespace {

// A single-channel convolution with groups 1 is not counted as depthwise.
bool IsDepthwise(int groups, int inputC) {
    return groups == inputC && inputC > 1;
}

// "Dw" and the name in front; the channel multiplier or group count, then
// the fused activation, at the end.
void FinishType(std::ostringstream& type, int inputC, int outputC, int groups, const DnnOpActivationParams& act) {
    if (IsDepthwise(groups, inputC)) {
        // Example: inputC 32 and outputC 64 give "m2"; a multiplier of 1 adds nothing.
        const int multiplier = outputC / inputC;
        if (multiplier >= 2) type << "m" << multiplier;
    } else if (groups >= 2) {
        // Example: groups 4 on a non-depthwise convolution gives "g4"; groups 1 adds nothing.
        type << "g" << groups;
    }
    type << FusedActivationSuffix(act);
}

std::string TypePrefix(const DnnOperator& op, int groups, int inputC) {
    return std::string(IsDepthwise(groups, inputC) ? "Dw" : "") + GetOperatorName(op.kind);
}

} // namespace

// Kernel, stride and dilation always appear in the 1D type. Padding appears there only when it is
// explicit and symmetric; for example kernel 3, stride 2, padding 1 on both sides and dilation 1
// give the operator name followed by "k3s2p1d1".
void FormatConv1D(const DnnOperator& op, const DnnOpConv1DParams& p, std::string& typeOut, std::string& descOut) {
    const DnnOpFilter1DParams& w = p.filter1DParams;
    std::ostringstream type, desc;
    type << TypePrefix(op, p.groups, p.inputC) << "k" << w.kernelSize << "s" << w.stride;
    const bool showPad = w.paddingKind == PaddingKindExplicit && w.paddingBefore == w.paddingAfter;
    if (showPad) type << "p" << w.paddingBefore;
    type << "d" << w.dilation;
    FinishType(type, p.inputC, p.outputC, p.groups, p.activation);
    if (w.paddingKind == PaddingKindSame) {
        desc << "p('SAME'), ";
    } else if (w.paddingKind == PaddingKindExplicit && !showPad) {
        desc << "p(L=" << w.paddingBefore << ",R=" << w.paddingAfter << "), ";
    }
    desc << "inC=" << p.inputC << ", outC=" << p.outputC;
    typeOut = type.str();
    descOut = desc.str();
}

void FormatConv2D(const DnnOperator& op, const DnnOpConv2DParams& p, std::string& typeOut, std::string& descOut) {
    const DnnOpFilter1DParams& h = p.filter2DParams.height;
    const DnnOpFilter1DParams& w = p.filter2DParams.width;
    // Only the height's padding kind is consulted; the width's kind does not affect either string.
    const int padKind = h.paddingKind;
    std::ostringstream type, desc;
    // The kernel is written as height x width, for example "3x3".
    type << TypePrefix(op, p.groups, p.inputC) << h.kernelSize << "x" << w.kernelSize;
    const bool showStride = h.stride == w.stride;
    // Stride appears in the type only when height and width share it; otherwise it goes to the
    // description, for example "s(2,1), ".
    if (showStride) type << "s" << h.stride;
    // Padding appears in the type only when it is explicit and all four sides are equal.
    const bool showPad = padKind == PaddingKindExplicit && h.paddingBefore == h.paddingAfter &&
                         h.paddingAfter == w.paddingBefore && w.paddingBefore == w.paddingAfter;
    if (showPad) type << "p" << h.paddingBefore;
    const bool sameDilation = h.dilation == w.dilation;
    // Unlike the 1D type, a shared dilation of 1 is left out.
    if (sameDilation && h.dilation != 1) type << "d" << h.dilation;
    FinishType(type, p.inputC, p.outputC, p.groups, p.activation);
    if (!showStride) desc << "s(" << h.stride << "," << w.stride << "), ";
    if (padKind == PaddingKindSame) {
        desc << "p('SAME'), ";
    } else if (padKind == PaddingKindExplicit && !showPad) {
        desc << "p(T=" << h.paddingBefore << ",B=" << h.paddingAfter << ",L=" << w.paddingBefore
             << ",R=" << w.paddingAfter << "), ";
    }
    if (!sameDilation) desc << "d(" << h.dilation << "," << w.dilation << "), ";
    desc << "inC=" << p.inputC << ", outC=" << p.outputC;
    typeOut = type.str();
    descOut = desc.str();
}

// This follows the 2D rules over depth, height and width. A value shared by all three axes goes
// into the type; otherwise each axis is listed in the description.
void FormatConv3D(const DnnOperator& op, const DnnOpConv3DParams& p, std::string& typeOut, std::string& descOut) {
    const DnnOpFilterDepthParams& d = p.filter3DParams.depth;
    const DnnOpFilter1DParams& h = p.filter3DParams.height;
    const DnnOpFilter1DParams& w = p.filter3DParams.width;
    // As in 2D, the padding kind is taken from the height alone.
    const int padKind = h.paddingKind;
    std::ostringstream type, desc;
    type << TypePrefix(op, p.groups, p.inputC) << d.kernelSize << "x" << h.kernelSize << "x" << w.kernelSize;
    const bool showStride = d.stride == h.stride && h.stride == w.stride;
    if (showStride) type << "s" << d.stride;
    const bool showPad = padKind == PaddingKindExplicit && d.paddingBefore == d.paddingAfter &&
                         d.paddingAfter == h.paddingBefore && h.paddingBefore == h.paddingAfter &&
                         h.paddingAfter == w.paddingBefore && w.paddingBefore == w.paddingAfter;
    if (showPad) type << "p" << d.paddingBefore;
    const bool sameDilation = d.dilation == h.dilation && h.dilation == w.dilation;
    // A shared dilation of 1 is left out of the type, as in 2D.
    if (sameDilation && d.dilation != 1) type << "d" << d.dilation;
    FinishType(type, p.inputC, p.outputC, p.groups, p.activation);
    if (!showStride) desc << "s(" << d.stride << "," << h.stride << "," << w.stride << "), ";
    if (padKind == PaddingKindSame) {
        desc << "p('SAME'), ";
    } else if (padKind == PaddingKindExplicit && !showPad) {
        desc << "p(D0=" << d.paddingBefore << ",D1=" << d.paddingAfter << ",T=" << h.paddingBefore
             << ",B=" << h.paddingAfter << ",L=" << w.paddingBefore << ",R=" << w.paddingAfter << "), ";
    }
    if (!sameDilation) desc << "d(" << d.dilation << "," << h.dilation << "," << w.dilation << "), ";
    desc << "inC=" << p.inputC << ", outC=" << p.outputC;
    typeOut = type.str();
    descOut = desc.str();
}

} // namespace dnn
} // namespace kova
