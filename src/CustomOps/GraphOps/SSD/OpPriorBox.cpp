/*
 * Holds PriorBox's record, its parameter checks, its output shape and the box generation. LoadBin
 * reads the record into mParams, then SetParams validates it and derives the expanded ratio list,
 * the variances and the prior count. CalculateShape and CalculatePriorBoxes both refuse to work
 * while that count is 0, so SetParams must succeed first. CalculatePriorBoxes walks the cells row
 * by row. For each cell it lets one of the two generators write its boxes through a shared
 * pointer, then clamps the coordinates if asked and writes the variances after them.
 */
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "CustomOps/GraphOps/CustomOpChecks.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

namespace {

using KvStream::SequentialInputStream;
using KvStream::SequentialOutputStream;

bool Fail(const char* message) {
    KV_LOGE << message;
    return false;
}

// The generators skip ratio boxes whose ratio is 1 (the min box stands for
// it); the test is made in double precision.
bool IsUnitRatio(float r) {
    // The threshold is the float 1e-6 widened to double, so a ratio such as 1.0000005 still counts
    // as 1.
    return std::fabs(static_cast<double>(r) - 1.0) < static_cast<double>(1e-6f);
}

// The boxes of one cell: a box of half-width a and half-height b around the
// centre, scaled to [0, 1] by rx, ry.
struct BoxWriter {
    float centerX, centerY, rx, ry;

    // Writes xmin, ymin, xmax, ymax and leaves p just past them.
    void XFirst(float*& p, float a, float b) const {
        *p++ = (centerX - a) * rx;
        *p++ = (centerY - b) * ry;
        *p++ = (centerX + a) * rx;
        *p++ = (centerY + b) * ry;
    }
    // Writes the same box as XFirst but in the order ymin, xmin, ymax, xmax.
    void YFirst(float*& p, float a, float b) const {
        *p++ = (centerY - b) * ry;
        *p++ = (centerX - a) * rx;
        *p++ = (centerY + b) * ry;
        *p++ = (centerX + a) * rx;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Record

bool OpPriorBox::Params::LoadBin(SequentialInputStream& stream) {
    // The fields are read in the same order as SaveBin writes them. The && chain stops at the
    // first field that cannot be read, and the fields before it are already overwritten.
    return stream.ReadValue(inPhyscLayout.deviceKind) && stream.ReadValue(inPhyscLayout.layoutKind) &&
           stream.ReadVectorWithSizeType<uint32_t>(minSizes) && stream.ReadVectorWithSizeType<uint32_t>(maxSizes) &&
           stream.ReadVectorWithSizeType<uint32_t>(aspectRatios) && stream.ReadValue(flip) && stream.ReadValue(clip) &&
           stream.ReadVectorWithSizeType<uint32_t>(variances) && stream.ReadValue(imgH) && stream.ReadValue(imgW) &&
           stream.ReadValue(stepH) && stream.ReadValue(stepW) && stream.ReadValue(offset) &&
           stream.ReadValue(generatorKind);
}

bool OpPriorBox::Params::SaveBin(SequentialOutputStream& stream) const {
    return stream.AppendValue(inPhyscLayout.deviceKind) && stream.AppendValue(inPhyscLayout.layoutKind) &&
           stream.AppendVectorWithSizeType<uint32_t>(minSizes) && stream.AppendVectorWithSizeType<uint32_t>(maxSizes) &&
           stream.AppendVectorWithSizeType<uint32_t>(aspectRatios) && stream.AppendValue(flip) &&
           stream.AppendValue(clip) && stream.AppendVectorWithSizeType<uint32_t>(variances) &&
           stream.AppendValue(imgH) && stream.AppendValue(imgW) && stream.AppendValue(stepH) &&
           stream.AppendValue(stepW) && stream.AppendValue(offset) && stream.AppendValue(generatorKind);
}

bool OpPriorBox::LoadBin(SequentialInputStream& stream) {
    // SetParams receives mParams itself, so it only validates and derives; it does not copy.
    return mParams.LoadBin(stream) && SetParams(mParams);
}

bool OpPriorBox::SaveBin(SequentialOutputStream& stream) const {
    return mParams.SaveBin(stream);
}

// ---------------------------------------------------------------------------
// Parameters

bool OpPriorBox::SetParams(const Params& params) {
    // Until every check has passed the operator has no priors: the
    // generators must never see lists that disagree with the prior count.
    mNumPriors = 0;
    // Skips the self-copy when LoadBin passes this operator's own parameters.
    if (&params != &mParams) mParams = params;
    const Params& p = mParams;

    // The unsigned cast turns a negative kind into a huge value, so one comparison rejects both
    // ends.
    if (static_cast<unsigned>(p.inPhyscLayout.layoutKind) >= static_cast<unsigned>(TensorLayoutKindCount)) {
        return Fail("Illegal parameter: Input physical layoutKind MUST in [0, TensorLayoutKindCount)");
    }
    if (p.minSizes.empty()) return Fail("Illegal parameter: Require min size");
    if (!p.maxSizes.empty()) {
        if (p.maxSizes.size() != p.minSizes.size()) {
            return Fail("Illegal parameter: Require same number of max/min sizes");
        }
        // The loop checks each min size together with its paired max size. The form !(x > 0) also
        // rejects NaN.
        for (size_t k = 0; k < p.minSizes.size(); ++k) {
            if (!(p.minSizes[k] > 0)) return Fail("Illegal parameter: Min size MUST > 0");
            if (!(p.maxSizes[k] > p.minSizes[k])) return Fail("Illegal parameter: Max size MUST > min size");
        }
    } else {
        for (float s : p.minSizes) {
            if (!(s > 0)) return Fail("Illegal parameter: Min size MUST > 0");
        }
    }

    // The list starts with 1, which stands for the min box. A ratio within 1e-6 of any entry
    // already kept is skipped, and so is its flip. For example, ratios {2, 3, 2} with flip give
    // {1, 2, 0.5, 3, 1/3}.
    mAspectRatios.assign(1, 1.0f);
    for (float r : p.aspectRatios) {
        const bool seen =
            std::any_of(mAspectRatios.begin(), mAspectRatios.end(), [r](float e) { return std::fabs(e - r) < 1e-6f; });
        if (seen) continue;
        mAspectRatios.push_back(r);
        if (p.flip) mAspectRatios.push_back(1.0f / r);
    }

    mVariances = p.variances;
    // Counts 0, 1 and 4 pass this check; 0 then becomes the single default 0.1, and any other
    // count is refused.
    if (mVariances.size() > 1 && mVariances.size() != 4) return Fail("Illegal parameter: MUST provide 4 variances");
    if (mVariances.empty()) mVariances.assign(1, 0.1f);
    for (float v : mVariances) {
        if (!(v > 0)) return Fail("Illegal parameter: Variance MUST > 0");
    }

    if (static_cast<unsigned>(p.generatorKind) >= static_cast<unsigned>(GeneratorKindCount)) {
        return Fail("Illegal parameter: generatorKind MUST in [0, GeneratorKindCount)");
    }

    // Each min size yields one box per kept ratio (the 1 being its min box), and each max size
    // yields one more. For example, 5 ratios, 2 min sizes and 2 max sizes give 5·2 + 2 = 12
    // priors. This is exactly what the generators write per cell.
    const uint64_t priors = static_cast<uint64_t>(mAspectRatios.size()) * p.minSizes.size() + p.maxSizes.size();
    // Too many priors fail without a message and leave mNumPriors at 0.
    if (priors > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    mNumPriors = static_cast<int32_t>(priors);
    return true;
}

// ---------------------------------------------------------------------------
// Layouts and shape

void OpPriorBox::GetInitPhyscLayouts(DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) {
    // Only one input layout is listed, and it comes from the record; the output layout is left
    // default.
    layouts.inLayouts.assign(1, mParams.inPhyscLayout);
    layouts.outLayouts.assign(1, DnnPhyscLayout());
    layout = mParams.inPhyscLayout;
}

bool OpPriorBox::ConvertPhyscLayouts(const DnnPhyscLayouts& layouts, DnnPhyscLayout& layout) {
    // The kind of `layout` is checked, but the layout stored comes from the first entry of
    // layouts.inLayouts.
    if (static_cast<unsigned>(layout.layoutKind) >= static_cast<unsigned>(TensorLayoutKindCount)) return false;
    mParams.inPhyscLayout = DnnPhyscLayouts::LayoutAtIndex(0, layouts.inLayouts);
    return true;
}

bool OpPriorBox::CalculateShape(const DnnOperator& op, DnnWorkspace& workspace, OpStats&, bool) const {
    // A prior count of 0 means SetParams has not succeeded, so no shape can be derived.
    if (mNumPriors <= 0) return Fail("PriorBox op no prior");
    if (op.inputs.size() != 2) return Fail("PriorBox op #inputs != 2");
    if (op.outputs.size() != 1) return Fail("PriorBox op #outputs != 1");
    std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    if (!IsIndexIn(op.inputs[0], operands) || !IsIndexIn(op.outputs[0], operands)) return false;

    // H and W are read in the logical layout that belongs to the operator's first input layout,
    // not to the layout in the record.
    const DnnPhyscLayout inLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts);
    if (static_cast<unsigned>(inLayout.layoutKind) >= static_cast<unsigned>(TensorLayoutKindCount)) return false;
    const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[inLayout.layoutKind]);
    const DnnTensorParams& in = operands[op.inputs[0]].tensorParams;
    int h = 1, w = 1;
    if (!logic.GetH(h, in.logicShape) || !logic.GetW(w, in.logicShape)) {
        return Fail("PriorBox op illegal input layout");
    }
    // 4·H·W·priors must be a tensor size.
    const int64_t size = int64_t{4} * h * w * mNumPriors;
    if (size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max()) {
        return Fail("PriorBox op output size overflows");
    }
    DnnTensorParams& out = operands[op.outputs[0]].tensorParams;
    out.dataKind = in.dataKind;
    // Channel 0 holds the boxes and channel 1 the variances. The image input does not affect the
    // shape.
    out.logicShape = DnnSizeLimitedArray<int, 8>{1, 2, static_cast<int>(size)};
    return true;
}

// ---------------------------------------------------------------------------
// Boxes

void OpPriorBox::FillWithIntelCaffeGenerator(float*& p, float centerX, float centerY, int imgH, int imgW) const {
    // rx and ry are the reciprocals of the image size, so pixel coordinates become fractions of
    // the image.
    const BoxWriter box{centerX, centerY, 1.0f / static_cast<float>(imgW), 1.0f / static_cast<float>(imgH)};
    const std::vector<float>& minSizes = mParams.minSizes;
    const std::vector<float>& maxSizes = mParams.maxSizes;
    for (size_t k = 0; k < minSizes.size(); ++k) {
        const float s = minSizes[k];
        const float half = s * 0.5f;
        box.XFirst(p, half, half);
        if (!maxSizes.empty()) {
            // The max box is a square whose side is the geometric mean of the min and max sizes.
            // Min 30 and max 60 give √1800 ≈ 42.43, a half-side of about 21.21.
            const float maxHalf = std::sqrt(maxSizes[k] * s) * 0.5f;
            box.XFirst(p, maxHalf, maxHalf);
        }
        for (float r : mAspectRatios) {
            if (IsUnitRatio(r)) continue;
            const float root = std::sqrt(r);
            // The ratio box keeps the min box's area. With s = 30 and r = 2 the half-width is
            // 15·√2 ≈ 21.21 and the half-height is 15/√2 ≈ 10.61.
            box.XFirst(p, half * root, half / root);
        }
    }
}

void OpPriorBox::FillWithTFMultiGridAnchorGenerator(float*& p, float centerX, float centerY, int imgH, int imgW) const {
    const BoxWriter box{centerX, centerY, 1.0f / static_cast<float>(imgW), 1.0f / static_cast<float>(imgH)};
    const std::vector<float>& minSizes = mParams.minSizes;
    const std::vector<float>& maxSizes = mParams.maxSizes;
    for (size_t k = 0; k < minSizes.size(); ++k) {
        const float s = minSizes[k];
        const float half = s * 0.5f;
        // The min box of a 60-pixel anchor is half as large (sizes with the
        // integer part 60). trunc, not a conversion to int, so that any
        // stored float is safe.
        const float minHalf = std::trunc(s) == 60.0f ? s * 0.25f : half;
        box.YFirst(p, minHalf, minHalf);
        for (float r : mAspectRatios) {
            if (IsUnitRatio(r)) continue;
            const float root = std::sqrt(r);
            box.YFirst(p, half * root, half / root);
        }
        if (!maxSizes.empty()) {
            // The max box comes last in this generator, after the ratio boxes, which is the
            // reverse of the other generator's order.
            const float maxHalf = std::sqrt(maxSizes[k] * s) * 0.5f;
            box.YFirst(p, maxHalf, maxHalf);
        }
    }
}

bool OpPriorBox::CalculatePriorBoxes(CPUTensor& out, int in0H, int in0W, int imgH, int imgW) const {
    // A damaged model can bring an empty feature map: refuse it rather than stop.
    if (in0H <= 0 || in0W <= 0 || mNumPriors <= 0) return false;
    const int64_t count = int64_t{4} * in0H * in0W * mNumPriors;
    const TensorShape& shape = out.Shape();
    // The shape must be exactly the one CalculateShape derives for these sizes, because the
    // generators write count values without bounds checks.
    if (shape.Size() != 3 || shape[0] != 1 || shape[1] != 2 || shape[2] != count) {
        return Fail("Illegal out shape");
    }
    if (out.DataKind() != StorageDataKindFloat32) return false;
    // Dense storage is required because p advances linearly through the whole of channel 0.
    if (!out.IsCreated() || out.Data() == nullptr || !out.IsFullyPacked()) return false;
    const size_t variancesCount = mVariances.size();
    if (variancesCount != 1 && variancesCount != 4) return false;

    // The stored image size replaces the arguments only when both of its sizes are nonzero.
    if (mParams.imgH != 0 && mParams.imgW != 0) {
        imgH = mParams.imgH;
        imgW = mParams.imgW;
    }
    float stepH = mParams.stepH, stepW = mParams.stepW;
    // Without a stored step, the step is image size over cell count. For example, 300 pixels over
    // 19 cells gives about 15.79 pixels per cell.
    if (stepH == 0 || stepW == 0) {
        stepH = static_cast<float>(imgH) / static_cast<float>(in0H);
        stepW = static_cast<float>(imgW) / static_cast<float>(in0W);
    }

    float* const boxes = out.DataAs<float>();
    float* p = boxes;
    const bool tf = mParams.generatorKind == GeneratorKindTFMultiGridAnchor;
    for (int i = 0; i < in0H; ++i) {
        // Cell centres are in pixels. For example, offset 0.5 with a step of 16 puts row 0's
        // centre at 8 and row 1's at 24.
        const float centerY = (mParams.offset + static_cast<float>(i)) * stepH;
        for (int j = 0; j < in0W; ++j) {
            const float centerX = (mParams.offset + static_cast<float>(j)) * stepW;
            if (tf) {
                FillWithTFMultiGridAnchorGenerator(p, centerX, centerY, imgH, imgW);
            } else {
                FillWithIntelCaffeGenerator(p, centerX, centerY, imgH, imgW);
            }
        }
    }

    if (mParams.clip) {
        // Only the first count values, the boxes, are clamped; the variances are written
        // afterwards and are left as given.
        for (int64_t i = 0; i < count; ++i) boxes[i] = std::fmax(std::fmin(boxes[i], 1.0f), 0.0f);
    }

    // Channel 1 begins one axis-1 stride past the start; in the dense [1, 2, count] tensor that is
    // right after the boxes.
    float* const variances = boxes + out.Strides()[1];
    if (variancesCount == 1) {
        std::fill(variances, variances + count, mVariances[0]);
    } else {
        // count is a multiple of 4, so the four variances repeat once per box, in coordinate
        // order.
        for (int64_t i = 0; i < count; i += 4) std::copy(mVariances.begin(), mVariances.end(), variances + i);
    }
    return true;
}

} // namespace dnn
} // namespace kova
