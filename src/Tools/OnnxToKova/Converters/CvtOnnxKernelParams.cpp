// The kernel geometry readers shared by the convolution and pooling
// converters.

#include <string>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Foundation/KvStatus.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

namespace {

// Kernel extents, strides and dilations above this are refused: the
// kernels' window loops and cost estimates are sized for it.
constexpr long long kMaxWindowValue = 128;
// Pads are checked on their 64-bit ONNX value, so a negative or huge pad is
// never stored as a wrapped unsigned size. The bound lies beyond the widest
// window the limits above allow (128 x 127 + 1), so a valid model never
// meets it.
constexpr long long kMaxPad = 16384;

// Indexed by [axes - 1][axis]. The 1-D row is never read, because ListingName returns before using
// it.
const char* const kAxisSuffix[3][3] = {{""}, {"H", "W"}, {"D", "H", "W"}};

// "    kernelH  = " and its kin; the 1-D form has no axis suffix.
std::string ListingName(int axes, const char* name, int axis) {
    // ListingName(1, "stride", 0) gives "    stride   = ", and ListingName(2, "kernel", 0) gives "
    // kernelH  = ".
    if (axes == 1) return std::string("    ") + name + "   = ";
    return std::string("    ") + name + kAxisSuffix[axes - 1][axis] + "  = ";
}

} // namespace

// Reads the window attributes, then auto_pad or the explicit pads, into arrays with one slot per
// axis. An absent attribute leaves its slots as the caller filled them. sameUpper is set only for
// SAME_UPPER, and any refusal returns false after logging.
bool CvtOnnxBase::GetKernelParams(int axes, unsigned* kernel, unsigned* stride, unsigned* dilation, unsigned* padBegin,
                                  unsigned* padEnd, bool& sameUpper) {
    const OnnxAttribute attributes(*mpNode);
    struct WindowAttribute {
        const char* name;
        const char* emptyMessage;
        const char* listing;
        unsigned* values;
    };
    // Each entry ties an ONNX attribute to its output array and to the word used in the verbose
    // listing.
    const WindowAttribute windows[] = {
        {"kernel_shape", ": Kernel shape must lager than 0", "kernel", kernel},
        {"strides", ": Strides shape must lager than 0", "stride", stride},
        {"dilations", ": Dilations shape must lager than 0", "dilation", dilation},
    };
    for (const WindowAttribute& window : windows) {
        // An absent attribute keeps whatever its slots already hold.
        if (!attributes.At(window.name)) continue;
        std::vector<long long> values;
        // A value that fails to read refuses the node without a message.
        if (!attributes.Get(values, window.name).IsOk()) return false;
        if (values.empty()) {
            KV_LOGE << mLabel << window.emptyMessage;
            return false;
        }
        // Missing trailing values stay 1 in 2-D and 3-D; further values are
        // ignored.
        bool inRange = true;
        long long refused = 0;
        for (int axis = 0; axis < axes; ++axis) {
            // In 2-D, kernel_shape [3] gives kernelH = 3 and kernelW = 1, and [3, 5, 7] gives 3
            // and 5.
            const long long value = axis < static_cast<int>(values.size()) ? values[axis] : 1;
            // Only the first out-of-range value is kept, for the failure message.
            if (inRange && (value < 0 || value > kMaxWindowValue)) {
                inRange = false;
                refused = value;
            }
            // An out-of-range value is stored as 0 so the cast never wraps. The node is still
            // refused below, after the verbose listing. 0 itself is in range.
            window.values[axis] = static_cast<unsigned>(value < 0 || value > kMaxWindowValue ? 0 : value);
        }
        if (mVerbose) {
            // The blank line goes out once, ahead of the kernel values.
            if (window.values == kernel) KV_LOGV << " ";
            for (int axis = 0; axis < axes; ++axis)
                KV_LOGV << ListingName(axes, window.listing, axis) << window.values[axis];
        }
        if (!inRange) {
            KV_LOGE << mLabel << ": "
                    << FailureText("convert", mpNode->op_type().c_str(), mpNode->name(), window.name, refused,
                                   "must be 0 to 128");
            return false;
        }
    }

    // A node that carries "output_shape" is refused whatever its padding.
    if (attributes.At("output_shape")) {
        KV_LOGE << mLabel << ": Auto pad generation is not supported";
        return false;
    }

    // An absent auto_pad reads as NOTSET. VALID takes the same path, so explicit pads then apply.
    std::string autoPad = "NOTSET";
    (void)attributes.Get(autoPad, "auto_pad");
    const bool hasPads = attributes.At("pads") != nullptr;
    if (autoPad != "VALID" && autoPad != "NOTSET") {
        if (hasPads) {
            KV_LOGE << mLabel << ": "
                    << FailureText("convert", mpNode->op_type().c_str(), mpNode->name(), "auto_pad", autoPad,
                                   "explicit pads need NOTSET or VALID");
            return false;
        }
        // With SAME_UPPER the method returns before pads are read, leaving the pad slots as the
        // caller gave them.
        if (autoPad == "SAME_UPPER") {
            sameUpper = true;
            return true;
        }
        if (autoPad == "SAME_LOWER") {
            KV_LOGE << mLabel << ": SAME_LOWER padding is not supported";
            return false;
        }
        KV_LOGE << mLabel << ": Unexpected auto_pad value (" << autoPad << ")";
        return false;
    }
    if (!hasPads) return true;

    std::vector<long long> pads;
    if (!attributes.Get(pads, "pads").IsOk()) return false;
    const int count = static_cast<int>(pads.size());
    // In 1-D at least 2 values; in 2-D an even count of at least 2; in 3-D a multiple of 3 of at
    // least 3. So 2-D accepts 6 values and 1-D accepts 3.
    const bool countOk = axes == 1   ? count >= 2
                         : axes == 2 ? count >= 2 && count % 2 == 0
                                     : count >= 3 && count % 3 == 0;
    if (!countOk) {
        static const char* const kCountMessage[3] = {
            ": pad dim should be 2, rather than: ", ": pad dim should be 2 or 4, rather than: ",
            ": pad dim should be 3 or 6, rather than: "};
        KV_LOGE << mLabel << kCountMessage[axes - 1] << count;
        return false;
    }
    // The short 2-D (2 values) and 3-D (3 values) forms pad the outermost
    // axis only; the full form lists every begin, then every end.
    std::vector<long long> begins(axes, 0), ends(axes, 0);
    // In 2-D, pads [1, 2] give top 1 and bottom 2 and leave left and right at 0. A 2-D list of 6
    // takes the full branch and reads only its first four values.
    if (axes > 1 && count < 2 * axes) {
        begins[0] = pads[0];
        ends[0] = pads[1];
    } else {
        for (int axis = 0; axis < axes; ++axis) {
            begins[axis] = pads[axis];
            ends[axis] = pads[axes + axis];
        }
    }
    for (int axis = 0; axis < axes; ++axis) {
        for (long long pad : {begins[axis], ends[axis]}) {
            // The range is checked on the 64-bit value before the cast, so -1 is refused rather
            // than stored as a huge unsigned pad.
            if (pad < 0 || pad > kMaxPad) {
                KV_LOGE << mLabel << ": pads MUST in [0, " << kMaxPad << "], rather than: " << pad;
                return false;
            }
        }
        padBegin[axis] = static_cast<unsigned>(begins[axis]);
        padEnd[axis] = static_cast<unsigned>(ends[axis]);
    }
    if (mVerbose) {
        if (axes == 1) {
            KV_LOGV << "    paddingL  = " << padBegin[0];
            KV_LOGV << "    paddingR  = " << padEnd[0];
        } else {
            // Begins then ends, outermost axis first; depth is named 0 and 1.
            static const char* const kBegin[3] = {"padding0", "paddingT", "paddingL"};
            static const char* const kEnd[3] = {"padding1", "paddingB", "paddingR"};
            // Skips the depth names when fewer axes are used: in 2-D, first = 1 selects T, L and
            // B, R.
            const int first = 3 - axes;
            for (int axis = 0; axis < axes; ++axis)
                KV_LOGV << "    " << kBegin[first + axis] << "  = " << padBegin[axis];
            for (int axis = 0; axis < axes; ++axis) KV_LOGV << "    " << kEnd[first + axis] << "  = " << padEnd[axis];
        }
    }
    return true;
}

bool CvtOnnxBase::GetKernelParams1D(unsigned& kernel, unsigned& stride, unsigned& dilation, unsigned& padBegin,
                                    unsigned& padEnd, bool& sameUpper) {
    // The 1-D form passes its references as one-element arrays.
    return GetKernelParams(1, &kernel, &stride, &dilation, &padBegin, &padEnd, sameUpper);
}

bool CvtOnnxBase::GetKernelParams2D(unsigned& kernelH, unsigned& kernelW, unsigned& strideH, unsigned& strideW,
                                    unsigned& dilationH, unsigned& dilationW, unsigned& padTop, unsigned& padBottom,
                                    unsigned& padLeft, unsigned& padRight, bool& sameUpper) {
    // The arrays start from the caller's values, so attributes the node lacks keep the caller's
    // defaults.
    unsigned kernel[2] = {kernelH, kernelW}, stride[2] = {strideH, strideW}, dilation[2] = {dilationH, dilationW};
    unsigned begin[2] = {padTop, padLeft}, end[2] = {padBottom, padRight};
    const bool ok = GetKernelParams(2, kernel, stride, dilation, begin, end, sameUpper);
    // The results are copied back even when the read failed, so the outputs may be partly written.
    kernelH = kernel[0], kernelW = kernel[1], strideH = stride[0], strideW = stride[1];
    dilationH = dilation[0], dilationW = dilation[1];
    padTop = begin[0], padLeft = begin[1], padBottom = end[0], padRight = end[1];
    return ok;
}

bool CvtOnnxBase::GetKernelParams3D(unsigned& kernelD, unsigned& kernelH, unsigned& kernelW, unsigned& strideD,
                                    unsigned& strideH, unsigned& strideW, unsigned& dilationD, unsigned& dilationH,
                                    unsigned& dilationW, unsigned& padDBegin, unsigned& padDEnd, unsigned& padTop,
                                    unsigned& padBottom, unsigned& padLeft, unsigned& padRight, bool& sameUpper) {
    unsigned kernel[3] = {kernelD, kernelH, kernelW}, stride[3] = {strideD, strideH, strideW};
    unsigned dilation[3] = {dilationD, dilationH, dilationW};
    // Axes run depth, height, width: begin pads map to D-begin, top and left, and end pads to
    // D-end, bottom and right.
    unsigned begin[3] = {padDBegin, padTop, padLeft}, end[3] = {padDEnd, padBottom, padRight};
    const bool ok = GetKernelParams(3, kernel, stride, dilation, begin, end, sameUpper);
    kernelD = kernel[0], kernelH = kernel[1], kernelW = kernel[2];
    strideD = stride[0], strideH = stride[1], strideW = stride[2];
    dilationD = dilation[0], dilationH = dilation[1], dilationW = dilation[2];
    padDBegin = begin[0], padTop = begin[1], padLeft = begin[2];
    padDEnd = end[0], padBottom = end[1], padRight = end[2];
    return ok;
}

} // namespace onnxtokova
} // namespace kova
