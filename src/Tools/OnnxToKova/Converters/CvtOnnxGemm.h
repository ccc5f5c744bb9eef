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

    // Only Y = A * B + C converts (alpha = beta = 1, A not transposed).
    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    // Weight 0 is B as (K, N): the initialiser itself, or with transB a new
    // operand "<B>_transposed" holding its transpose; weight 1 is C (N).
    bool AddWeight() override;

    bool mTransB = false; // from the node's "transB"
};

class CvtOnnxMatMul : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "MatMul";
    static constexpr int kNumFixedInputs = 0;
    explicit CvtOnnxMatMul(const Context& context);

    bool ConvertParam() override;
    // Every non-constant input, in node order; no count check.
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    // The constant operands, A before B.
    bool AddWeight() override;

    int mNumRWInputs = 0; // of the two inputs, how many are not constants
};

} // namespace onnxtokova
} // namespace kova
