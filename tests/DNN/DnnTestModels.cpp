/*
 * Builds models for tests. OperatorOfKind fills each operator kind with parameters that mostly
 * differ from zero, and EveryKindModel places one such operator per kind beside quantized and
 * weight operands and tuning tables. SuperResolutionNet builds a linked four-operator graph: a
 * cast, a convolution and two transposed convolutions. SuperResolutionFileWith saves that net
 * through the private FileOf helper, changes one field, saves again and returns the second file
 * only when it differs from the first in exactly one byte, or empty otherwise.
 */
#include "DnnTestModels.h"

#include <string>

#include "DnnTestGraph.h"

namespace kova {
namespace dnn {
namespace test {

using Shape = DnnSizeLimitedArray<int, 8>;

// The operand is named, Float32, with shape {1, 4}.
DnnReadWriteOperand RW(const char* name) {
    DnnReadWriteOperand op;
    op.name = name;
    op.tensorParams.dataKind = StorageDataKindFloat32;
    op.tensorParams.logicShape = Shape{1, 4};
    return op;
}

// Every operator gets the name "op<kind>", shapeCalcMode 1, a fixed physical layout, input 0 and
// output 1. The switch sets only that kind's parameter member.
DnnOperator OperatorOfKind(int kind) {
    DnnOperator op;
    op.kind = kind;
    op.name = std::string("op") + std::to_string(kind);
    op.shapeCalcMode = 1;
    op.physcLayout = DnnPhyscLayout(1, 0, 3);
    DnnOperatorParams& p = op.params;
    const DnnOpActivationParams act{7, 0.25f, 0.0f};
    switch (kind) {
    case OperatorKindActivation: p.ActivationParams = act; break;
    case OperatorKindArgMaxMin: p.ArgMaxMinParams = {1, 1, 1, 1}; break;
    case OperatorKindBatchNorm: p.BatchNormParams = {1, 1, 0.5f, 1e-3f, 1, 0, 1, 0}; break;
    case OperatorKindBias: p.BiasParams = {1, 2}; break;
    case OperatorKindBinary: p.BinaryParams = {BinaryKindMul}; break;
    case OperatorKindCast: p.CastParams = {StorageDataKindFloat16}; break;
    case OperatorKindConcat: p.ConcatParams = {1}; break;
    case OperatorKindConst: p.ConstParams = {StorageDataKindFloat32}; break;
    // The integer constant lies outside the 32-bit range, so the full 64-bit field is needed to
    // hold it.
    case OperatorKindConstOfShape: p.ConstOfShapeParams = {StorageDataKindInt64, 0.0f, -12345678901LL}; break;
    case OperatorKindConv1D:
    // The transposed kinds are filled through the plain convolution member, as are the 2D and 3D
    // pairs below.
    case OperatorKindConv1DTranspose: p.Conv1DParams = {act, FilterAxis(3, 1, 1, 2, 1), 4, 8, 2, 1}; break;
    case OperatorKindConv2D:
    case OperatorKindConv2DTranspose:
        p.Conv2DParams = {act, {FilterAxis(3, 1, 1, 2, 1), FilterAxis(5, 2, 2, 1, 2)}, 4, 8, 2, 1};
        break;
    case OperatorKindConv3D:
    case OperatorKindConv3DTranspose:
        p.Conv3DParams = {act, {FilterAxis(3, 1, 1, 2, 1), FilterAxis(3, 1, 1, 1, 1), {2, 0, 1, 1, 1}}, 4, 8, 2, 1};
        break;
    case OperatorKindCrop:
        p.CropParams.activation = act;
        p.CropParams.axis = 2;
        p.CropParams.offsets = Shape{1, 2};
        break;
    case OperatorKindCropAndResize: p.CropAndResizeParams = {1, 0, 7, 9, 0.5f}; break;
    case OperatorKindDropout: p.DropoutParams = {0.25f, 1}; break;
    case OperatorKindElementWise:
        p.ElementWiseParams.activation = act;
        p.ElementWiseParams.elementWiseKind = ElementWiseKindSum;
        p.ElementWiseParams.coeffs = DnnSizeLimitedArray<float, 32>{0.5f, 2.0f};
        break;
    case OperatorKindFakeQuantize: p.FakeQuantizeParams = {{8, 1}, 1, 1}; break;
    case OperatorKindFlatten: p.FlattenParams = {1, 2}; break;
    case OperatorKindFullyConnected: p.FullyConnectedParams = {act, 16, 8, 1, 1}; break;
    case OperatorKindGather: p.GatherParams = {1, 1}; break;
    case OperatorKindGatherND: p.GatherNDParams = {1}; break;
    case OperatorKindGlobalPooling: p.GlobalPoolingParams = {act, PoolingKindMax}; break;
    case OperatorKindGroupNorm: p.GroupNormParams = {1e-5f, 4, 1}; break;
    case OperatorKindGru:
        for (auto& a : p.GruParams.activations) a = DnnOpActivationParams{13, 0, 0};
        p.GruParams.hiddenSize = 5;
        p.GruParams.linearBeforeReset = 1;
        p.GruParams.hasBias = 1;
        p.GruParams.hasClip = 1;
        p.GruParams.clip = 3.0f;
        p.GruParams.direction = RnnDirectionKindBidirectional;
        break;
    case OperatorKindInstanceNorm: p.InstanceNormParams = {1e-4f, 1}; break;
    case OperatorKindLayerNorm: p.LayerNormParams = {1e-5f, 1, 2}; break;
    case OperatorKindLpNorm: p.LpNormParams = {1, 2}; break;
    case OperatorKindLrn: p.LrnParams = {2, 1.0f, 1e-4f, 0.75f, 1}; break;
    case OperatorKindLstm:
        for (auto& a : p.LstmParams.activations) a = DnnOpActivationParams{17, 0, 0};
        p.LstmParams.hiddenSize = 6;
        p.LstmParams.useForget = 1;
        p.LstmParams.hasBias = 1;
        p.LstmParams.direction = RnnDirectionKindBackward;
        break;
    case OperatorKindMatMul: p.MatMulParams = {act, 1, 0}; break;
    case OperatorKindNormalize: p.NormalizeParams = {1, 1, 1e-6f}; break;
    case OperatorKindPad:
        p.PadParams.boundaryMode = PadBoundaryModeConstant;
        p.PadParams.padsB = DnnSizeLimitedArray<long long, 8>{0, 1};
        p.PadParams.padsE = DnnSizeLimitedArray<long long, 8>{2, 0};
        p.PadParams.constantDataKind = StorageDataKindFloat32;
        p.PadParams.floatConstant = 1.5f;
        p.PadParams.intConstant = 3;
        break;
    case OperatorKindPermute: p.PermuteParams.orders = Shape{0, 2, 1}; break;
    case OperatorKindPooling1D: p.Pooling1DParams = {act, FilterAxis(2, 0, 0, 2, 1), PoolingKindMax, 0, 1}; break;
    case OperatorKindPooling2D:
        p.Pooling2DParams = {act, {FilterAxis(2, 0, 0, 2, 1), FilterAxis(3, 1, 1, 1, 1)}, PoolingKindAvg, 0, 1};
        break;
    case OperatorKindPooling3D:
        p.Pooling3DParams = {
            act, {FilterAxis(2, 0, 0, 2, 1), FilterAxis(2, 0, 0, 2, 1), {2, 0, 0, 2, 1}}, PoolingKindMax, 0, 0};
        break;
    case OperatorKindReduce:
        p.ReduceParams.reduceKind = ReduceKindSumSquare;
        p.ReduceParams.keepDims = 1;
        p.ReduceParams.axes = Shape{1, -1};
        break;
    case OperatorKindReLayout: p.ReLayoutParams = {StorageDataKindFloat32, StorageDataKindFloat16}; break;
    case OperatorKindReshape: p.ReshapeParams.shapeOrOrders = Shape{2, -1}; break;
    case OperatorKindResize2D: p.Resize2DParams = {ResizeKindBilinear, 8, 6, 1, 0, 0.0f, 0.0f}; break;
    case OperatorKindRnn:
        p.RnnParams.forwardActivation = DnnOpActivationParams{17, 0, 0};
        p.RnnParams.backwardActivation = DnnOpActivationParams{17, 0, 0};
        p.RnnParams.hiddenSize = 3;
        p.RnnParams.hasBias = 1;
        p.RnnParams.direction = RnnDirectionKindForward;
        break;
    case OperatorKindScale: p.ScaleParams = {1, 1, 1}; break;
    case OperatorKindScatterND: p.ScatterNDParams = {ReduceKindSum}; break;
    case OperatorKindShape: p.ShapeParams = {StorageDataKindInt64}; break;
    case OperatorKindShuffleChannel: p.ShuffleChannelParams = {2}; break;
    case OperatorKindSplit:
        p.SplitParams.axis = 1;
        p.SplitParams.splitPoints = Shape{2, 3};
        break;
    case OperatorKindSlice:
        p.SliceParams.starts = Shape{0, 1};
        p.SliceParams.ends = Shape{2, 3};
        p.SliceParams.axes = Shape{1, 2};
        p.SliceParams.steps = Shape{1, 1};
        break;
    case OperatorKindSoftmax: p.SoftmaxParams = {1, 1.0f, 1}; break;
    case OperatorKindSqueeze: p.SqueezeParams.axes = Shape{0}; break;
    case OperatorKindUnary: p.UnaryParams = {UnaryKindSqrt}; break;
    case OperatorKindUnsqueeze: p.UnsqueezeParams.axes = Shape{0, 3}; break;
    case OperatorKindCustom: {
        PayloadCustomOp* object = new PayloadCustomOp();
        object->value = 0x12345678;
        // Assigning the custom object replaces the kind and params but keeps the name set above.
        op = DnnCustomOperatorPtr(object);
        break;
    }
    case OperatorKindDepthToSpace: p.DepthToSpaceParams = {2, DepthToSpaceKindCRD}; break;
    case OperatorKindSpaceToDepth: p.SpaceToDepthParams = {2}; break;
    case OperatorKindGatherElements: p.GatherElementsParams = {1, 1}; break;
    case OperatorKindScatterElements: p.ScatterElementsParams = {1, ReduceKindProd, 1, 0}; break;
    case OperatorKindCumSum: p.CumSumParams = {1, 0, 1, 1}; break;
    default: break; // Expand, Gemm, Range, Tile, Where: no parameters
    }
    // These are set after the switch so that the custom case, which reassigns the operator, also
    // reads operand 0 and writes operand 1.
    op.inputs = {0};
    op.outputs = {1};
    return op;
}

DnnModel EveryKindModel() {
    DnnModel m;
    m.name = "every kind";
    DnnReadWriteOperand a = RW("a"), b = RW("b");
    // Operand b is quantized with one scale of 0.5 and one zero point of -3. The buffers are sized
    // for one float and one zero point.
    b.tensorParams.isQuantized = 1;
    b.tensorParams.quantParams.range = {8, 1};
    b.tensorParams.quantParams.numScaleAndZeroPoints = 1;
    b.tensorParams.quantParams.scales.Create(4, 64);
    *b.tensorParams.quantParams.ScalesData() = 0.5f;
    b.tensorParams.quantParams.zeroPoints.Create(1, 64);
    *b.tensorParams.quantParams.ZeroPointsData() = -3;
    m.readWriteOperands = {a, b};
    DnnReadOnlyOperand w;
    w.name = "w";
    w.tensorParams.dataKind = StorageDataKindFloat32;
    w.tensorParams.logicShape = Shape{2};
    // 8 bytes hold the two floats that shape {2} needs.
    w.data.Create(8, 64);
    static_cast<float*>(w.data.Data())[0] = 1.0f;
    static_cast<float*>(w.data.Data())[1] = -2.0f;
    // A read-only operand with a name but no shape, kind or data.
    DnnReadOnlyOperand empty;
    empty.name = "no values";
    m.readOnlyOperands = {w, empty};
    // Each operator's index equals its kind, which is why operators[OperatorKindConv2D] finds the
    // convolution.
    for (int kind = 0; kind < OperatorKindCount; ++kind) m.operators.push_back(OperatorOfKind(kind));
    m.operators[OperatorKindConv2D].weights = {0};
    m.inputs = {0};
    m.outputs = {1};
    m.inLayouts = {DnnPhyscLayout(1, 0, 3)};
    // operator[] creates entries 42 and 7 in the Mtl tables, and Cuda entry 1 with an empty table.
    m.tuningTablesForMtl[42].table["conv"].params = {1, 2, 3};
    m.tuningTablesForMtl[7].table["pool"].params = {9};
    m.tuningTablesForCuda[1];
    return m;
}

namespace {

std::vector<uint8_t> FileOf(const DnnModel& model) {
    KvStream::SequentialOutputMem out;
    // A failed save yields an empty vector rather than partial bytes.
    if (!model.SaveBin(out)) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(out.GetData());
    return std::vector<uint8_t>(bytes, bytes + out.GetSize());
}

} // namespace

// Data flow: a uint8 image of 1x1x64x64 is cast to float. A 3x3 convolution with stride 1 and pad
// 1 gives 8 channels at 64x64. Each transposed convolution with kernel 2 and stride 2 doubles the
// sides, (64 - 1) x 2 + 2 = 128 and then 256, while the channels go 8 -> 4 -> 1.
DnnModel SuperResolutionNet() {
    DnnModel m;
    const auto tensor = [&m](const char* name, EStorageDataKind kind, Shape shape) {
        DnnReadWriteOperand t;
        t.name = name;
        t.tensorParams.dataKind = kind;
        t.tensorParams.logicShape = shape;
        return m.AddOperand(t);
    };
    const auto weight = [&m](const char* name, Shape shape, float scale) {
        DnnReadOnlyOperand w;
        w.name = name;
        w.tensorParams.dataKind = StorageDataKindFloat32;
        w.tensorParams.logicShape = shape;
        // ElementCount sizes the buffer. Values run through scale x (i mod 7 - 3) / 3, so they
        // cycle from -scale to +scale in steps of scale / 3.
        const int64_t count = w.tensorParams.ElementCount();
        w.data.Create(size_t(count) * sizeof(float), 64);
        float* values = static_cast<float*>(w.data.Data());
        for (int64_t i = 0; i < count; ++i) values[i] = scale * float(int(i % 7) - 3) / 3.0f;
        return m.AddOperand(w);
    };
    // The returned reference points into m.operators. Each call site uses it before the next
    // push_back, which may move the vector's storage.
    const auto op = [&m](int kind, const char* name, int input, int output, std::vector<int> weights,
                         ETensorLayoutKind layout, EStorageDataKind dataKind) -> DnnOperator& {
        DnnOperator o = MakeOp(kind, {input}, {output}, std::move(weights));
        o.name = name;
        o.physcLayout = DnnPhyscLayout(layout, DeviceKindCPU, dataKind);
        o.inLayouts = {o.physcLayout};
        o.outLayouts = {o.physcLayout};
        m.operators.push_back(o);
        return m.operators.back();
    };
    // Both axes get the same kernel, stride and explicit padding with dilation 1. There is one
    // group, and a bias is present.
    const auto conv = [](DnnOpConv2DParams& c, int inC, int outC, int kernel, int stride, int pad, int activation) {
        c.filter2DParams.height = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        c.filter2DParams.width = {kernel, PaddingKindExplicit, pad, pad, stride, 1};
        c.inputC = inC;
        c.outputC = outC;
        c.groups = 1;
        c.hasBias = 1;
        c.activation.activationKind = activation;
    };
    const int image = tensor("image", StorageDataKindUInt8, {1, 1, 64, 64});
    const int pixels = tensor("pixels", StorageDataKindFloat32, {1, 1, 64, 64});
    const int features = tensor("features", StorageDataKindFloat32, {1, 8, 64, 64});
    const int up2 = tensor("up2", StorageDataKindFloat32, {1, 4, 128, 128});
    const int up4 = tensor("upscaled", StorageDataKindFloat32, {1, 1, 256, 256});
    const int w1 = weight("conv.weight", {8, 1, 3, 3}, 1.0f / 255.0f), b1 = weight("conv.bias", {8}, 0.1f);
    const int w2 = weight("up1.weight", {4, 8, 2, 2}, 0.5f), b2 = weight("up1.bias", {4}, 0.1f);
    const int w3 = weight("up2.weight", {1, 4, 2, 2}, 0.5f), b3 = weight("up2.bias", {1}, 0.1f);
    // The cast runs with no layout and data kind Any, and converts into Float32.
    op(OperatorKindCast, "cast", image, pixels, {}, TensorLayoutKindNoLayout, StorageDataKindAny)
        .params.CastParams.toDataKind = StorageDataKindFloat32;
    conv(op(OperatorKindConv2D, "conv", pixels, features, {w1, b1}, TensorLayoutKindNCHW, StorageDataKindFloat32)
             .params.Conv2DParams,
         1, 8, 3, 1, 1, ActivationKindReLU);
    conv(op(OperatorKindConv2DTranspose, "up1", features, up2, {w2, b2}, TensorLayoutKindNCHW,
            StorageDataKindFloat32)
             .params.Conv2DTransposeParams,
         8, 4, 2, 2, 0, ActivationKindNone);
    conv(op(OperatorKindConv2DTranspose, "up2", up2, up4, {w3, b3}, TensorLayoutKindNCHW, StorageDataKindFloat32)
             .params.Conv2DTransposeParams,
         4, 1, 2, 2, 0, ActivationKindNone);
    // Inputs and outputs are set, then Link runs over the finished operator list, and only then
    // are the model's input and output layouts deduced.
    m.SetInputsAndOutputs({image}, {up4});
    m.Link(false);
    m.DeducePhyscLayoutsForModelInputOutputs();
    return m;
}

std::vector<uint8_t> SuperResolutionFileWith(SuperResolutionFlip flip) {
    DnnModel m = SuperResolutionNet();
    const std::vector<uint8_t> good = FileOf(m);
    // Operator 3 is "up2", after cast, conv and up1.
    DnnOpFilter1DParams& up2Rows = m.operators[3].params.Conv2DTransposeParams.filter2DParams.height;
    switch (flip) {
    case SuperResolutionFlip::Up2Dilation: up2Rows.dilation = 262145; break;
    case SuperResolutionFlip::Up2Stride: up2Rows.stride = 16386; break;
    // Changes the batch dimension of the model's input tensor.
    case SuperResolutionFlip::InputBatch: m.readWriteOperands[m.inputs[0]].tensorParams.logicShape[0] = 2049; break;
    }
    std::vector<uint8_t> bad = FileOf(m);
    size_t changed = 0;
    for (size_t i = 0; i < good.size() && i < bad.size(); ++i) changed += good[i] != bad[i] ? 1 : 0;
    // An empty result means the change did not map to exactly one byte of a file of the same size.
    if (good.empty() || bad.size() != good.size() || changed != 1) bad.clear();
    return bad;
}

} // namespace test
} // namespace dnn
} // namespace kova
