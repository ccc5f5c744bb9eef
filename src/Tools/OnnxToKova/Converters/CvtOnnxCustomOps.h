#pragma once

// Converters of the SDK's custom operators: Trilu, Bucketize and OneHot nodes
// become Custom operators carrying the operator object; PriorBox nodes are
// refused (prior-box models come as files in the library's own format).
// Every node input is mapped by position.

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxCustomOpBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 2147483647;
    CvtOnnxCustomOpBase(const Context& context, const std::string& opType);

protected:
    // Creates the object of `typeID` and installs it into the operator;
    // false when no creator is registered.
    bool InstallCustomOp(int typeID);
    // Logs and returns false unless the node has the attribute.
    bool RequireAttribute(const std::string& name) const;
};

// Inputs: the data and, optionally, the diagonal offset k, read at run time.
class CvtOnnxTrilu : public CvtOnnxCustomOpBase {
public:
    static constexpr const char* kOpType = "Trilu";
    explicit CvtOnnxTrilu(const Context& context) : CvtOnnxCustomOpBase(context, kOpType) {}
    bool SetInputOutput() override;
    bool ConvertParam() override;
};

class CvtOnnxPriorBox : public CvtOnnxCustomOpBase {
public:
    static constexpr const char* kOpType = "PriorBox";
    explicit CvtOnnxPriorBox(const Context& context) : CvtOnnxCustomOpBase(context, kOpType) {}
    bool SetInputOutput() override { return false; }
    bool ConvertParam() override { return false; }
    bool AddWeight() override { return false; }
};

class CvtOnnxBucketize : public CvtOnnxCustomOpBase {
public:
    static constexpr const char* kOpType = "Bucketize";
    explicit CvtOnnxBucketize(const Context& context) : CvtOnnxCustomOpBase(context, kOpType) {}
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    bool ConvertParam() override;
};

// The output shape depends on the depth input's value: shapes are computed by
// running the model.
class CvtOnnxOneHot : public CvtOnnxCustomOpBase {
public:
    static constexpr const char* kOpType = "OneHot";
    explicit CvtOnnxOneHot(const Context& context) : CvtOnnxCustomOpBase(context, kOpType) {}
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
