#pragma once

// Gemm and MatMul converters: a FullyConnected and a MatMul operator, both
// built without a fused activation (a later graph transform may fuse one).

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxGemm : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Gemm";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxGemm(const Context& context);

    bool mTransB = false; // from the node's "transB"
};

class CvtOnnxMatMul : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "MatMul";
    static constexpr int kNumFixedInputs = 0;
    explicit CvtOnnxMatMul(const Context& context);

    int mNumRWInputs = 0; // of the two inputs, how many are not constants
};

} // namespace onnxtokova
} // namespace kova
