/*
 * Provides 64-byte-aligned test buffers with guard zones on both sides, so a write outside the
 * elements shows up, and a tolerance-based comparison of result vectors against reference values.
 * If the Support guard header can be included, the Support headers are used; otherwise the
 * definitions below apply. GuardedBuffer fills its whole block with kGuardPattern, and
 * GuardsIntact scans both guards through GuardBytesIntact. Tolerance decides for each element
 * whether it is accepted, and ToleranceFor picks one from the data kind. ValuesMatch applies a
 * tolerance across two vectors and names the case with DescribeContext.
 */
#pragma once

// The shared test base the ARM primitive tests build on: guard buffers and
// the tolerance policy of tests/Support. Until that base is on this branch,
// a minimal stand-in with the same names lives below; it goes away when
// Support/KvTestGuard.h arrives (nothing else needs to change).

#if __has_include("Support/KvTestGuard.h")
#include "Support/KvTestGuard.h"
#include "Support/KvTestTolerance.h"
#else

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace test {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardPattern = 0xA5;

// Stops at the first byte that differs from kGuardPattern. offsetOfFirst makes the reported offset
// relative to the data start, so front-guard hits read -64..-1 and back-guard hits start at the
// data size.
inline ::testing::AssertionResult GuardBytesIntact(const uint8_t* p, size_t count, ptrdiff_t offsetOfFirst,
                                                   const char* what) {
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != kGuardPattern) {
            return ::testing::AssertionFailure() << what << ": guard byte at offset " << offsetOfFirst + ptrdiff_t(i)
                                                 << " overwritten (0x" << std::hex << int(p[i]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Elements 64-byte aligned between two guard zones of a known pattern.
template<typename T>
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t count, T fill = T()) : mCount(count) {
        const size_t total = kGuardBytes + Bytes() + kGuardBytes;
        // The block is aligned to 64 and the front guard is 64 bytes long, so data() is 64-byte
        // aligned as well.
        mBlock.reset(static_cast<uint8_t*>(::operator new(total, std::align_val_t(kGuardBytes))));
        // The pattern covers the whole block before the elements are constructed over their part;
        // with count 0 the two guards sit next to each other.
        std::memset(mBlock.get(), kGuardPattern, total);
        for (size_t i = 0; i < count; ++i) new (data() + i) T(fill);
    }
    // Builds value-initialised elements and then copies raw bytes over them, so T must be
    // trivially copyable. The copy is skipped for an empty vector.
    GuardedBuffer(const std::vector<T>& values) : GuardedBuffer(values.size()) {
        if (!values.empty()) std::memcpy(data(), values.data(), Bytes());
    }

    T* data() { return reinterpret_cast<T*>(mBlock.get() + kGuardBytes); }
    const T* data() const { return reinterpret_cast<const T*>(mBlock.get() + kGuardBytes); }
    size_t size() const { return mCount; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    std::vector<T> values() const { return std::vector<T>(data(), data() + mCount); }

    ::testing::AssertionResult GuardsIntact(const char* what = "buffer") const {
        const auto front = GuardBytesIntact(mBlock.get(), kGuardBytes, -ptrdiff_t(kGuardBytes), what);
        if (!front) return front;
        // The back guard starts right after the elements, at Bytes() = mCount * sizeof(T) past
        // data().
        return GuardBytesIntact(mBlock.get() + kGuardBytes + Bytes(), kGuardBytes, ptrdiff_t(Bytes()), what);
    }

private:
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(kGuardBytes)); }
    };
    size_t Bytes() const { return mCount * sizeof(T); }

    size_t mCount;
    std::unique_ptr<uint8_t, AlignedDelete> mBlock;
};

struct Tolerance {
    bool exact = true;
    double rel = 0.0;
    double abs = 0.0;

    static Tolerance Exact() { return Tolerance(); }
    static Tolerance Relative(double rel, double abs) { return Tolerance{false, rel, abs}; }
    // Scaling leaves an exact tolerance exact and multiplies both bounds of a relative one.
    Tolerance Scaled(double factor) const { return exact ? *this : Tolerance{false, rel * factor, abs * factor}; }
    bool Accepts(double got, double want) const {
        // A NaN matches only another NaN; an infinity must match exactly, because no tolerance can
        // cover it.
        if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
        if (exact || std::isinf(got) || std::isinf(want)) return got == want;
        // For example, with rel 1e-5, abs 1e-6 and want 100, any got within 0.001001 of 100
        // passes.
        return std::fabs(got - want) <= abs + rel * std::fabs(want);
    }
};

inline Tolerance ToleranceFor(EStorageDataKind kind, bool relayout = false) {
    // A relayout only moves values, so it is checked exactly for every data kind.
    if (relayout) return Tolerance::Exact();
    if (kind == StorageDataKindFloat32 || kind == StorageDataKindFloat64) return Tolerance::Relative(1e-5, 1e-6);
    if (kind == StorageDataKindFloat16) return Tolerance::Relative(4e-3, 1e-3);
    return Tolerance::Exact();
}

struct CompareContext {
    std::vector<int64_t> shape;
    std::string layout = "dense";
    EStorageDataKind kind = StorageDataKindFloat32;
    std::string what;
};

inline std::string DescribeContext(const CompareContext& context) {
    std::ostringstream os;
    os << "shape [";
    for (size_t d = 0; d < context.shape.size(); ++d) os << (d ? "," : "") << context.shape[d];
    os << "], layout " << context.layout << ", data kind " << GetStorageDataKindName(context.kind);
    if (!context.what.empty()) os << " (" << context.what << ")";
    return os.str();
}

inline ::testing::AssertionResult ValuesMatch(const std::vector<double>& got, const std::vector<double>& want,
                                              const Tolerance& tolerance, const CompareContext& context,
                                              int maxReported = 5) {
    // A size mismatch fails before any element is compared, so the indexing below stays in range.
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << "element count: expected " << want.size() << ", got " << got.size()
                                             << "; " << DescribeContext(context);
    }
    std::ostringstream failures;
    failures.precision(9);
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (tolerance.Accepts(got[i], want[i])) continue;
        // Only the first maxReported mismatches are listed, but bad counts every mismatch for the
        // summary.
        if (bad < size_t(maxReported)) failures << "\n  index " << i << ": expected " << want[i] << ", got " << got[i];
        ++bad;
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " of " << got.size() << " elements differ; "
                                         << DescribeContext(context) << failures.str();
}

} // namespace test
} // namespace kova

#endif
