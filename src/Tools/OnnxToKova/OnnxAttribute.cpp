/*
 * Indexes a node's attributes by name once and answers typed reads from that index. Every reader
 * first resolves the name through the Status form of At, so absence gives one shared refusal.
 * Integer reads then go through GetInteger or GetLimitedArray, which check each value with FitsIn
 * and build the message with OutOfRange before anything is written. A refused read therefore
 * leaves the output untouched.
 */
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

// An integer attribute value in T, or a refusal: a value T cannot hold is
// never cut down to one it can.
template<typename T>
bool FitsIn(long long value) {
    // The lower bound is compared as long long and the upper as unsigned long long, so every T up
    // to unsigned long long compares without overflow, and a negative value needs only the lower
    // bound. For int, 3000000000 exceeds 2147483647 and is refused; for unsigned int, -1 fails the
    // lower bound of 0.
    return value >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           (value < 0 ||
            static_cast<unsigned long long>(value) <= static_cast<unsigned long long>(std::numeric_limits<T>::max()));
}

template<typename T>
Status OutOfRange(const std::string& name, long long value) {
    return KV_STATUS(StatusCodeDnnIllegalParams, "Attribute: " << name << " value " << value << " is outside ["
                                                               << static_cast<long long>(std::numeric_limits<T>::min())
                                                               << ", " << std::numeric_limits<T>::max() << "]");
}

} // namespace

template<typename T>
Status OnnxAttribute::GetInteger(T& value, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    // Starts from the integer field's value, which is what a fractional float or an attribute with
    // neither field ends with.
    long long whole = attribute->i();
    if (!attribute->has_i() && attribute->has_f()) {
        KV_LOGW << "Attribute: " << name << " MUST BE of type int, but got float";
        const double f = attribute->f();
        // A fraction gives the value of the unset integer field.
        if (std::trunc(f) == f) {
            // The bounds sit just inside the long long range of about ±9.22e18, so the cast below
            // cannot overflow. An infinite f passes the whole-number test and is stopped here,
            // while NaN fails that test and keeps the integer field's value.
            if (!(f >= -9.2e18 && f <= 9.2e18)) {
                return KV_STATUS(StatusCodeDnnIllegalParams, "Attribute: " << name << " value " << f
                                                                           << " is outside the integer range");
            }
            whole = static_cast<long long>(f);
        }
    }
    // The range check comes after the float fallback, so a whole float such as 3.0e10 read into an
    // int is refused as well.
    if (!FitsIn<T>(whole)) return OutOfRange<T>(name, whole);
    value = static_cast<T>(whole);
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
    // Reading through int means any nonzero integer gives true, and 2.0 given as a float gives
    // true with a warning; a value outside int is refused rather than taken as true.
    Status status = Get(integer, name);
    if (status.IsOk()) value = integer != 0;
    return status;
}

Status OnnxAttribute::Get(float& value, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    // Only the float field is read, so an attribute holding an integer yields the float field's
    // value instead of a converted one.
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
    // Every value is checked before assign, so a refusal leaves the vector as it was.
    for (long long v : attribute->ints()) {
        if (!FitsIn<int>(v)) return OutOfRange<int>(name, v);
    }
    values.assign(attribute->ints().begin(), attribute->ints().end());
    return status;
}

Status OnnxAttribute::Get(std::vector<long long>& values, const std::string& name) const {
    const onnx::AttributeProto* attribute = nullptr;
    Status status = At(attribute, name);
    if (!status.IsOk()) return status;
    // No range check is needed, since the ints field already holds 64-bit values.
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
    // The count is checked before any value, and SetSize comes only after every value fits, so on
    // either refusal the array keeps its old size and contents; with nine ints this first check
    // refuses.
    if (count > values.MaxSize) {
        return KV_STATUS(StatusCodeDnnIllegalParams, "Attribute: " << name << " has " << count << " values, at most "
                                                                   << values.MaxSize << " are supported");
    }
    for (int i = 0; i < count; ++i) {
        if (!FitsIn<T>(attribute->ints(i))) return OutOfRange<T>(name, attribute->ints(i));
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
