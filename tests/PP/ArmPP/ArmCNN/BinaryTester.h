#pragma once

// BinaryTester: runs the plain-layout ARM broadcast binary front end
// (uarm::ArmCNNBinaryBfr) on fp32 operands of the given shapes, kind and
// thread count, with guard elements around the output, and compares every
// element bit for bit with the reference kernel's routines (NaN against NaN
// by class only: which NaN comes out is not fixed).
//
//   BinaryTester().ShapeA({2, 3, 4}).ShapeB({4}).Kind(dnn::BinaryKindDiv).Threads(2).Test();
//
// The reference is RefCnnBinary<0>, which broadcasts on its own. Division is
// the exception: the ARM kernels multiply by the reciprocal of b wherever b is
// one value for a whole kernel row (the one-value shape, and 5-D rows with b
// broadcast along the row), so for Div the expected values are built from the
// reference's element routines row by row: the right-scalar routine (which
// forms the same reciprocal) where b is one value in the row, the general
// routine elsewhere. Built on the ARM test frame (PP/ArmPP/ArmPPTester.h):
// seed, thread count, contexts and guarded output buffers come from there.

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnBinary_a.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/UArmPPContext.h"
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

// Runs the front end over `out` (already sized to the broadcast shape) with
// the given contexts.
inline bool RunArmBinaryF32(const ArmPPContexts& contexts, int kind, const std::vector<int>& shapeA,
                            const std::vector<int>& shapeB, const float* a, const float* b, float* out) {
    uarm::ArmCNNBinaryBfr binary;
    EXPECT_TRUE(binary.Create(contexts.creation, kind));
    return binary.Execute(contexts.execution, StorageDataKindFloat32, static_cast<int>(shapeA.size()), shapeA.data(),
                          static_cast<int>(shapeB.size()), shapeB.data(), a, b, out);
}

// The same with `threads` threads and NEON alone.
inline bool RunArmBinaryF32(int kind, const std::vector<int>& shapeA, const std::vector<int>& shapeB, const float* a,
                            const float* b, float* out, int threads) {
    return RunArmBinaryF32(ArmPPContexts(threads, uarm::CPUFeatureNeon), kind, shapeA, shapeB, a, b, out);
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

class BinaryTester : public ArmPPTester<BinaryTester> {
public:
    BinaryTester& ShapeA(std::vector<int> shape) {
        mShapeA = std::move(shape);
        return *this;
    }
    BinaryTester& ShapeB(std::vector<int> shape) {
        mShapeB = std::move(shape);
        return *this;
    }
    BinaryTester& Kind(int kind) {
        mKind = kind;
        return *this;
    }
    // Sprinkles quiet NaNs, infinities, +0, huge and subnormal values into
    // both operands (never -0: the reference's Max and Min do not order the
    // zeros, the ARM kernels do).
    BinaryTester& Specials(bool on) {
        mSpecials = on;
        return *this;
    }

    std::vector<float> MakeOperand(int count, std::mt19937& rng) const {
        std::uniform_real_distribution<float> uniform(-8.0f, 8.0f);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  0.0f,
                                  3e38f,
                                  -1e-39f,
                                  1e-39f};
        std::vector<float> v(count);
        for (int i = 0; i < count; ++i) {
            v[i] = uniform(rng);
            if (mSpecials && rng() % 5 == 0) v[i] = specials[rng() % 7];
        }
        return v;
    }

    // Runs the case and checks it; returns the output for callers that
    // compare runs.
    std::vector<float> Test() const {
        const ArmPPContexts contexts = Contexts();
        const int threads = static_cast<int>(contexts.creation.mDeviceConfig.mThreadCount);
        SCOPED_TRACE(
            CaseName("kind " + std::to_string(mKind) + ", " + ShapeText(mShapeA) + " with " + ShapeText(mShapeB)));
        const std::vector<int> shapeOut = BroadcastShape(mShapeA, mShapeB);
        const int total = Product(shapeOut);
        std::mt19937 rng = Rng();
        const std::vector<float> a = MakeOperand(Product(mShapeA), rng);
        const std::vector<float> b = MakeOperand(Product(mShapeB), rng);

        GuardedBuffer<float> out(static_cast<size_t>(total), -1234.5f);
        {
            MaxThreadsScope scope(threads);
            EXPECT_TRUE(RunArmBinaryF32(contexts, mKind, mShapeA, mShapeB, a.data(), b.data(), out.data()));
        }
        EXPECT_TRUE(out.GuardsIntact("binary output"));

        const std::vector<float> want =
            mKind == dnn::BinaryKindDiv ? ExpectedDiv(a, b, total) : ExpectedByReference(shapeOut, a, b);
        const std::vector<float> got = out.values();
        int mismatches = 0;
        for (int i = 0; i < total && mismatches < 10; ++i) {
            const bool same = std::isnan(want[i]) ? std::isnan(got[i]) : FloatBits(got[i]) == FloatBits(want[i]);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "element " << i << ": got " << got[i] << " (0x" << std::hex << FloatBits(got[i])
                              << "), want " << want[i] << " (0x" << FloatBits(want[i]) << std::dec << ")";
            }
        }
        return got;
    }

private:
    std::vector<float> ExpectedByReference(const std::vector<int>& shapeOut, const std::vector<float>& a,
                                           const std::vector<float>& b) const {
        CPUTensor lhs = MakeTensorOf<float>(mShapeA, StorageDataKindFloat32, a);
        CPUTensor rhs = MakeTensorOf<float>(mShapeB, StorageDataKindFloat32, b);
        CPUTensor out = MakeTensor(shapeOut, StorageDataKindFloat32);
        uref::RefCnnBinary<0> ref;
        uref::RefCnnBinary<0>::Params params;
        params.binaryKind = mKind;
        EXPECT_TRUE(ref.Create(params));
        EXPECT_TRUE(ref.Execute(out, lhs, rhs));
        return ValuesOf<float>(out);
    }

    // Division row by row through the reference's routines, over the rows
    // the kernel walks: the whole output for one value of b, every block for
    // a repeated block, the last normalised dimension for the 5-D shape.
    std::vector<float> ExpectedDiv(const std::vector<float>& a, const std::vector<float>& b, int total) const {
        std::vector<float> want(total);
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
            EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarRhs<float>(kind, want.data(), a.data(), b.data(), total));
            return want;
        }
        const auto row = [&](int n, int ao, int sa, int bo, int sb, int oo) {
            if (sb == 0) {
                EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarRhs<float>(kind, want.data() + oo, a.data() + ao,
                                                                           b.data() + bo, n));
            } else if (sa == 0) {
                EXPECT_TRUE(uref::GeneralBinaryComputeImplScalarLhs<float>(kind, want.data() + oo, a.data() + ao,
                                                                           b.data() + bo, n));
            } else {
                TensorShape one;
                one.PushBack(n);
                TensorStride<ResourceKindBuffer> unit;
                unit[0] = 1;
                EXPECT_TRUE(uref::GeneralBinaryComputeImpl<float>(kind, 1, want.data() + oo, a.data() + ao,
                                                                  b.data() + bo, one, unit, unit, unit, 0));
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

} // namespace test
} // namespace kova
