/*
 * Implements the comparison policy. Tolerance::Accepts decides one pair of values, ToleranceFor
 * picks bounds from a data kind, and ValuesMatch applies a tolerance across two double vectors.
 * TensorsMatch checks data kind and shape first, then widens both tensors to double with
 * WidenedValues and hands them to ValuesMatch. DescribeContext turns the shape, layout and kind
 * into the text added to each failure.
 */
#include "Support/KvTestTolerance.h"

#include "Foundation/KvFloat.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace kova {
namespace test {

bool Tolerance::Accepts(double got, double want) const {
    // NaN is handled first because every ordered comparison with NaN is false.
    if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
    // Infinities need equality: their difference is infinite or NaN.
    if (exact || std::isinf(got) || std::isinf(want)) return got == want;
    // With fp32 bounds, want = 2 and got = 2.00001 pass: 1e-5 <= 1e-6 + 1e-5 * 2 = 2.1e-5.
    return std::fabs(got - want) <= abs + rel * std::fabs(want);
}

Tolerance ToleranceFor(EStorageDataKind kind, bool relayout) {
    // relayout wins over the kind, so even fp16 data that was only moved compares exactly.
    if (relayout) return Tolerance::Exact();
    switch (kind) {
    case StorageDataKindFloat32:
    // Float64 shares the fp32 bounds.
    case StorageDataKindFloat64: return Tolerance::Relative(kFp32Rel, kFp32Abs);
    case StorageDataKindFloat16: return Tolerance::Relative(kFp16Rel, kFp16Abs);
    default: return Tolerance::Exact();
    }
}

std::string DescribeContext(const CompareContext& context) {
    std::ostringstream os;
    os << "shape [";
    // Shape {2, 3} prints as "shape [2,3]", an empty shape as "shape []".
    for (size_t d = 0; d < context.shape.size(); ++d) os << (d ? "," : "") << context.shape[d];
    os << "], layout " << context.layout << ", data kind " << GetStorageDataKindName(context.kind);
    if (!context.what.empty()) os << " (" << context.what << ")";
    return os.str();
}

::testing::AssertionResult ValuesMatch(const std::vector<double>& got, const std::vector<double>& want,
                                       const Tolerance& tolerance, const CompareContext& context, int maxReported) {
    // A length mismatch is reported before any element is compared.
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << "element count: expected " << want.size() << ", got " << got.size()
                                             << "; " << DescribeContext(context);
    }
    std::ostringstream failures;
    // Nine significant digits are enough to tell any two distinct floats apart in the report.
    failures.precision(9);
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (tolerance.Accepts(got[i], want[i])) continue;
        // Every differing element is counted, but only the first maxReported are listed.
        if (bad < size_t(maxReported)) failures << "\n  index " << i << ": expected " << want[i] << ", got " << got[i];
        ++bad;
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    result << bad << " of " << got.size() << " elements differ";
    if (tolerance.exact) {
        result << " (exact)";
    } else {
        result << " (tolerance " << tolerance.abs << " + " << tolerance.rel << " * |expected|)";
    }
    return result << "; " << DescribeContext(context) << failures.str();
}

std::vector<double> WidenedValues(const CPUTensor& t) {
    const size_t n = t.IsCreated() ? size_t(t.ElementCount()) : 0;
    std::vector<double> v(n);
    const void* p = t.Data();
    for (size_t i = 0; i < n; ++i) {
        // The kind is checked for each element; kinds not listed give NaN.
        switch (t.DataKind()) {
        case StorageDataKindFloat32: v[i] = static_cast<const float*>(p)[i]; break;
        case StorageDataKindFloat64: v[i] = static_cast<const double*>(p)[i]; break;
        case StorageDataKindFloat16:
            v[i] = KvFloat::Float16::FromBits(static_cast<const uint16_t*>(p)[i]).ToFloat();
            break;
        case StorageDataKindInt8: v[i] = static_cast<const int8_t*>(p)[i]; break;
        case StorageDataKindUInt8: v[i] = static_cast<const uint8_t*>(p)[i]; break;
        case StorageDataKindInt16: v[i] = static_cast<const int16_t*>(p)[i]; break;
        case StorageDataKindUInt16: v[i] = static_cast<const uint16_t*>(p)[i]; break;
        case StorageDataKindInt32: v[i] = static_cast<const int32_t*>(p)[i]; break;
        case StorageDataKindUInt32: v[i] = static_cast<const uint32_t*>(p)[i]; break;
        // 64-bit integers are exact up to 2^53 and rounded beyond it.
        case StorageDataKindInt64: v[i] = double(static_cast<const int64_t*>(p)[i]); break;
        case StorageDataKindUInt64: v[i] = double(static_cast<const uint64_t*>(p)[i]); break;
        default: v[i] = std::nan(""); break;
        }
    }
    return v;
}

::testing::AssertionResult TensorsMatch(const CPUTensor& got, const CPUTensor& want, bool relayout,
                                        const std::string& layout) {
    // The tolerance follows want's kind; a kind mismatch is caught in the overload below.
    return TensorsMatch(got, want, ToleranceFor(want.DataKind(), relayout), layout);
}

::testing::AssertionResult TensorsMatch(const CPUTensor& got, const CPUTensor& want, const Tolerance& tolerance,
                                        const std::string& layout) {
    CompareContext context;
    for (int d = 0; d < want.Rank(); ++d) context.shape.push_back(want.Shape()[d]);
    context.layout = layout;
    context.kind = want.DataKind();
    // Kind is checked before shape, and shape before values, so ValuesMatch only sees data of one
    // kind and shape.
    if (got.DataKind() != want.DataKind()) {
        return ::testing::AssertionFailure()
               << "data kind: expected " << GetStorageDataKindName(want.DataKind()) << ", got "
               << GetStorageDataKindName(got.DataKind()) << "; " << DescribeContext(context);
    }
    if (!(got.Shape() == want.Shape())) {
        CompareContext gotContext = context;
        gotContext.shape.clear();
        // The shape mismatch message describes both sides, and got's context differs only in its
        // shape.
        for (int d = 0; d < got.Rank(); ++d) gotContext.shape.push_back(got.Shape()[d]);
        return ::testing::AssertionFailure()
               << "shape differs: expected " << DescribeContext(context) << ", got " << DescribeContext(gotContext);
    }
    return ValuesMatch(WidenedValues(got), WidenedValues(want), tolerance, context);
}

} // namespace test
} // namespace kova
