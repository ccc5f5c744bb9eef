#pragma once

// Shape-manipulation converters: Reshape, Flatten, Squeeze, Unsqueeze,
// Transpose, Expand, Tile, Shape and Range. A constant shape, axes or repeats
// input is consumed at conversion (into the record, or as the operator's one
// weight) with shapeCalcMode 0; one computed at run time stays the
// operator's second read-write input with shapeCalcMode 1.

#include <cstdint>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

// The values of a constant integer list stored as 64-bit integers: its first
// dimension counts them (a scalar holds one) and its bytes must hold exactly
// that many. False, without a message, otherwise.
bool ReadInt64List(const dnn::DnnReadOnlyOperand& operand, std::vector<int64_t>& values);

// The converters of this family that read one list into a record of at most
// 8 entries share its check: a longer list is refused, naming `what`.
class CvtOnnxListBase : public CvtOnnxBase {
public:
    CvtOnnxListBase(const Context& context, const std::string& opType, int numFixedInputs, dnn::EOperatorKind kind)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = kind;
    }

protected:
    // One or two read-write inputs (`minInputs` may lower it) and one output.
    bool MapDataAndList(bool inputsRequired, const char* countMessage);
    bool FitsEight(size_t count, const char* what) const;
    // The attribute's integers, refused past 8; false when absent or unreadable.
    bool ReadAttributeList(std::vector<long long>& values, const char* name) const;
    bool IsConstant(int input) const {
        return input < mpNode->input_size() && mpOnnxModel->GetReadOnlyOperand(mpNode->input(input)) != nullptr;
    }
    bool RefuseInputCount(int expected) const;
    // Adds `op` from this operator's input to a new read-write operand,
    // which becomes this operator's input.
    bool AddLeadingOperator(dnn::DnnOperator op);
};

class CvtOnnxReshape : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Reshape";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxReshape(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindReshape) {}
    bool SetInputOutput() override { return MapDataAndList(true, ": Number of input tensors MUST be 1 or 2"); }
    bool ConvertParam() override;
};

// ONNX's Flatten always gives a 2-D tensor [d0 x ... x d(axis-1),
// d(axis) x ... x d(rank-1)]; the Flatten operator merges one run of axes,
// so axes 0 and 1 become one Reshape and the others two operators (see
// ConvertParam).
class CvtOnnxFlatten : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Flatten";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxFlatten(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindFlatten) {}
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;
};

class CvtOnnxSqueeze : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Squeeze";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxSqueeze(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindSqueeze) {}
    bool SetInputOutput() override { return MapDataAndList(true, ": Number of input tensors MUST be 1 or 2"); }
    bool ConvertParam() override;
};

class CvtOnnxUnsqueeze : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Unsqueeze";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxUnsqueeze(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindUnsqueeze) {}
    bool SetInputOutput() override { return MapDataAndList(false, ": Number of input tensors MUST be 0, 1 or 2"); }
    bool ConvertParam() override;
};

// Emits a Permute operator.
class CvtOnnxTranspose : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Transpose";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxTranspose(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindPermute) {}
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;
};

// Expand and Tile hand a constant shape or repeats list to the operator as
// its one weight, unread.
class CvtOnnxExpandTileBase : public CvtOnnxListBase {
public:
    static constexpr int kNumFixedInputs = 1;
    CvtOnnxExpandTileBase(const Context& context, const std::string& opType, dnn::EOperatorKind kind,
                          const char* kindMessage);
    bool SetInputOutput() override { return MapDataAndList(true, ": Number of input tensors MUST be 1 or 2"); }
    bool ConvertParam() override;
    bool AddWeight() override;

private:
    const char* mKindMessage;
};

class CvtOnnxExpand : public CvtOnnxExpandTileBase {
public:
    static constexpr const char* kOpType = "Expand";
    explicit CvtOnnxExpand(const Context& context)
        : CvtOnnxExpandTileBase(context, kOpType, dnn::OperatorKindExpand, ": Shape data type error") {}
};

class CvtOnnxTile : public CvtOnnxExpandTileBase {
public:
    static constexpr const char* kOpType = "Tile";
    explicit CvtOnnxTile(const Context& context)
        : CvtOnnxExpandTileBase(context, kOpType, dnn::OperatorKindTile, ": Repeats data type error") {}
};

// The whole shape as s64; the ONNX attributes start and end (opset 15)
// other than the whole range are refused.
// With start or end, ONNX's Shape gives a slice of the dimensions: the node
// becomes a Shape operator followed by a Slice of its axis 0.
class CvtOnnxShape : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Shape";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxShape(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindShape) {}
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;
};

// Start, limit and delta are read-write inputs, constants included.
class CvtOnnxRange : public CvtOnnxListBase {
public:
    static constexpr const char* kOpType = "Range";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxRange(const Context& context)
        : CvtOnnxListBase(context, kOpType, kNumFixedInputs, dnn::OperatorKindRange) {}
    bool SetInputOutput() override;
    bool ConvertParam() override {
        mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
        return true;
    }
};

} // namespace onnxtokova
} // namespace kova
