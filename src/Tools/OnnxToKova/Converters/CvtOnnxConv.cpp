/*
 * Turns ONNX Conv and ConvTranspose nodes into 1-D, 2-D or 3-D convolution records, chosen by the
 * filter initialiser's rank. Filter() checks the input count and finds the filter. ConvertParam
 * derives kernel, stride, dilation and pads, folds ConvTranspose's output_padding into the end
 * pads, works out input channels from the filter's element count, and writes the per-rank record
 * and the channel-first layouts. ConvTranspose chooses its own kind before the shared step, which
 * keeps any kind already set. AddWeight copies the filter and the optional bias, in input order,
 * as the weights.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxConv.h"

#include <climits>
#include <vector>

#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

// The kernel geometry reader's bound on "kernel_shape", applied alike to a
// kernel taken from the filter.
constexpr long long kMaxFilterExtent = 128;

// Packs one spatial axis; with same set the pad values are still stored, and only the padding kind
// differs.
dnn::DnnOpFilter1DParams Axis(unsigned kernel, bool same, unsigned padBefore, unsigned padAfter, unsigned stride,
                              unsigned dilation) {
    dnn::DnnOpFilter1DParams axis{};
    axis.kernelSize = static_cast<int>(kernel);
    axis.paddingKind = same ? dnn::PaddingKindSame : dnn::PaddingKindExplicit;
    axis.paddingBefore = static_cast<int>(padBefore);
    axis.paddingAfter = static_cast<int>(padAfter);
    axis.stride = static_cast<int>(stride);
    axis.dilation = static_cast<int>(dilation);
    return axis;
}

} // namespace

const dnn::DnnReadOnlyOperand* CvtOnnxConvBase::Filter() {
    const int count = mpNode->input_size();
    if (count != 2 && count != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2 or 3, rather than: " << count;
        return nullptr;
    }
    // Input 1 is the filter; a null result means it is not a read-only operand, and every caller
    // then fails the node.
    return mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
}

bool CvtOnnxConvTranspose::ConvertParam() {
    const dnn::DnnReadOnlyOperand* filter = Filter();
    if (!filter) return false;
    // Only rank 3 or 4 is taken here, so a 5-D filter, which the shared path would accept, is
    // refused for ConvTranspose.
    const int rank = filter->tensorParams.logicShape.Size();
    if (rank == 3) {
        mOperator.kind = dnn::OperatorKindConv1DTranspose;
    } else if (rank == 4) {
        mOperator.kind = dnn::OperatorKindConv2DTranspose;
    } else {
        KV_LOGE << mLabel << ": Invalid dimension (" << rank << ") of weight";
        return false;
    }
    // The kind is already set, so the shared step below keeps it instead of choosing a Conv kind.
    return CvtOnnxConvBase::ConvertParam();
}

bool CvtOnnxConvBase::ConvertParam() {
    const dnn::DnnReadOnlyOperand* filter = Filter();
    if (!filter) return false;
    const auto& shape = filter->tensorParams.logicShape;
    const int rank = shape.Size();
    // The rank counts output channels, input channels per group, then one to three spatial
    // extents.
    if (rank < 3 || rank > 5) {
        KV_LOGE << mLabel << ": Invalid dimension (" << rank << ") of weight";
        return false;
    }
    const int axes = rank - 2;

    // Outermost spatial axis first: (w), (h, w) or (d, h, w). Without
    // "kernel_shape" the kernel is the filter's spatial extent, as ONNX
    // defines it.
    unsigned kernel[3] = {1, 1, 1}, stride[3] = {1, 1, 1}, dilation[3] = {1, 1, 1};
    unsigned padBegin[3] = {0, 0, 0}, padEnd[3] = {0, 0, 0};
    const bool kernelGiven = OnnxAttribute(*mpNode).At("kernel_shape") != nullptr;
    // Runs only without "kernel_shape"; otherwise kernel is passed to GetKernelParams still
    // holding ones.
    for (int axis = 0; axis < axes && !kernelGiven; ++axis) {
        const long long extent = shape[2 + axis];
        // Negative extents and extents above the reader's bound are refused, for example a spatial
        // extent of 200.
        if (extent < 0 || extent > kMaxFilterExtent) {
            KV_LOGE << mLabel << ": weight extent " << extent << " on spatial axis " << axis << " is outside [0, "
                    << kMaxFilterExtent << "]";
            return false;
        }
        kernel[axis] = static_cast<unsigned>(extent);
    }
    bool same = false;
    if (!GetKernelParams(axes, kernel, stride, dilation, padBegin, padEnd, same)) return false;
    // Whatever GetKernelParams leaves in kernel must equal the filter's extent axis by axis, so a
    // "kernel_shape" of 3 against a filter extent of 5 is refused.
    for (int axis = 0; axis < axes; ++axis) {
        if (shape[2 + axis] != static_cast<long long>(kernel[axis])) {
            KV_LOGE << mLabel << ": kernel_shape " << kernel[axis] << " on spatial axis " << axis
                    << " differs from the weight's extent " << shape[2 + axis];
            return false;
        }
    }

    if (mTranspose) {
        // ONNX's output_padding lengthens the output at the end of each axis.
        // Taking it off the end padding gives the same shape and values, as
        // long as that padding covers it; otherwise the node is refused
        // rather than converted a row short.
        const OnnxAttribute attributes(*mpNode);
        std::vector<long long> outputPadding;
        // A missing or unreadable attribute leaves the pads as they are.
        if (attributes.At("output_padding") && attributes.Get(outputPadding, "output_padding").IsOk()) {
            if (static_cast<int>(outputPadding.size()) != axes) {
                KV_LOGE << mLabel << ": output_padding should have " << axes
                        << " values, rather than: " << outputPadding.size();
                return false;
            }
            for (int axis = 0; axis < axes; ++axis) {
                const long long extra = outputPadding[axis];
                if (extra == 0) continue;
                // Refused: a negative value, any nonzero value with same padding, and a value
                // above the axis's end pad; for example padEnd 1 with output_padding 1 becomes
                // padEnd 0, while output_padding 2 is refused.
                if (extra < 0 || same || extra > static_cast<long long>(padEnd[axis])) {
                    KV_LOGE << mLabel << ": output_padding " << extra
                            << " is only supported within explicit end padding, rather than: " << padEnd[axis];
                    return false;
                }
                padEnd[axis] -= static_cast<unsigned>(extra);
            }
        }
    }

    long long group = 1;
    // group defaults to 1 when absent; the INT_MAX bound keeps the later int casts exact.
    if (!GetOptionalAttribute(OnnxAttribute(*mpNode), group, "group")) return false;
    if (group < 1 || group > INT_MAX) {
        KV_LOGE << mLabel << ": group MUST >= 1, rather than: " << group;
        return false;
    }
    const int hasBias = mpNode->input_size() == 3 ? 1 : 0;

    // E / V is the filter's second dimension (input channels per group).
    const long long elements = filter->tensorParams.ElementCount();
    // window is output channels times kernel volume, so elements / window is the input channel
    // count per group; for example a (8, 4, 3, 3) filter has 288 elements and window 72, giving 4,
    // and with group 2 inputChannels is 8.
    long long window = shape[0];
    for (int axis = 0; axis < axes; ++axis) window *= kernel[axis];
    if (elements < 0) return false;
    if (window > 0 && elements % window != 0) {
        KV_LOGE << mLabel << ": Illegal weight data size: " << elements;
        return false;
    }
    // With window 0 (a zero extent or no output channels) the division is skipped and
    // inputChannels is 0.
    const long long inputChannels = window > 0 ? group * (elements / window) : 0;
    if (inputChannels > INT_MAX) {
        KV_LOGE << mLabel << ": Illegal weight data size: " << elements;
        return false;
    }

    // A negative kind means none has been chosen yet; index axes - 1 maps one, two or three
    // spatial axes to Conv1D, Conv2D or Conv3D.
    if (mOperator.kind < 0) {
        static const int kKinds[3] = {dnn::OperatorKindConv1D, dnn::OperatorKindConv2D, dnn::OperatorKindConv3D};
        mOperator.kind = kKinds[axes - 1];
    }
    static const int kLayouts[3] = {TensorLayoutKindNCW, TensorLayoutKindNCHW, TensorLayoutKindNCDHW};
    // Input, output and operator all get the same channel-first layout for the rank.
    const dnn::DnnPhyscLayout layout(kLayouts[axes - 1], 0, 0);
    mOperator.inLayouts.assign(1, layout);
    mOperator.outLayouts.assign(1, layout);
    mOperator.physcLayout = layout;

    // The 1-D, 2-D and 3-D records (and their transposed twins) share the
    // layout of activation, geometry, inputC, outputC, groups, hasBias up
    // to the geometry, which is written per form.
    const dnn::DnnOpActivationParams noActivation{dnn::ActivationKindNone, 0.0f, 0.0f};
    dnn::DnnOperatorParams& params = mOperator.params;
    const int last = axes - 1; // the width axis
    auto fill = [&](auto& record) {
        record.activation = noActivation;
        record.inputC = static_cast<int>(inputChannels);
        record.outputC = shape[0];
        record.groups = static_cast<int>(group);
        record.hasBias = hasBias;
    };
    if (axes == 1) {
        dnn::DnnOpConv1DParams& record = params.Conv1DParams;
        fill(record);
        record.filter1DParams = Axis(kernel[0], same, padBegin[0], padEnd[0], stride[0], dilation[0]);
    } else if (axes == 2) {
        dnn::DnnOpConv2DParams& record = params.Conv2DParams;
        fill(record);
        record.filter2DParams.width = Axis(kernel[1], same, padBegin[1], padEnd[1], stride[1], dilation[1]);
        // ONNX lists spatial axes outermost first, so in 2-D axis 0 is the height and axis 1 the
        // width.
        record.filter2DParams.height = Axis(kernel[0], same, padBegin[0], padEnd[0], stride[0], dilation[0]);
    } else {
        dnn::DnnOpConv3DParams& record = params.Conv3DParams;
        fill(record);
        record.filter3DParams.width =
            Axis(kernel[last], same, padBegin[last], padEnd[last], stride[last], dilation[last]);
        record.filter3DParams.height = Axis(kernel[1], same, padBegin[1], padEnd[1], stride[1], dilation[1]);
        // Depth takes axis 0 and is brace-initialised from the same five values instead of being
        // built by Axis.
        record.filter3DParams.depth = {static_cast<int>(kernel[0]), static_cast<int>(padBegin[0]),
                                       static_cast<int>(padEnd[0]), static_cast<int>(stride[0]),
                                       static_cast<int>(dilation[0])};
    }
    if (mVerbose) {
        KV_LOGV << "    groups  = " << group;
        KV_LOGV << "    hasBias  = " << hasBias;
    }
    return true;
}

bool CvtOnnxConvBase::AddWeight() {
    const int count = mpNode->input_size();
    if (count != 2 && count != 3) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2 or 3, rather than: " << count;
        return false;
    }
    // Starts at 1 to skip the data input; each weight is pushed as a copy, filter first, then
    // bias.
    for (int i = 1; i < count; ++i) {
        const std::string& name = mpNode->input(i);
        if (mVerbose) KV_LOGI << "conv_input[" << i << "] = " << name;
        const dnn::DnnReadOnlyOperand* weight = mpOnnxModel->GetReadOnlyOperand(name);
        // Unlike Filter(), a missing operand here is logged by name.
        if (!weight) {
            KV_LOGE << mLabel << ": Can't find weight: " << name;
            return false;
        }
        mWeights.push_back(*weight);
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
