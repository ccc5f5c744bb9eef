#pragma once

// Resize and Upsample converters: a Resize2D operator over the two innermost
// axes of an NCHW tensor, nearest or bilinear. The output size comes as zoom
// factors or as an explicit height and width; when the tensor that gives it
// is computed at run time, the operator takes it as a second input
// (shapeCalcMode 1, zooms or sizes -1).

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxResize : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Resize";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxResize(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override;

    // Zoom factors from a constant scales tensor of 4 fp32 values whose first
    // two are 1; -1 and shapeCalcMode 1 when it is not constant; 0 for an
    // empty scales tensor (after opset 10), which leaves the sizes to decide.
    bool GetScale(const std::string& name, float& zoomH, float& zoomW);
    // Output height and width from a constant sizes tensor of 4 int64
    // values that keep the input's batch and channels; -1 and
    // shapeCalcMode 1 when it is not constant.
    bool GetOutputHW(const std::string& name, int& outH, int& outW);

private:
    // Refuses, naming both attributes, a nearest_mode with which the
    // operator's nearest sampling picks other pixels than ONNX does.
    bool CheckNearestMode(const std::string& coordinateMode, int outH, int outW, float zoomH, float zoomW);
};

// Upsample keeps PyTorch's align_corners=False coordinates (half pixel),
// which it warns about on every conversion.
class CvtOnnxUpsample : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Upsample";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxUpsample(const Context& context);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
};

} // namespace onnxtokova
} // namespace kova
