#pragma once

// BinaryTesterOf<T, Out>: runs the plain-layout ARM broadcast binary front
// end (uarm::ArmCNNBinaryBfr) on operands of element type T (fp32, fp16 as
// KvFloat::Float16, int8, int32, int64, u8, u32 or u64) with the given
// shapes, kind and thread count, with guard elements around the output of
// type Out (T, or u8 flags for comparisons), and compares every element bit
// for bit with the reference kernel's routines (a float NaN against a NaN by
// class only: which NaN comes out is not fixed). BinaryTester is the fp32
// arithmetic instance.
//
//   BinaryTester().ShapeA({2, 3, 4}).ShapeB({4}).Kind(dnn::BinaryKindDiv).Threads(2).Test();
//   BinaryTesterOf<long long, unsigned char>().ShapeA({13}).ShapeB({}).Kind(dnn::BinaryKindLess).Test();
//
// The reference is RefCnnBinary<0>, which broadcasts on its own (for int8,
// on the operands widened to int32, the results narrowed). Two fp32 kinds
// are checked otherwise:
// - Division: the ARM kernels multiply by the reciprocal of b wherever b is
//   one value for a whole kernel row (the one-value shape, and 5-D rows with
//   b broadcast along the row), so for Div the expected values are built
//   from the reference's element routines row by row: the right-scalar
//   routine (which forms the same reciprocal) where b is one value in the
//   row, the general routine elsewhere.
// - Pow: the reference calls powf for every element; the ARM groups of 8
//   evaluate a polynomial for a positive normal base, a finite exponent and a
//   result inside the exponential's range. Those elements may differ from
//   powf by PowUlpBudget(b * ln a) units in the last place, and give +0 where
//   powf's result is subnormal; every other element must be powf's exactly.
//   fp16 groups compute in fp32 and narrow once: an element with a positive
//   finite base and a finite exponent may be one half ulp from
//   half(powf(a, b)), every other element is exactly that.
// fp16 runs need the FP16 bit in Features (the front end refuses fp16
// otherwise).
// Built on the ARM test frame (PP/ArmPP/ArmPPTester.h): seed, thread count,
// contexts and guarded output buffers come from there.

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_a.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace kova {
namespace test {

inline uint32_t FloatBits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

inline int Product(const std::vector<int>& shape) {
    int n = 1;
    for (int e : shape) n *= e;
    return n;
}

inline std::string ShapeText(const std::vector<int>& shape) {
    std::ostringstream s;
    s << "[";
    for (size_t i = 0; i < shape.size(); ++i) s << (i ? "," : "") << shape[i];
    s << "]";
    return s.str();
}

// NumPy broadcasting of two shapes (no check: callers pass compatible ones).
inline std::vector<int> BroadcastShape(const std::vector<int>& a, const std::vector<int>& b) {
    const size_t r = a.size() > b.size() ? a.size() : b.size();
    std::vector<int> out(r);
    for (size_t j = 0; j < r; ++j) {
        const int ea = j + a.size() >= r ? a[j + a.size() - r] : 1;
        const int eb = j + b.size() >= r ? b[j + b.size() - r] : 1;
        out[j] = ea == 1 ? eb : ea;
    }
    return out;
}

// Calls a dispatcher on a normalised form whose strides are row-major over
// each operand, 0 where its extent is 1; `out` is filled with `fill` first.
template<typename T, typename Out, typename Dispatch>
bool DispatchNormalised(Dispatch dispatch, int kind, const std::vector<int>& extentsA, const std::vector<int>& extentsB,
                        const std::vector<T>& a, const std::vector<T>& b, std::vector<Out>& out, int threads = 1,
                        Out fill = static_cast<Out>(77)) {
    const int rank = static_cast<int>(extentsA.size());
    std::vector<int> outExtents(rank), stridesA(rank), stridesB(rank);
    int sa = 1, sb = 1, total = 1;
    for (int j = rank - 1; j >= 0; --j) {
        outExtents[j] = extentsA[j] == 1 ? extentsB[j] : extentsA[j];
        stridesA[j] = extentsA[j] == 1 ? 0 : sa;
        stridesB[j] = extentsB[j] == 1 ? 0 : sb;
        sa *= extentsA[j];
        sb *= extentsB[j];
        total *= outExtents[j];
    }
    out.assign(total, fill);
    return dispatch(kind, total, rank, outExtents.data(), extentsA.data(), stridesA.data(), extentsB.data(),
                    stridesB.data(), a.data(), b.data(), out.data(), threads);
}

inline bool HalfIsNaN(KvFloat::Float16 v) {
    return (v.Bits() & 0x7FFFu) > 0x7C00u;
}

template<typename T>
constexpr EStorageDataKind BinaryDataKindOf() {
    if constexpr (std::is_same<T, KvFloat::Float16>::value)
        return StorageDataKindFloat16;
    else if constexpr (std::is_same<T, float>::value)
        return StorageDataKindFloat32;
    else if constexpr (std::is_same<T, long long>::value)
        return StorageDataKindInt64;
    else if constexpr (std::is_same<T, int>::value)
        return StorageDataKindInt32;
    else if constexpr (std::is_same<T, signed char>::value)
        return StorageDataKindInt8;
    else if constexpr (std::is_same<T, unsigned char>::value)
        return StorageDataKindUInt8;
    else if constexpr (std::is_same<T, unsigned int>::value)
        return StorageDataKindUInt32;
    else
        return StorageDataKindUInt64;
}

// Runs the front end over `out` (already sized to the broadcast shape) with
// the given contexts.
template<typename T, typename Out>
bool RunArmBinary(const ArmPPContexts& contexts, int kind, const std::vector<int>& shapeA,
                  const std::vector<int>& shapeB, const T* a, const T* b, Out* out) {
    uarm::ArmCNNBinaryBfr binary;
    EXPECT_TRUE(binary.Create(contexts.creation, kind));
    return binary.Execute(contexts.execution, BinaryDataKindOf<T>(), static_cast<int>(shapeA.size()), shapeA.data(),
                          static_cast<int>(shapeB.size()), shapeB.data(), a, b, out);
}

inline bool RunArmBinaryF32(const ArmPPContexts& contexts, int kind, const std::vector<int>& shapeA,
                            const std::vector<int>& shapeB, const float* a, const float* b, float* out) {
    return RunArmBinary(contexts, kind, shapeA, shapeB, a, b, out);
}

// The same with `threads` threads and NEON alone.
inline bool RunArmBinaryF32(int kind, const std::vector<int>& shapeA, const std::vector<int>& shapeB, const float* a,
                            const float* b, float* out, int threads) {
    return RunArmBinaryF32(ArmPPContexts(threads, uarm::CPUFeatureNeon), kind, shapeA, shapeB, a, b, out);
}

// Units in the last place that a Pow group element may differ from powf,
// for v = b * ln a: the logarithm's error is scaled by v in the exponent.
inline double PowUlpBudget(double v) {
    return 4.0 + 2.0 * std::fabs(v);
}

// An operand's values at every output position (NumPy broadcasting).
template<typename T>
std::vector<T> ExpandBroadcast(const std::vector<int>& shapeOut, const std::vector<T>& v,
                               const std::vector<int>& shape) {
    const int r = static_cast<int>(shapeOut.size());
    const int pad = r - static_cast<int>(shape.size());
    std::vector<T> out(Product(shapeOut));
    std::vector<int> index(r, 0);
    for (size_t o = 0; o < out.size(); ++o) {
        int at = 0;
        for (int j = pad; j < r; ++j) at = at * shape[j - pad] + (shape[j - pad] == 1 ? 0 : index[j]);
        out[o] = v[at];
        for (int j = r - 1; j >= 0; --j) {
            if (++index[j] < shapeOut[j]) break;
            index[j] = 0;
        }
    }
    return out;
}

// Whether `got` passes for x ^ y against powf's `want`: the same bits (a NaN
// by class), or, for a positive normal base, a finite exponent and a finite
// result (what a group of 8 computes with its polynomial), within the ulp
// budget, or +0 where `want` is subnormal.
inline bool PowElementOk(float x, float y, float want, float got) {
    if (std::isnan(want) ? std::isnan(got) : FloatBits(got) == FloatBits(want)) return true;
    const bool ordinary = std::isnormal(x) && x > 0 && std::isfinite(y) && std::isfinite(want);
    if (!ordinary) return false;
    if (std::fabs(want) < std::numeric_limits<float>::min()) return FloatBits(got) == 0u;
    if (!std::isfinite(got)) return false;
    const double ulp = std::nextafter(std::fabs(want), std::numeric_limits<float>::infinity()) - std::fabs(want);
    return std::fabs(static_cast<double>(got) - want) / ulp <=
           PowUlpBudget(static_cast<double>(y) * std::log(static_cast<double>(x)));
}

// Allows `threads` parallel threads (at least the default 2) while alive.
class MaxThreadsScope {
public:
    explicit MaxThreadsScope(int threads) : mSaved(KvParallel::GetMaxParallelThreadCount()) {
        KvParallel::SetMaxParallelThreadCount(threads > mSaved ? threads : mSaved);
    }
    ~MaxThreadsScope() { KvParallel::SetMaxParallelThreadCount(mSaved); }

private:
    int mSaved;
};

template<typename T, typename Out>
class BinaryTesterOf : public ArmPPTester<BinaryTesterOf<T, Out>> {
public:
    BinaryTesterOf& ShapeA(std::vector<int> shape) {
        mShapeA = std::move(shape);
        return *this;
    }
    BinaryTesterOf& ShapeB(std::vector<int> shape) {
        mShapeB = std::move(shape);
        return *this;
    }
    BinaryTesterOf& Kind(int kind) {
        mKind = kind;
        return *this;
    }
    // Sprinkles special values into both operands: for fp32 quiet NaNs,
    // infinities, +0 (and -0 for the comparisons; never for Max and Min,
    // whose reference does not order the zeros), huge and subnormal values;
    // for int64 the extremes and values apart only in their upper half; for
    // int8 and int32 the extremes, -1, 0 and 1 (Pow draws small bases and
    // exponents, negative ones included, for every signed type); for
    // the unsigned types all ones, the top bit, and shift counts at and past
    // the width.
    BinaryTesterOf& Specials(bool on) {
        mSpecials = on;
        return *this;
    }

    std::vector<T> MakeOperand(int count, std::mt19937& rng, bool counts) const {
        std::vector<T> v(count);
        if constexpr (std::is_same<T, KvFloat::Float16>::value) {
            // Halves of [-8, 8], equal values for the comparisons, and the
            // edges of binary16: NaN, infinities, zeros, 65504, subnormals.
            kova::test::UniformFloat uniform(-8.0f, 8.0f);
            const bool compare = mKind >= dnn::BinaryKindEqual && mKind <= dnn::BinaryKindLessEqual;
            const uint16_t specials[] = {
                0x7E00, 0x7C00, 0xFC00, 0x0000, 0x7BFF, 0x8003, 0x0001, uint16_t(compare ? 0x8000 : 0x0000), 0x3C00};
            for (int i = 0; i < count; ++i) {
                v[i] = KvFloat::Float16(uniform(rng));
                if (compare && rng() % 4 == 0)
                    v[i] = KvFloat::Float16(static_cast<float>(static_cast<int>(rng() % 5) - 2));
                if (mSpecials && rng() % 5 == 0) v[i] = KvFloat::Float16::FromBits(specials[rng() % 9]);
            }
        } else if constexpr (std::is_same<T, float>::value) {
            kova::test::UniformFloat uniform(-8.0f, 8.0f);
            const bool compare = mKind >= dnn::BinaryKindEqual && mKind <= dnn::BinaryKindLessEqual;
            const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      0.0f,
                                      3e38f,
                                      -1e-39f,
                                      1e-39f,
                                      compare ? -0.0f : 0.0f,
                                      1.0f};
            for (int i = 0; i < count; ++i) {
                v[i] = uniform(rng);
                // Equal values for the comparisons.
                if (compare && rng() % 4 == 0) v[i] = static_cast<float>(static_cast<int>(rng() % 5) - 2);
                if (mSpecials && rng() % 5 == 0) v[i] = specials[rng() % 9];
            }
        } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
            if (mKind == dnn::BinaryKindPow) {
                // Bases and exponents small enough that not every power
                // saturates, with the bases 0 and +-1 and negative exponents.
                for (int i = 0; i < count; ++i) {
                    v[i] = counts ? static_cast<T>(static_cast<int>(rng() % 74) - 3)
                                  : static_cast<T>(static_cast<int>(rng() % 25) - 12);
                }
                return v;
            }
            if constexpr (std::is_same<T, long long>::value) {
                const long long specials[] = {std::numeric_limits<long long>::min(),
                                              std::numeric_limits<long long>::max(),
                                              -1,
                                              0,
                                              1LL << 32,
                                              (1LL << 53) + 1,
                                              (1LL << 53)};
                for (int i = 0; i < count; ++i) {
                    v[i] = rng() % 3 == 0 ? static_cast<long long>(rng() % 7) - 3
                                          : static_cast<long long>((static_cast<uint64_t>(rng()) << 32) | rng());
                    if (mSpecials && rng() % 4 == 0) v[i] = specials[rng() % 7];
                }
            } else {
                const T specials[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(-1), T(0), T(1)};
                for (int i = 0; i < count; ++i) {
                    v[i] = rng() % 3 == 0 ? static_cast<T>(static_cast<int>(rng() % 7) - 3)
                                          : static_cast<T>(static_cast<uint32_t>(rng()));
                    if (mSpecials && rng() % 4 == 0) v[i] = specials[rng() % 5];
                }
            }
        } else {
            constexpr unsigned width = 8 * sizeof(T);
            for (int i = 0; i < count; ++i) {
                if (counts) {
                    v[i] = static_cast<T>(rng() % width);
                    if (mSpecials && rng() % 4 == 0) v[i] = static_cast<T>(width + rng() % 300);
                } else {
                    v[i] = static_cast<T>((static_cast<uint64_t>(rng()) << 32) | rng());
                    if (mSpecials && rng() % 4 == 0) v[i] = rng() % 2 ? static_cast<T>(~T(0)) : T(T(1) << (width - 1));
                }
            }
        }
        return v;
    }

    // The reference's output for operands of the given shapes.
    std::vector<Out> ExpectedOf(const std::vector<int>& shapeA, const std::vector<int>& shapeB,
                                const std::vector<int>& shapeOut, const std::vector<T>& a, const std::vector<T>& b) {
        mShapeA = shapeA;
        mShapeB = shapeB;
        return ExpectedByReference(shapeOut, a, b);
    }

    // Runs the case and checks it; returns the output for callers that
    // compare runs.
    std::vector<Out> Test() const {
        const ArmPPContexts contexts = this->Contexts();
        const int threads = static_cast<int>(contexts.creation.mDeviceConfig.mThreadCount);
        SCOPED_TRACE(this->CaseName("kind " + std::to_string(mKind) + ", " + ShapeText(mShapeA) + " with " +
                                    ShapeText(mShapeB)));
        const std::vector<int> shapeOut = BroadcastShape(mShapeA, mShapeB);
        const int total = Product(shapeOut);
        std::mt19937 rng = this->Rng();
        const bool shift = mKind == dnn::BinaryKindBitShiftLeft || mKind == dnn::BinaryKindBitShiftRight;
        const std::vector<T> a = MakeOperand(Product(mShapeA), rng, false);
        const std::vector<T> b = MakeOperand(Product(mShapeB), rng, shift);

        GuardedBuffer<Out> out(static_cast<size_t>(total), static_cast<Out>(123));
        {
            MaxThreadsScope scope(threads);
            EXPECT_TRUE(RunArmBinary(contexts, mKind, mShapeA, mShapeB, a.data(), b.data(), out.data()));
        }
        EXPECT_TRUE(out.GuardsIntact("binary output"));

        std::vector<Out> want;
        if constexpr (std::is_same<T, Out>::value &&
                      (std::is_same<T, float>::value || std::is_same<T, KvFloat::Float16>::value)) {
            want = mKind == dnn::BinaryKindDiv ? ExpectedDiv(a, b, total) : ExpectedByReference(shapeOut, a, b);
        } else {
            want = ExpectedByReference(shapeOut, a, b);
        }
        const std::vector<Out> got = out.values();
        int mismatches = 0;
        for (int i = 0; i < total && mismatches < 10; ++i) {
            if (!Same(got[i], want[i])) {
                ++mismatches;
                if constexpr (std::is_same<Out, float>::value) {
                    ADD_FAILURE() << "element " << i << ": got " << got[i] << " (0x" << std::hex << FloatBits(got[i])
                                  << "), want " << want[i] << " (0x" << FloatBits(want[i]) << std::dec << ")";
                } else if constexpr (std::is_same<Out, KvFloat::Float16>::value) {
                    ADD_FAILURE() << "element " << i << ": got 0x" << std::hex << got[i].Bits() << ", want 0x"
                                  << want[i].Bits() << std::dec;
                } else {
                    ADD_FAILURE() << "element " << i << ": got " << +got[i] << ", want " << +want[i];
                }
            }
        }
        if (mKind == dnn::BinaryKindPow) CheckPowGroups(shapeOut, a, b, got);
        return got;
    }

private:
    bool Same(Out got, Out want) const {
        if constexpr (std::is_same<Out, KvFloat::Float16>::value) {
            if (HalfIsNaN(want)) return HalfIsNaN(got);
            if (mKind == dnn::BinaryKindPow) return true; // CheckPowGroups
            return got.Bits() == want.Bits();
        } else if constexpr (std::is_same<Out, float>::value) {
            if (std::isnan(want)) return std::isnan(got);
            if (mKind == dnn::BinaryKindPow) return true; // CheckPowGroups
            return FloatBits(got) == FloatBits(want);
        } else {
            return got == want;
        }
    }

    // Pow element by element: powf's result exactly, except that an element
    // with a positive normal base, a finite exponent and a finite result,
    // which a group of 8 may have computed (which ones depends on the shape
    // and, for one value of b, on the thread count), may be within the ulp
    // budget of powf's, or +0 where powf's result is subnormal.
    void CheckPowGroups(const std::vector<int>& shapeOut, const std::vector<T>& a, const std::vector<T>& b,
                        const std::vector<Out>& got) const {
        if constexpr (std::is_same<T, float>::value && std::is_same<Out, float>::value) {
            const std::vector<float> want = ExpectedByReference(shapeOut, a, b);
            const std::vector<float> ea = ExpandBroadcast(shapeOut, a, mShapeA);
            const std::vector<float> eb = ExpandBroadcast(shapeOut, b, mShapeB);
            int bad = 0;
            for (size_t i = 0; i < got.size() && bad < 10; ++i) {
                if (PowElementOk(ea[i], eb[i], want[i], got[i])) continue;
                ++bad;
                ADD_FAILURE() << "Pow element " << i << ": " << ea[i] << " ^ " << eb[i] << " gave " << got[i] << " (0x"
                              << std::hex << FloatBits(got[i]) << "), powf " << want[i] << " (0x" << FloatBits(want[i])
                              << std::dec << ")";
            }
        } else if constexpr (std::is_same<T, KvFloat::Float16>::value && std::is_same<Out, T>::value) {
            const std::vector<Out> want = ExpectedByReference(shapeOut, a, b);
            const std::vector<T> ea = ExpandBroadcast(shapeOut, a, mShapeA);
            const std::vector<T> eb = ExpandBroadcast(shapeOut, b, mShapeB);
            int bad = 0;
            for (size_t i = 0; i < got.size() && bad < 10; ++i) {
                const float x = KvFloat::HalfBitsToFloat(ea[i].Bits()), y = KvFloat::HalfBitsToFloat(eb[i].Bits());
                bool ok = HalfIsNaN(want[i]) ? HalfIsNaN(got[i]) : got[i].Bits() == want[i].Bits();
                if (!ok && x > 0 && std::isfinite(x) && std::isfinite(y) && !HalfIsNaN(got[i]) &&
                    (got[i].Bits() ^ want[i].Bits()) < 0x8000u) {
                    ok = std::abs(static_cast<int>(got[i].Bits()) - static_cast<int>(want[i].Bits())) <= 1;
                }
                if (ok) continue;
                ++bad;
                ADD_FAILURE() << "Pow element " << i << ": " << x << " ^ " << y << " gave 0x" << std::hex
                              << got[i].Bits() << ", half(powf) 0x" << want[i].Bits() << std::dec;
            }
        }
    }

    std::vector<Out> ExpectedByReference(const std::vector<int>& shapeOut, const std::vector<T>& a,
                                         const std::vector<T>& b) const {
        if constexpr (std::is_same<T, signed char>::value) {
            // The reference has no int8: its int32 results on the widened
            // operands narrowed to their low byte. That is int8's rule for
            // every kind: wrapped sums, differences and products keep the
            // low byte; quotients, powers (saturated to int32 first) are the
            // int32 ones; maxima, minima and means of bytes are bytes.
            const std::vector<int> wa(a.begin(), a.end()), wb(b.begin(), b.end());
            const std::vector<int> wide =
                BinaryTesterOf<int, int>().Kind(mKind).ExpectedOf(mShapeA, mShapeB, shapeOut, wa, wb);
            std::vector<Out> narrow(wide.size());
            for (size_t i = 0; i < wide.size(); ++i)
                narrow[i] = static_cast<Out>(static_cast<uint8_t>(static_cast<uint32_t>(wide[i])));
            return narrow;
        }
        CPUTensor lhs = MakeTensorOf<T>(mShapeA, BinaryDataKindOf<T>(), a);
        CPUTensor rhs = MakeTensorOf<T>(mShapeB, BinaryDataKindOf<T>(), b);
        CPUTensor out = MakeTensor(shapeOut, BinaryDataKindOf<Out>());
        uref::RefCnnBinary<0> ref;
        uref::RefCnnBinary<0>::Params params;
        params.binaryKind = mKind;
        EXPECT_TRUE(ref.Create(params));
        EXPECT_TRUE(ref.Execute(out, lhs, rhs));
        return ValuesOf<Out>(out);
    }

    // Division row by row through the reference's routines, over the rows
    // the kernel walks: the whole output for one value of b, every block for
    // a repeated block, the last normalised dimension for the 5-D shape.
    std::vector<T> ExpectedDiv(const std::vector<T>& a, const std::vector<T>& b, int total) const {
        // The reference's routines take fp16 as the native half type.
        using R = std::conditional_t<std::is_same<T, float>::value, float, KvFloat::NativeFloat16>;
        std::vector<T> want(total);
        const int rankA = static_cast<int>(mShapeA.size());
        const int rankB = static_cast<int>(mShapeB.size());
        const int r = std::max(1, std::max(rankA, rankB));
        std::vector<std::vector<int>> arrays(8, std::vector<int>(r));
        const uarm::any::BinaryBroadcastArrays view{arrays[0].data(), arrays[1].data(), arrays[2].data(),
                                                    arrays[3].data(), arrays[4].data(), arrays[5].data(),
                                                    arrays[6].data(), arrays[7].data()};
        uarm::any::BinaryBroadcastForm form;
        EXPECT_TRUE(uarm::any::NormaliseBinaryBroadcast(rankA, mShapeA.data(), rankB, mShapeB.data(), view, form));
        int block = 1;
        const auto shape = uarm::any::ChooseBinaryKernelShape(form.rank, form.extentsA, form.extentsB, block);
        const int kind = dnn::BinaryKindDiv;
        if (shape == uarm::any::BinaryKernelShapeRhsScalar) {
            EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarRhs<R>(kind, want.data(), a.data(), b.data(), total));
            return want;
        }
        const auto row = [&](int n, int ao, int sa, int bo, int sb, int oo) {
            if (sb == 0) {
                EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarRhs<R>(kind, want.data() + oo, a.data() + ao,
                                                                       b.data() + bo, n));
            } else if (sa == 0) {
                EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarLhs<R>(kind, want.data() + oo, a.data() + ao,
                                                                       b.data() + bo, n));
            } else {
                TensorShape one;
                one.PushBack(n);
                TensorStride<ResourceKindBuffer> unit;
                unit[0] = 1;
                EXPECT_TRUE(uref::GeneralBinaryComputeImpl<R>(kind, 1, want.data() + oo, a.data() + ao, b.data() + bo,
                                                              one, unit, unit, unit, 0));
            }
        };
        if (shape == uarm::any::BinaryKernelShapeRhsBlock) {
            for (int o = 0; o < total; o += block) row(block, o, 1, 0, 1, o);
            return want;
        }
        // 5-D: every index of the leading normalised dimensions, then the row.
        const int n = form.rank;
        const int rowLength = form.outExtents[n - 1];
        std::vector<int> index(n, 0);
        for (int o = 0; o < total; o += rowLength) {
            int ao = 0, bo = 0;
            for (int j = 0; j < n - 1; ++j) {
                ao += index[j] * form.stridesA[j];
                bo += index[j] * form.stridesB[j];
            }
            row(rowLength, ao, form.stridesA[n - 1], bo, form.stridesB[n - 1], o);
            for (int j = n - 2; j >= 0; --j) {
                if (++index[j] < form.outExtents[j]) break;
                index[j] = 0;
            }
        }
        return want;
    }

    std::vector<int> mShapeA;
    std::vector<int> mShapeB;
    int mKind = dnn::BinaryKindAdd;
    bool mSpecials = false;
};

using BinaryTester = BinaryTesterOf<float, float>;

} // namespace test
} // namespace kova
