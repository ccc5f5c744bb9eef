#include "Tools/OnnxToKova/OnnxAttribute.h"

#include <cmath>
#include <limits>

#include "Foundation/KvLogging.h"

namespace kova {
namespace onnxtokova {

OnnxAttribute::OnnxAttribute(const onnx::NodeProto& node) {
    for (const onnx::AttributeProto& attribute : node.attribute()) mAttributes[attribute.name()] = &attribute;
}

const onnx::AttributeProto* OnnxAttribute::At(const std::string& name) const {
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? nullptr : it->second;
}

Status OnnxAttribute::At(const onnx::AttributeProto*& attribute, const std::string& name) const {
    attribute = At(name);
    if (attribute) return Status();
    return KV_STATUS(StatusCodeDnnIllegalParams, "Attribute: \"" << name << "\" DOES NOT exist");
}

namespace {

// A whole float converted toward zero, saturating at T's limits; NaN gives 0.
template<typename T>
T SaturateWholeFloat(float f) {
    const double d = f;
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

} // namespace

template<typename T>
Status OnnxAttribute::GetInteger(T& value, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    if (!attribute->has_i() && attribute->has_f()) {
        KV_LOGW << "Attribute: " << name << " MUST BE of type int, but got float";
        const float f = attribute->f();
        // A fraction gives the value of the unset integer field.
        value = std::trunc(f) == f ? SaturateWholeFloat<T>(f) : static_cast<T>(attribute->i());
        return Status();
    }
    value = static_cast<T>(attribute->i());
    return Status();
}

Status OnnxAttribute::Get(int& value, const std::string& name) const {
    return GetInteger(value, name);
}
Status OnnxAttribute::Get(unsigned int& value, const std::string& name) const {
    return GetInteger(value, name);
}
Status OnnxAttribute::Get(long long& value, const std::string& name) const {
    return GetInteger(value, name);
}

Status OnnxAttribute::Get(bool& value, const std::string& name) const {
    int integer = 0;
    Status status = Get(integer, name);
    if (status.IsOk()) value = integer != 0;
    return status;
}

Status OnnxAttribute::Get(float& value, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (status.IsOk()) value = attribute->f();
    return status;
}

Status OnnxAttribute::Get(std::string& value, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (status.IsOk()) value = attribute->s();
    return status;
}

Status OnnxAttribute::Get(std::vector<int>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    values.clear();
    for (long long v : attribute->ints()) values.push_back(static_cast<int>(v));
    return status;
}

Status OnnxAttribute::Get(std::vector<long long>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    values.assign(attribute->ints().begin(), attribute->ints().end());
    return status;
}

Status OnnxAttribute::Get(std::vector<float>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    values.assign(attribute->floats().begin(), attribute->floats().end());
    return status;
}

Status OnnxAttribute::Get(std::vector<std::string>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    values.assign(attribute->strings().begin(), attribute->strings().end());
    return status;
}

template<typename T>
Status OnnxAttribute::GetLimitedArray(dnn::DnnSizeLimitedArray<T, 8>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    const int count = attribute->ints_size();
    if (count > values.MaxSize) {
        return KV_STATUS(StatusCodeDnnIllegalParams, "Attribute: " << name << " has " << count << " values, at most "
                                                                   << values.MaxSize << " are supported");
    }
    values.SetSize(count);
    for (int i = 0; i < count; ++i) values[i] = static_cast<T>(attribute->ints(i));
    return status;
}

Status OnnxAttribute::Get(dnn::DnnSizeLimitedArray<int, 8>& values, const std::string& name) const {
    return GetLimitedArray(values, name);
}
Status OnnxAttribute::Get(dnn::DnnSizeLimitedArray<long long, 8>& values, const std::string& name) const {
    return GetLimitedArray(values, name);
}

Status OnnxAttribute::Get(onnx::TensorProto& tensor, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (status.IsOk()) tensor = attribute->t();
    return status;
}

} // namespace onnxtokova
} // namespace kova
