/*
 * Compares an actual output tensor with an expected one and fills an OutputDiff with the number of
 * differing elements and a one-line description. The checks run in a fixed order: data kind, then
 * shape, then an empty tensor counts as a match, and only then must the actual tensor be created
 * and densely packed. Float kinds are read as double and judged by the tolerance, with special
 * rules for NaN and infinity. Every other kind compares each element's bytes exactly. The message
 * gives the mismatch count, the largest finite float difference and the first differing element of
 * both tensors.
 */
#include "OnnxOutputCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace test {
namespace {

// Renders a shape as a bracketed comma list, such as {2,3} as "[2,3]" and rank 0 as "[]". A scalar
// and a [1] tensor therefore read differently in messages.
std::string ShapeText(const TensorShape& shape) {
    std::string s = "[";
    for (int i = 0; i < shape.Size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

bool IsFloatKind(EStorageDataKind kind) {
    return kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32 || kind == StorageDataKindFloat64;
}

// Callers pass only float kinds. Float16 is widened from its 16-bit pattern, and the default
// branch stands for Float64.
double FloatAt(const CPUTensor& t, int64_t i) {
    switch (t.DataKind()) {
    case StorageDataKindFloat16: return KvFloat::HalfBitsToFloat(t.DataAs<uint16_t>()[i]);
    case StorageDataKindFloat32: return t.DataAs<float>()[i];
    default: return t.DataAs<double>()[i];
    }
}

// Element i of an integer tensor as text, signed kinds with their sign.
std::string IntegerText(const CPUTensor& t, int64_t i) {
    switch (t.DataKind()) {
    case StorageDataKindInt8: return std::to_string(t.DataAs<int8_t>()[i]);
    case StorageDataKindInt16: return std::to_string(t.DataAs<int16_t>()[i]);
    case StorageDataKindInt32: return std::to_string(t.DataAs<int32_t>()[i]);
    case StorageDataKindInt64: return std::to_string(t.DataAs<int64_t>()[i]);
    case StorageDataKindUInt16: return std::to_string(t.DataAs<uint16_t>()[i]);
    case StorageDataKindUInt32: return std::to_string(t.DataAs<uint32_t>()[i]);
    case StorageDataKindUInt64: return std::to_string(t.DataAs<uint64_t>()[i]);
    // Every kind not listed above, UInt8 among them, is read as one unsigned byte.
    default: return std::to_string(t.DataAs<uint8_t>()[i]);
    }
}

} // namespace

OutputDiff CompareOutput(const CPUTensor& actual, const CPUTensor& expected, double rtol, double atol) {
    OutputDiff diff;
    // The expected tensor's kind decides how both tensors are read. This is sound only because a
    // differing actual kind is refused first.
    const EStorageDataKind kind = expected.DataKind();
    if (actual.DataKind() != kind) {
        diff.what = std::string("data kind ") + GetStorageDataKindName(actual.DataKind()) + ", expected " +
                    GetStorageDataKindName(kind);
        return diff;
    }
    if (!(actual.Shape() == expected.Shape())) {
        diff.what = "shape " + ShapeText(actual.Shape()) + ", expected " + ShapeText(expected.Shape());
        return diff;
    }
    const int64_t count = expected.ElementCount();
    // An empty tensor of matching kind and shape matches before the density check, so an
    // unallocated empty tensor also passes.
    if (count == 0) return diff;
    // Element i is read at flat offset i in both tensors. That holds only for fully packed data
    // with the default PackingInfo, and only the actual tensor is checked here.
    if (!actual.IsCreated() || !actual.IsFullyPacked() || actual.Packing() != PackingInfo()) {
        diff.what = "not a dense tensor";
        return diff;
    }

    int64_t first = -1;
    double largest = 0;
    if (IsFloatKind(kind)) {
        for (int64_t i = 0; i < count; ++i) {
            const double a = FloatAt(actual, i), b = FloatAt(expected, i);
            bool close;
            // Example with the defaults rtol 1e-3 and atol 1e-7 and b = 1000: the bound is
            // 1.0000001, so a = 1000.9 is close and a = 1001.1 is not. An expected infinity needs
            // the same signed infinity.
            if (std::isnan(b)) {
                close = std::isnan(a);
            } else if (std::isinf(b)) {
                close = a == b;
            } else {
                close = std::fabs(a - b) <= atol + rtol * std::fabs(b);
            }
            if (close) continue;
            if (first < 0) first = i;
            ++diff.mismatches;
            // NaN actuals are left out of the largest difference. An infinity against a finite
            // value makes it infinite.
            if (!std::isnan(a)) largest = std::max(largest, std::fabs(a - b));
        }
    } else {
        // For integer and boolean kinds, equal values have equal bytes, so a byte comparison per
        // element is exact.
        const size_t e = StorageDataKindInfo::GetElementSize(kind);
        const auto* a = static_cast<const unsigned char*>(actual.Data());
        const auto* b = static_cast<const unsigned char*>(expected.Data());
        for (int64_t i = 0; i < count; ++i) {
            if (std::memcmp(a + i * e, b + i * e, e) == 0) continue;
            if (first < 0) first = i;
            ++diff.mismatches;
        }
    }
    if (diff.mismatches == 0) return diff;

    std::ostringstream os;
    // Nine significant digits are enough to print any float32 so that distinct values read
    // differently.
    os.precision(9);
    os << diff.mismatches << " of " << count << " elements differ";
    if (IsFloatKind(kind)) {
        // first is valid here because at least one mismatch was counted.
        os << " (largest difference " << largest << "); element " << first << " is " << FloatAt(actual, first)
           << ", expected " << FloatAt(expected, first);
    } else {
        os << "; element " << first << " is " << IntegerText(actual, first) << ", expected "
           << IntegerText(expected, first);
    }
    diff.what = os.str();
    return diff;
}

} // namespace test
} // namespace kova
