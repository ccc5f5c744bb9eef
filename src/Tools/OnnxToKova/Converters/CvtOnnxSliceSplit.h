#pragma once

// Slice and Split converters. Each list of Slice (starts, ends, axes, steps)
// is copied into the record when constant and stays a read-write input when
// computed; Split's sizes become split points, or, when more than the record
// holds, a tensor fed by a Const operator of the converter's own.

#include <cstdint>
#include <ostream>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {

// "(v0,v1,...)", "()" when empty.
std::ostream& operator<<(std::ostream& os, const SizeLimitedArray<long long, int, 8>& values);

namespace onnxtokova {

class CvtOnnxSlice : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Slice";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxSlice(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindSlice;
    }
    bool SetInputOutput() override;
    bool ConvertParam() override;
    bool AddWeight() override;

private:
    dnn::DnnOpSliceParams& Params() { return mOperator.params.SliceParams; }
    // The record's flag and list of input i (1 starts .. 4 steps).
    uint8_t& Flag(int input);
    dnn::DnnSizeLimitedArray<int, 8>& List(int input);
    // Gives a constant starts list without axes ONNX's axes 0..n-1.
    void FillDefaultAxes();
    bool ReadAttribute(const char* name, bool required, dnn::DnnSizeLimitedArray<int, 8>& list);
};

class CvtOnnxSplit : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Split";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxSplit(const Context& context);
    bool SetInputOutput() override;
    bool ConvertParam() override;

    // The sum of the sizes the node gives, -1 without sizes. The record keeps
    // only the split points, so whoever knows the input's shape checks that
    // the sizes add up to its extent along the axis.
    int64_t SizesTotal() const { return mSizesTotal; }

private:
    // Feeds the sizes to the Split through a Const operator added now.
    bool AddSizesOperator(const std::vector<int64_t>& sizes);

    int64_t mSizesTotal = -1;
};

} // namespace onnxtokova
} // namespace kova
