#pragma once

// Typed reads of one ONNX node's attributes by name. A read takes one field
// of the attribute message whatever type the attribute declares (integers
// given as whole floats excepted); a missing attribute returns 0x80020006 and
// leaves the output as it was, so callers put the default in first. An
// integer the output type cannot hold (a 64-bit value read into an int, a
// negative one into an unsigned) is refused with 0x80020006 "Attribute:
// <name> value <v> is outside [<min>, <max>]", the output unchanged.

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvStatus.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {

class OnnxAttribute {
public:
    // The node must outlive the reader. Of two attributes of one name the
    // later is seen.
    explicit OnnxAttribute(const onnx::NodeProto& node);

    // Null when absent.
    const onnx::AttributeProto* At(const std::string& name) const;
    // 0x80020006 'Attribute: "<name>" DOES NOT exist' (out = null) when absent.
    Status At(const onnx::AttributeProto*& attribute, const std::string& name) const;

    Status Get(float& value, const std::string& name) const;
    Status Get(int& value, const std::string& name) const;
    Status Get(unsigned int& value, const std::string& name) const;
    Status Get(long long& value, const std::string& name) const;
    Status Get(bool& value, const std::string& name) const;
    Status Get(std::string& value, const std::string& name) const;
    Status Get(std::vector<int>& values, const std::string& name) const;
    Status Get(std::vector<long long>& values, const std::string& name) const;
    Status Get(std::vector<float>& values, const std::string& name) const;
    Status Get(std::vector<std::string>& values, const std::string& name) const;
    // A list longer than 8 is refused with 0x80020006 "Attribute: <name> has
    // <n> values, at most 8 are supported"; the array is then unchanged.
    Status Get(dnn::DnnSizeLimitedArray<int, 8>& values, const std::string& name) const;
    Status Get(dnn::DnnSizeLimitedArray<long long, 8>& values, const std::string& name) const;
    Status Get(onnx::TensorProto& tensor, const std::string& name) const;

    template<typename T>
    Status Get(T& value, const std::string& name) const = delete;

private:
    template<typename T>
    Status GetInteger(T& value, const std::string& name) const;
    template<typename T>
    Status GetLimitedArray(dnn::DnnSizeLimitedArray<T, 8>& values, const std::string& name) const;

    std::map<std::string, const onnx::AttributeProto*> mAttributes;
};

} // namespace onnxtokova
} // namespace kova
