/*
 * Turns a Core ML model specification into plain text that tests can compare line by line.
 * PrintCoremlModel writes the spec version, one line per input and output feature through
 * PrintCoremlFeature, and then either the array shape mapping and one line per layer, or "no
 * network". PrintCoremlLayer prints the layer name and switches on the layer kind. It formats
 * elementwise and activation kinds itself and hands the five weighted kinds to ComputeLayerText.
 * Every other kind goes to ShapeLayerText, which falls back to "kind-<number>". Last come the
 * input and output names, with rank and dimensions wherever the layer carries tensor info. Join
 * and Sizes format every repeated field.
 */
#include "Support/Coreml/CoremlModelPrinter.h"

#include <sstream>

namespace kova {
namespace ucml {
namespace test {

namespace cml = CoreML::Specification;

namespace {

// Puts ", " between streamed elements. For example {1, 2, 3} gives "1, 2, 3" and an empty list
// gives "". It works for any repeated field or range whose elements can be written to a stream.
template<typename List>
std::string Join(const List& list) {
    std::ostringstream out;
    bool first = true;
    for (const auto& value : list) {
        out << (first ? "" : ", ") << value;
        first = false;
    }
    return out.str();
}

// Wraps Join in brackets, so {2, 3} gives "[2, 3]" and an empty field gives "[]".
template<typename List>
std::string Sizes(const List& list) {
    return "[" + Join(list) + "]";
}

// Names only FLOAT32, INT32 and INVALID. Any other data type prints as its number.
std::string DataTypeName(int dataType) {
    switch (dataType) {
    case cml::ArrayFeatureType_ArrayDataType_FLOAT32: return "FLOAT32";
    case cml::ArrayFeatureType_ArrayDataType_INT32: return "INT32";
    case cml::ArrayFeatureType_ArrayDataType_INVALID_ARRAY_DATA_TYPE: return "INVALID";
    default: return std::to_string(dataType);
    }
}

// The rank is the stored field, not a count of dimvalue entries. For example x with rank 4 and
// dims 1, 3, 8, 8 prints "x:4[1, 3, 8, 8]".
std::string TensorText(const std::string& name, const cml::Tensor& tensor) {
    return name + ":" + std::to_string(tensor.rank()) + Sizes(tensor.dimvalue());
}

// Switches on which nonlinearity the oneof holds and adds that kind's parameters. An unset or
// unlisted case prints "activation-" and the case number.
std::string ActivationText(const cml::ActivationParams& params) {
    std::ostringstream out;
    switch (params.NonlinearityType_case()) {
    case cml::ActivationParams::kLinear:
        out << "linear " << params.linear().alpha() << " " << params.linear().beta();
        break;
    case cml::ActivationParams::kReLU: out << "relu"; break;
    case cml::ActivationParams::kLeakyReLU: out << "leaky-relu " << params.leakyrelu().alpha(); break;
    case cml::ActivationParams::kThresholdedReLU: out << "thresholded-relu " << params.thresholdedrelu().alpha(); break;
    // PReLU and parametric softplus print their per-channel float lists inside braces, for example
    // "prelu {0.1, 0.2}".
    case cml::ActivationParams::kPReLU: out << "prelu {" << Join(params.prelu().alpha().floatvalue()) << "}"; break;
    case cml::ActivationParams::kTanh: out << "tanh"; break;
    case cml::ActivationParams::kScaledTanh:
        out << "scaled-tanh " << params.scaledtanh().alpha() << " " << params.scaledtanh().beta();
        break;
    case cml::ActivationParams::kSigmoid: out << "sigmoid"; break;
    case cml::ActivationParams::kELU: out << "elu " << params.elu().alpha(); break;
    case cml::ActivationParams::kSoftsign: out << "softsign"; break;
    case cml::ActivationParams::kSoftplus: out << "softplus"; break;
    case cml::ActivationParams::kParametricSoftplus:
        out << "parametric-softplus {" << Join(params.parametricsoftplus().alpha().floatvalue()) << "} {"
            << Join(params.parametricsoftplus().beta().floatvalue()) << "}";
        break;
    default: out << "activation-" << params.NonlinearityType_case(); break;
    }
    return out.str();
}

// The layers that move, pick, pad, resample or reduce values; "kind-<case>"
// for any other.
std::string ShapeLayerText(const cml::NeuralNetworkLayer& layer) {
    // Each case names the layer and appends its static attributes. Dynamic reshape and broadcast
    // have no such attributes and print only their names.
    std::ostringstream out;
    switch (layer.layer_case()) {
    case cml::NeuralNetworkLayer::kConcatND: out << "concat " << layer.concatnd().axis(); break;
    case cml::NeuralNetworkLayer::kSplitND:
        out << "split " << layer.splitnd().axis();
        // A split prints its explicit sizes when any are given, and otherwise its part count.
        if (layer.splitnd().splitsizes_size() > 0) {
            out << " sizes " << Sizes(layer.splitnd().splitsizes());
        } else {
            out << " parts " << layer.splitnd().numsplits();
        }
        break;
    case cml::NeuralNetworkLayer::kSliceStatic: {
        const cml::SliceStaticLayerParams& slice = layer.slicestatic();
        // Prints all five slice lists in a fixed order: begin, end, strides, then begin masks and
        // end masks.
        out << "slice begin " << Sizes(slice.beginids()) << " end " << Sizes(slice.endids()) << " strides "
            << Sizes(slice.strides()) << " masks " << Sizes(slice.beginmasks()) << " " << Sizes(slice.endmasks());
        break;
    }
    case cml::NeuralNetworkLayer::kTranspose: out << "transpose " << Sizes(layer.transpose().axes()); break;
    case cml::NeuralNetworkLayer::kRankPreservingReshape:
        out << "rank-preserving-reshape " << Sizes(layer.rankpreservingreshape().targetshape());
        break;
    case cml::NeuralNetworkLayer::kReshapeStatic:
        out << "reshape-static " << Sizes(layer.reshapestatic().targetshape());
        break;
    case cml::NeuralNetworkLayer::kReshapeDynamic: out << "reshape-dynamic"; break;
    case cml::NeuralNetworkLayer::kFlattenTo2D: out << "flatten " << layer.flattento2d().axis(); break;
    case cml::NeuralNetworkLayer::kSqueeze:
        // With squeezeall set, the axes list is replaced by "all".
        out << "squeeze " << (layer.squeeze().squeezeall() ? "all" : Sizes(layer.squeeze().axes()));
        break;
    case cml::NeuralNetworkLayer::kExpandDims: out << "expand-dims " << Sizes(layer.expanddims().axes()); break;
    case cml::NeuralNetworkLayer::kBroadcastToStatic:
        out << "broadcast-to " << Sizes(layer.broadcasttostatic().targetshape());
        break;
    case cml::NeuralNetworkLayer::kBroadcastToDynamic: out << "broadcast-to-dynamic"; break;
    case cml::NeuralNetworkLayer::kTile: out << "tile " << Sizes(layer.tile().reps()); break;
    case cml::NeuralNetworkLayer::kReorganizeData: {
        // The stored mode indexes the name table. Any value outside 0 to 2 prints "?" so the
        // lookup never leaves the table.
        static const char* const modes[] = {"SPACE_TO_DEPTH", "DEPTH_TO_SPACE", "PIXEL_SHUFFLE"};
        const int mode = layer.reorganizedata().mode();
        out << "reorganize " << (mode >= 0 && mode < 3 ? modes[mode] : "?") << " "
            << layer.reorganizedata().blocksize();
        break;
    }
    case cml::NeuralNetworkLayer::kGather: out << "gather " << layer.gather().axis(); break;
    case cml::NeuralNetworkLayer::kGatherAlongAxis:
        out << "gather-along-axis " << layer.gatheralongaxis().axis();
        break;
    case cml::NeuralNetworkLayer::kScatterAlongAxis: {
        static const char* const modes[] = {"SCATTER_UPDATE", "SCATTER_ADD", "SCATTER_SUB", "SCATTER_MUL",
                                            "SCATTER_DIV",    "SCATTER_MAX", "SCATTER_MIN"};
        // Same guard as above, over the seven scatter modes: a value outside 0 to 6 prints "?".
        const int mode = layer.scatteralongaxis().mode();
        out << "scatter-along-axis " << layer.scatteralongaxis().axis() << " "
            << (mode >= 0 && mode < 7 ? modes[mode] : "?");
        break;
    }
    case cml::NeuralNetworkLayer::kPadding: {
        const cml::PaddingLayerParams& padding = layer.padding();
        out << "padding ";
        // The padding kind is a nested oneof, and an unset kind prints "none". Each border amount
        // is then added as "{start, end}".
        switch (padding.PaddingType_case()) {
        case cml::PaddingLayerParams::kConstant: out << "constant " << padding.constant().value(); break;
        case cml::PaddingLayerParams::kReflection: out << "reflection"; break;
        case cml::PaddingLayerParams::kReplication: out << "replication"; break;
        default: out << "none"; break;
        }
        for (const cml::BorderAmounts_EdgeSizes& edges : padding.paddingamounts().borderamounts())
            out << " {" << edges.startedgesize() << ", " << edges.endedgesize() << "}";
        break;
    }
    case cml::NeuralNetworkLayer::kConstantPad:
        out << "constant-pad " << layer.constantpad().value() << " " << Sizes(layer.constantpad().padamounts())
            << (layer.constantpad().padtogivenoutputsizemode() ? " to-size" : "");
        break;
    case cml::NeuralNetworkLayer::kUpsample: {
        const cml::UpsampleLayerParams& upsample = layer.upsample();
        static const char* const linear[] = {"DEFAULT", "ALIGN_CORNERS_TRUE", "ALIGN_CORNERS_FALSE"};
        const int mode = upsample.linearupsamplemode();
        // Any interpolation mode other than NN prints BILINEAR. The linear mode name is
        // index-guarded like the other tables. The integer and fractional factor lists each appear
        // only when not empty.
        out << "upsample " << (upsample.mode() == cml::UpsampleLayerParams_InterpolationMode_NN ? "NN" : "BILINEAR")
            << " " << (mode >= 0 && mode < 3 ? linear[mode] : "?");
        if (upsample.scalingfactor_size() > 0) out << " factors " << Sizes(upsample.scalingfactor());
        if (upsample.fractionalscalingfactor_size() > 0)
            out << " fractional " << Sizes(upsample.fractionalscalingfactor());
        break;
    }
// Each expansion is a full case label for one reduce kind. The field argument is the lower-case
// accessor for that kind's parameters. The #undef keeps the macro from reaching code past this
// switch.
#define KOVA_PRINT_REDUCE(Case, field, text)                                                                           \
    case cml::NeuralNetworkLayer::Case:                                                                                \
        out << text " axes " << Sizes(layer.field().axes()) << (layer.field().reduceall() ? " all" : "")               \
            << (layer.field().keepdims() ? " keep" : "");                                                              \
        break;
        KOVA_PRINT_REDUCE(kReduceL1, reducel1, "reduce-l1")
        KOVA_PRINT_REDUCE(kReduceL2, reducel2, "reduce-l2")
        KOVA_PRINT_REDUCE(kReduceLogSum, reducelogsum, "reduce-log-sum")
        KOVA_PRINT_REDUCE(kReduceLogSumExp, reducelogsumexp, "reduce-log-sum-exp")
        KOVA_PRINT_REDUCE(kReduceMax, reducemax, "reduce-max")
        KOVA_PRINT_REDUCE(kReduceMean, reducemean, "reduce-mean")
        KOVA_PRINT_REDUCE(kReduceMin, reducemin, "reduce-min")
        KOVA_PRINT_REDUCE(kReduceProd, reduceprod, "reduce-prod")
        KOVA_PRINT_REDUCE(kReduceSum, reducesum, "reduce-sum")
        KOVA_PRINT_REDUCE(kReduceSumSquare, reducesumsquare, "reduce-sum-square")
#undef KOVA_PRINT_REDUCE
    default: out << "kind-" << layer.layer_case(); break;
    }
    return out.str();
}

// With same set, only the asymmetry mode is printed, and any value other than BOTTOM_RIGHT_HEAVY
// prints TOP_LEFT_HEAVY. Callers pass true only for the kSame case, so an unset padding prints
// "valid", followed by any border amounts in brackets.
std::string PaddingText(bool same, const cml::SamePadding& samePadding, const cml::ValidPadding& valid) {
    std::ostringstream out;
    if (same) {
        out << "same "
            << (samePadding.asymmetrymode() == cml::SamePadding_SamePaddingMode_BOTTOM_RIGHT_HEAVY
                    ? "BOTTOM_RIGHT_HEAVY"
                    : "TOP_LEFT_HEAVY");
        return out.str();
    }
    out << "valid";
    for (const cml::BorderAmounts_EdgeSizes& edges : valid.paddingamounts().borderamounts()) {
        out << " [" << edges.startedgesize() << ", " << edges.endedgesize() << "]";
    }
    return out.str();
}

// The compute layers: sizes and flags, and how many weight values each holds.
std::string ComputeLayerText(const cml::NeuralNetworkLayer& layer) {
    std::ostringstream out;
    switch (layer.layer_case()) {
    case cml::NeuralNetworkLayer::kConvolution: {
        const cml::ConvolutionLayerParams& conv = layer.convolution();
        // The value counts come from the float lists only, so weights stored in any other form
        // count as 0. For example a 3x3 convolution from 1 to 2 channels with float weights shows
        // "values 18 2".
        out << (conv.isdeconvolution() ? "deconvolution" : "convolution") << " out " << conv.outputchannels()
            << " kernel-channels " << conv.kernelchannels() << " groups " << conv.ngroups() << " kernel "
            << Sizes(conv.kernelsize()) << " stride " << Sizes(conv.stride()) << " dilation "
            << Sizes(conv.dilationfactor()) << " "
            << PaddingText(conv.ConvolutionPaddingType_case() == cml::ConvolutionLayerParams::kSame, conv.same(),
                           conv.valid())
            << " bias " << conv.hasbias() << " values " << conv.weights().floatvalue_size() << " "
            << conv.bias().floatvalue_size();
        break;
    }
    case cml::NeuralNetworkLayer::kPooling: {
        const cml::PoolingLayerParams& pooling = layer.pooling();
        // Any pooling type other than MAX or AVERAGE prints L2.
        const char* type = pooling.type() == cml::PoolingLayerParams_PoolingType_MAX       ? "MAX"
                           : pooling.type() == cml::PoolingLayerParams_PoolingType_AVERAGE ? "AVERAGE"
                                                                                           : "L2";
        // Global pooling prints only its type, because kernel, stride and padding do not apply to
        // it.
        if (pooling.globalpooling()) {
            out << "global-pooling " << type;
            break;
        }
        out << "pooling " << type << " kernel " << Sizes(pooling.kernelsize()) << " stride " << Sizes(pooling.stride())
            << " "
            << PaddingText(pooling.PoolingPaddingType_case() == cml::PoolingLayerParams::kSame, pooling.same(),
                           pooling.valid())
            << " exclude-padding " << pooling.avgpoolexcludepadding();
        break;
    }
    case cml::NeuralNetworkLayer::kInnerProduct: {
        const cml::InnerProductLayerParams& product = layer.innerproduct();
        out << "inner-product " << product.inputchannels() << " -> " << product.outputchannels() << " bias "
            << product.hasbias() << " values " << product.weights().floatvalue_size() << " "
            << product.bias().floatvalue_size();
        break;
    }
    case cml::NeuralNetworkLayer::kBatchedMatmul: {
        const cml::BatchedMatMulLayerParams& matmul = layer.batchedmatmul();
        out << "batched-matmul " << matmul.weightmatrixfirstdimension() << " x " << matmul.weightmatrixseconddimension()
            << " transpose " << matmul.transposea() << " " << matmul.transposeb() << " bias " << matmul.hasbias()
            << " values " << matmul.weights().floatvalue_size() << " " << matmul.bias().floatvalue_size();
        break;
    }
    case cml::NeuralNetworkLayer::kBatchnorm: {
        const cml::BatchnormLayerParams& norm = layer.batchnorm();
        out << "batchnorm " << norm.channels() << " eps " << norm.epsilon() << " mean-var " << norm.computemeanvar()
            << " instance " << norm.instancenormalization() << " values " << norm.gamma().floatvalue_size() << " "
            << norm.beta().floatvalue_size() << " " << norm.mean().floatvalue_size() << " "
            << norm.variance().floatvalue_size();
        break;
    }
    // Only the five kinds above are routed here, so this empty result is never reached from
    // PrintCoremlLayer.
    default: break;
    }
    return out.str();
}

} // namespace

// Prints the feature name. A feature that is not a multi-array gets a marker and nothing else. A
// multi-array adds its data type and default shape, then each enumerated shape when the shape is
// flexible in that way.
std::string PrintCoremlFeature(const cml::FeatureDescription& feature) {
    std::ostringstream out;
    out << feature.name();
    if (feature.type().Type_case() != cml::FeatureType::kMultiArrayType) {
        out << " not-a-multi-array";
        return out.str();
    }
    const cml::ArrayFeatureType& array = feature.type().multiarraytype();
    out << " " << DataTypeName(array.datatype()) << " " << Sizes(array.shape());
    if (array.ShapeFlexibility_case() == cml::ArrayFeatureType::kEnumeratedShapes) {
        out << " enumerated";
        for (const cml::ArrayFeatureType_Shape& shape : array.enumeratedshapes().shapes())
            out << " " << Sizes(shape.shape());
    }
    return out.str();
}

std::string PrintCoremlLayer(const cml::NeuralNetworkLayer& layer) {
    std::ostringstream out;
    out << "layer " << layer.name() << " ";
    switch (layer.layer_case()) {
    case cml::NeuralNetworkLayer::kActivation: out << ActivationText(layer.activation()); break;
    case cml::NeuralNetworkLayer::kUnary: {
        const cml::UnaryFunctionLayerParams& unary = layer.unary();
        static const char* const names[] = {"SQRT", "RSQRT", "INVERSE", "POWER", "EXP", "LOG", "ABS", "THRESHOLD"};
        // The unary type indexes eight names. Any value outside 0 to 7 prints "?".
        out << "unary " << (unary.type() >= 0 && unary.type() < 8 ? names[unary.type()] : "?") << " shift "
            << unary.shift() << " scale " << unary.scale();
        break;
    }
    case cml::NeuralNetworkLayer::kAdd: out << "sum alpha " << layer.add().alpha(); break;
    case cml::NeuralNetworkLayer::kMultiply: out << "product alpha " << layer.multiply().alpha(); break;
    case cml::NeuralNetworkLayer::kMax: out << "max"; break;
    case cml::NeuralNetworkLayer::kClip: out << "clip " << layer.clip().minval() << " " << layer.clip().maxval(); break;
    case cml::NeuralNetworkLayer::kClampedReLU:
        out << "clamped-relu " << layer.clampedrelu().alpha() << " " << layer.clampedrelu().beta();
        break;
    case cml::NeuralNetworkLayer::kCeil: out << "ceil"; break;
    case cml::NeuralNetworkLayer::kFloor: out << "floor"; break;
    case cml::NeuralNetworkLayer::kErf: out << "erf"; break;
    case cml::NeuralNetworkLayer::kSin: out << "sin"; break;
    case cml::NeuralNetworkLayer::kCos: out << "cos"; break;
    case cml::NeuralNetworkLayer::kTan: out << "tan"; break;
    case cml::NeuralNetworkLayer::kAsin: out << "asin"; break;
    case cml::NeuralNetworkLayer::kAcos: out << "acos"; break;
    case cml::NeuralNetworkLayer::kAtan: out << "atan"; break;
    case cml::NeuralNetworkLayer::kSinh: out << "sinh"; break;
    case cml::NeuralNetworkLayer::kCosh: out << "cosh"; break;
    case cml::NeuralNetworkLayer::kTanh: out << "tanh-layer"; break;
    case cml::NeuralNetworkLayer::kAsinh: out << "asinh"; break;
    case cml::NeuralNetworkLayer::kAcosh: out << "acosh"; break;
    case cml::NeuralNetworkLayer::kAtanh: out << "atanh"; break;
    case cml::NeuralNetworkLayer::kGelu: out << "gelu " << layer.gelu().mode(); break;
    case cml::NeuralNetworkLayer::kEqual: out << "equal " << layer.equal().alpha(); break;
    case cml::NeuralNetworkLayer::kNotEqual: out << "not-equal " << layer.notequal().alpha(); break;
    case cml::NeuralNetworkLayer::kLessThan: out << "less " << layer.lessthan().alpha(); break;
    case cml::NeuralNetworkLayer::kLessEqual: out << "less-equal " << layer.lessequal().alpha(); break;
    case cml::NeuralNetworkLayer::kGreaterThan: out << "greater " << layer.greaterthan().alpha(); break;
    case cml::NeuralNetworkLayer::kGreaterEqual: out << "greater-equal " << layer.greaterequal().alpha(); break;
    case cml::NeuralNetworkLayer::kLogicalAnd: out << "and"; break;
    case cml::NeuralNetworkLayer::kLogicalOr: out << "or"; break;
    case cml::NeuralNetworkLayer::kLogicalXor: out << "xor"; break;
    case cml::NeuralNetworkLayer::kAddBroadcastable: out << "add"; break;
    case cml::NeuralNetworkLayer::kSubtractBroadcastable: out << "subtract"; break;
    case cml::NeuralNetworkLayer::kMultiplyBroadcastable: out << "multiply"; break;
    case cml::NeuralNetworkLayer::kDivideBroadcastable: out << "divide"; break;
    case cml::NeuralNetworkLayer::kPowBroadcastable: out << "pow"; break;
    case cml::NeuralNetworkLayer::kMaxBroadcastable: out << "maximum"; break;
    case cml::NeuralNetworkLayer::kMinBroadcastable: out << "minimum"; break;
    case cml::NeuralNetworkLayer::kWhereBroadcastable: out << "where"; break;
    case cml::NeuralNetworkLayer::kSoftmaxND: out << "softmax " << layer.softmaxnd().axis(); break;
    case cml::NeuralNetworkLayer::kArgMax:
        out << "argmax " << layer.argmax().axis() << (layer.argmax().removedim() ? " remove" : " keep");
        break;
    case cml::NeuralNetworkLayer::kArgMin:
        out << "argmin " << layer.argmin().axis() << (layer.argmin().removedim() ? " remove" : " keep");
        break;
    case cml::NeuralNetworkLayer::kGetShape: out << "shape"; break;
    case cml::NeuralNetworkLayer::kLoadConstantND:
        out << "constant " << Sizes(layer.loadconstantnd().shape()) << " {"
            << Join(layer.loadconstantnd().data().floatvalue()) << "}";
        break;
    // All five weighted kinds share one handler, which prints their sizes and weight counts.
    case cml::NeuralNetworkLayer::kConvolution:
    case cml::NeuralNetworkLayer::kPooling:
    case cml::NeuralNetworkLayer::kInnerProduct:
    case cml::NeuralNetworkLayer::kBatchedMatmul:
    case cml::NeuralNetworkLayer::kBatchnorm: out << ComputeLayerText(layer); break;
    default: out << ShapeLayerText(layer); break;
    }
    out << " in";
    // Each input prints as name:rank[dims] when inputtensor has an entry at the same index, and as
    // the bare name otherwise. This lets the two lists differ in length. Outputs below follow the
    // same rule.
    for (int i = 0; i < layer.input_size(); ++i) {
        out << " "
            << (i < layer.inputtensor_size() ? TensorText(layer.input(i), layer.inputtensor(i)) : layer.input(i));
    }
    out << " out";
    for (int i = 0; i < layer.output_size(); ++i) {
        out << " "
            << (i < layer.outputtensor_size() ? TensorText(layer.output(i), layer.outputtensor(i)) : layer.output(i));
    }
    return out.str();
}

// One line per item, each ending in a newline, so a test can compare the whole text or search for
// single lines.
std::string PrintCoremlModel(const cml::Model& model) {
    std::ostringstream out;
    out << "version " << model.specificationversion() << "\n";
    for (const cml::FeatureDescription& input : model.description().input()) {
        out << "input " << PrintCoremlFeature(input) << "\n";
    }
    for (const cml::FeatureDescription& output : model.description().output()) {
        out << "output " << PrintCoremlFeature(output) << "\n";
    }
    if (model.Type_case() == cml::Model::kNeuralNetwork) {
        // The shape mapping is an enum and is written as its number.
        out << "mapping " << model.neuralnetwork().arrayinputshapemapping() << "\n";
        for (const cml::NeuralNetworkLayer& layer : model.neuralnetwork().layers()) {
            out << PrintCoremlLayer(layer) << "\n";
        }
    } else {
        out << "no network\n";
    }
    return out.str();
}

} // namespace test
} // namespace ucml
} // namespace kova
