#pragma once

// Pooling converters. The operator kind follows from the node's window (1-D,
// 2-D or global) and is chosen by the parameter step; construction already
// writes the pooling kind into the record of the dimensionality the window
// implies, since the 1-D and 2-D records place it differently.

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxPoolingBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 2147483647;

    // Not global; NCHW layout preset; operator kind unset.
    CvtOnnxPoolingBase(const Context& context, const std::string& opType);

    // -1 for global pooling; else the number of "kernel_shape" values plus 2,
    // or 0 without that attribute.
    int GetPoolDim() const;

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }

    bool mGlobalPooling = false;

protected:
    // Writes `kind` into the Pooling1D or Pooling2D record as GetPoolDim
    // says (nothing for another dimensionality), or into the GlobalPooling
    // record when global.
    void PresetPoolingKind(dnn::EPoolingKind kind);
};

// The pooling converters' constructors; their conversion steps are those of
// the pooling family.
class CvtOnnxAveragePool : public CvtOnnxPoolingBase {
public:
    static constexpr const char* kOpType = "AveragePool";
    explicit CvtOnnxAveragePool(const Context& context);
};

class CvtOnnxMaxPool : public CvtOnnxPoolingBase {
public:
    static constexpr const char* kOpType = "MaxPool";
    explicit CvtOnnxMaxPool(const Context& context);
};

class CvtOnnxGlobalAveragePool : public CvtOnnxPoolingBase {
public:
    static constexpr const char* kOpType = "GlobalAveragePool";
    explicit CvtOnnxGlobalAveragePool(const Context& context);
};

class CvtOnnxGlobalMaxPool : public CvtOnnxPoolingBase {
public:
    static constexpr const char* kOpType = "GlobalMaxPool";
    explicit CvtOnnxGlobalMaxPool(const Context& context);
};

} // namespace onnxtokova
} // namespace kova
