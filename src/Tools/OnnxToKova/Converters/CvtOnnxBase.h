#pragma once

// Base of every ONNX operator converter: one converter turns one ONNX node
// into one operator of the model graph, with the read-only operands
// (weights) it needs. The base fixes the order of the steps, maps tensor
// names to read-write operand indices, adds each weight to the model once
// per name, labels every message with the node and, in verbose mode, dumps
// the weights as NumPy files.
//
// Every converter refuses, with an ERROR line that begins with its label, an
// attribute or constant value it does not implement (a mode, a direction, an
// activation name, a value beyond the record's range): it never converts the
// node as if it held another value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"
#include "Tools/OnnxToKova/OnnxModel.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxBase {
public:
    // Work a converter leaves for after round 1 has computed the shapes: a
    // check or a completion of its operator's parameters that needs the
    // shape of a tensor the file may not declare. It gets the graph and the
    // operator; false refuses the model (after an ERROR line); it sets
    // `changed` when it rewrote the parameters, so the shapes are computed
    // again.
    using ShapeStep = std::function<bool(const dnn::DnnModel& model, dnn::DnnOperator& op, bool& changed)>;
    struct PendingShapeStep {
        int operatorIndex;
        ShapeStep step;
    };

    // What a converter factory receives; none of it is owned.
    struct Context {
        dnn::DnnModel* mpDnnModel = nullptr;                           // the graph being built
        const onnx::NodeProto* mpNode = nullptr;                       // the node to convert
        const OnnxModel* mpOnnxModel = nullptr;                        // the prepared model
        const std::map<std::string, int>* mpRWTensorIndices = nullptr; // RW tensor name -> RW operand index
        std::map<std::string, int>* mpWeightIndices = nullptr;         // weight name -> index, shared by one conversion
        uint64_t mNodeIndex = 0;                                       // position in the prepared node list
        std::vector<PendingShapeStep>* mpShapeSteps = nullptr;         // where AfterShapes() steps go
        bool mVerbose = false;
    };

    // `opType` names the node in the label "Node[<index>]_Op_<opType>";
    // `numFixedInputs` leading node inputs are always mapped as read-write
    // inputs (2147483647: every input by position).
    CvtOnnxBase(const Context& context, const std::string& opType, int numFixedInputs);
    virtual ~CvtOnnxBase() = default;

    // SetInputOutput, ConvertParam, AddWeight, (verbose) DumpOperands,
    // AddOperands, AddOperator; false at the first failing step.
    virtual bool Convert();
    virtual bool ConvertParam() { return true; }
    virtual bool SetInputOutput() = 0;
    virtual bool AddWeight() { return true; }

    bool DumpOperands();
    bool AddOperands();
    bool AddOperator();

    // Maps the input and output names (the node's, when a list is empty)
    // into the operator's lists. Without input names and not `inputsRequired`
    // the operator's input list is left as it is.
    bool SetInputOutputBase(bool inputsRequired, std::vector<std::string> inputNames,
                            std::vector<std::string> outputNames);
    bool RWTensorNameToIndices(std::vector<int>& indices, const std::vector<std::string>& names,
                               const std::map<std::string, int>& nameToIndex, const std::string& kind);
    bool SetOneInputOneOutput();
    // SetInputOutputBase, then an input count `inputsOk` accepts and exactly
    // one output; a miscount is an ERROR "Number of input tensors MUST
    // <inputRule>" or "Number of output tensors MUST == 1".
    bool SetInputsAndOneOutput(bool inputsRequired, bool (*inputsOk)(size_t count), const char* inputRule);

    // Kernel geometry of a convolution or pooling node from "kernel_shape",
    // "strides", "dilations", "output_shape" (refused), "auto_pad" and "pads".
    // An output is written only when its attribute is present, so callers
    // preset 1 for extents, strides and dilations, 0 for pads and false for
    // `sameUpper`, which is set for auto_pad "SAME_UPPER" (pads untouched).
    // False, usually with an ERROR line, for geometry that cannot be
    // converted; outputs may then be partly written.
    bool GetKernelParams1D(unsigned& kernel, unsigned& stride, unsigned& dilation, unsigned& padBegin, unsigned& padEnd,
                           bool& sameUpper);
    bool GetKernelParams2D(unsigned& kernelH, unsigned& kernelW, unsigned& strideH, unsigned& strideW,
                           unsigned& dilationH, unsigned& dilationW, unsigned& padTop, unsigned& padBottom,
                           unsigned& padLeft, unsigned& padRight, bool& sameUpper);
    bool GetKernelParams3D(unsigned& kernelD, unsigned& kernelH, unsigned& kernelW, unsigned& strideD,
                           unsigned& strideH, unsigned& strideW, unsigned& dilationD, unsigned& dilationH,
                           unsigned& dilationW, unsigned& padDBegin, unsigned& padDEnd, unsigned& padTop,
                           unsigned& padBottom, unsigned& padLeft, unsigned& padRight, bool& sameUpper);

    // Writes `<name>.npy` (dense) in the working directory.
    static bool SaveDataToNumPyFile(const std::string& name, const void* data, int rank, const int* sizes,
                                    EStorageDataKind dataKind);

    // Leaves `step` for after round 1's shapes, for the operator this
    // converter adds. Without a list in the context (a converter run on its
    // own) the step returns false at once: the check cannot be left undone.
    bool AfterShapes(ShapeStep step);

    // An attribute that may be absent, when `value` keeps the default put in
    // first. A present one that `value` cannot hold (an integer beyond its
    // range) is refused with an ERROR line: it is never cut down.
    template<typename T>
    bool GetOptionalAttribute(const OnnxAttribute& attributes, T& value, const std::string& name) const {
        if (!attributes.At(name)) return true;
        const Status status = attributes.Get(value, name);
        if (status.IsOk()) return true;
        KV_LOGE << mLabel << ": " << status.LastDesc();
        return false;
    }

    // One ONNX integer (64 bits) into a 32-bit record field. A value outside
    // the 32-bit range is refused with an ERROR line naming `what`: it is
    // never cut down to one that fits.
    bool NarrowToRecord(long long value, int& field, const char* what) const {
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
            KV_LOGE << mLabel << ": " << what << " value " << value << " is outside the 32-bit range";
            return false;
        }
        field = static_cast<int>(value);
        return true;
    }
    // A list of them into a record list (at most 8 values: callers check),
    // all or nothing.
    template<typename T>
    bool NarrowToRecord(const std::vector<T>& values, dnn::DnnSizeLimitedArray<int, 8>& field, const char* what) const {
        dnn::DnnSizeLimitedArray<int, 8> narrowed;
        for (T value : values) {
            int one = 0;
            if (narrowed.Size() == narrowed.MaxSize || !NarrowToRecord(static_cast<long long>(value), one, what)) {
                return false;
            }
            narrowed.PushBack(one);
        }
        field = narrowed;
        return true;
    }

    const std::string& Label() const { return mLabel; }
    const dnn::DnnOperator& Operator() const { return mOperator; }

protected:
    // The shared form of the geometry readers over `axes` spatial axes,
    // outermost first; the arrays hold at least `axes` entries.
    bool GetKernelParams(int axes, unsigned* kernel, unsigned* stride, unsigned* dilation, unsigned* padBegin,
                         unsigned* padEnd, bool& sameUpper);

    dnn::DnnModel* mpDnnModel;
    const onnx::NodeProto* mpNode;
    const OnnxModel* mpOnnxModel;
    const std::map<std::string, int>* mpRWTensorIndices;
    std::map<std::string, int>* mpWeightIndices;
    std::string mLabel;
    dnn::DnnOperator mOperator;
    std::vector<dnn::DnnReadOnlyOperand> mWeights;
    std::vector<PendingShapeStep>* mpShapeSteps;
    std::vector<ShapeStep> mShapeSteps; // handed over when the operator is added
    int mNumFixedInputs;
    bool mVerbose;
};

} // namespace onnxtokova
} // namespace kova
