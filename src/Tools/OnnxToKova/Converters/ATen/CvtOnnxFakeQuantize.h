#pragma once

// Fake-quantisation converters: an ATen fake-quantise node that survived the
// model preparation (its data is a run-time tensor) becomes a FakeQuantize
// operator. Its constant inputs become the range, axis and count of the
// record and two weights: the scales as fp32 and the zero points as s8.

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxFakeQuantizeBase : public CvtOnnxBase {
public:
    CvtOnnxFakeQuantizeBase(const Context& context, const std::string& opType, int numFixedInputs);

    // Per channel: x, scales, zero points, axis, quant_min, quant_max; per
    // tensor the same without the axis.
    bool ConvertParam() override;
    // At most one read-write input (the data), exactly one output.
    bool SetInputOutput() override;
    bool AddWeight() override;

    int mRangeMin = 0;
    int mRangeMax = 0;
    bool mPerChannel = false;
};

class CvtOnnxFakeQuantizePerChannel : public CvtOnnxFakeQuantizeBase {
public:
    static constexpr const char* kOpType = "ATen.fake_quantize_per_channel_affine";
    static constexpr int kNumFixedInputs = 0;
    explicit CvtOnnxFakeQuantizePerChannel(const Context& context);
};

class CvtOnnxFakeQuantizePerTensor : public CvtOnnxFakeQuantizeBase {
public:
    static constexpr const char* kOpType = "ATen.fake_quantize_per_tensor_affine";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxFakeQuantizePerTensor(const Context& context);
};

} // namespace onnxtokova
} // namespace kova
