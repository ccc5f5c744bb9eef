#pragma once

// Indexing and rearranging converters: Gather, GatherElements, ScatterND,
// DepthToSpace and SpaceToDepth each become one operator of the same name.
// The Gather pair carries constant indices as its one weight and run-time
// indices as its second read-write input; the others translate attributes.

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

// Gather and GatherElements share everything but the operator kind; their
// parameter records have the same fields.
template<typename Params>
class CvtOnnxGatherBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 1;

    CvtOnnxGatherBase(const Context& context, dnn::EOperatorKind kind, const std::string& opType)
        : CvtOnnxBase(context, opType, kNumFixedInputs) {
        mOperator.kind = kind;
    }

    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    bool ConvertParam() override;
    bool AddWeight() override;

protected:
    virtual Params& GatherParams() = 0;

private:
    bool CheckConstantIndices(const dnn::DnnReadOnlyOperand& indices);
};

class CvtOnnxGather : public CvtOnnxGatherBase<dnn::DnnOpGatherParams> {
public:
    static constexpr const char* kOpType = "Gather";
    explicit CvtOnnxGather(const Context& context) : CvtOnnxGatherBase(context, dnn::OperatorKindGather, kOpType) {}

protected:
    dnn::DnnOpGatherParams& GatherParams() override { return mOperator.params.GatherParams; }
};

class CvtOnnxGatherElements : public CvtOnnxGatherBase<dnn::DnnOpGatherElementsParams> {
public:
    static constexpr const char* kOpType = "GatherElements";
    explicit CvtOnnxGatherElements(const Context& context)
        : CvtOnnxGatherBase(context, dnn::OperatorKindGatherElements, kOpType) {}

protected:
    dnn::DnnOpGatherElementsParams& GatherParams() override { return mOperator.params.GatherElementsParams; }
};

// Data, indices and updates are all read-write inputs, constants included.
class CvtOnnxScatterND : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "ScatterND";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxScatterND(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindScatterND;
    }
    bool SetInputOutput() override;
    bool ConvertParam() override;
};

// Both attributes are required: a node without "mode" is refused although
// ONNX defaults it to DCR.
class CvtOnnxDepthToSpace : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "DepthToSpace";
    static constexpr int kNumFixedInputs = 0;
    explicit CvtOnnxDepthToSpace(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindDepthToSpace;
    }
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;
};

class CvtOnnxSpaceToDepth : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "SpaceToDepth";
    static constexpr int kNumFixedInputs = 0;
    explicit CvtOnnxSpaceToDepth(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindSpaceToDepth;
    }
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
