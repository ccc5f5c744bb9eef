/*
 * A checker for the plain-layout fp32 activation: it runs ArmCNNActivation on a view of rows
 * `stride` elements apart and compares the result with the reference activation. Test draws random
 * values for the whole span, marks the gap slots between rows, and packs the rows densely for the
 * reference. It checks the primitive's output at row slots against the reference, with a marker
 * expected in the gaps, and checks that the source buffer's guards are intact. Create uses the
 * typical sizes when set, otherwise the view's own.
 */
#pragma once

// Tester of the plain-layout activation primitive: a view of `rows` rows of
// `inner` elements, `stride` apart, run through ArmCNNActivation and through
// the reference activation on the same values.

#include <cmath>
#include <limits>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

class ArmCNNActivationTester : public ArmPPTester<ArmCNNActivationTester> {
public:
    ArmCNNActivationTester& Kind(int kind) {
        mKind = kind;
        return *this;
    }
    ArmCNNActivationTester& Alpha(float alpha) {
        mAlpha = alpha;
        return *this;
    }
    ArmCNNActivationTester& Beta(float beta) {
        mBeta = beta;
        return *this;
    }
    ArmCNNActivationTester& Rows(int rows) {
        mRows = rows;
        return *this;
    }
    ArmCNNActivationTester& Inner(int inner) {
        mInner = inner;
        return *this;
    }
    // Row stride in elements; the inner size when not set.
    ArmCNNActivationTester& Stride(int stride) {
        mStride = stride;
        return *this;
    }
    // PReLU slopes: 1 (shared) or the inner size (one per column).
    ArmCNNActivationTester& Slopes(int count) {
        mSlopeCount = count;
        return *this;
    }
    // 0 lets the primitive take the approximate form of the kind.
    ArmCNNActivationTester& Exact(int exact) {
        mExact = exact;
        return *this;
    }
    ArmCNNActivationTester& InPlace(bool inPlace) {
        mInPlace = inPlace;
        return *this;
    }
    // Sizes the primitive is created for, when they differ from the view run.
    ArmCNNActivationTester& Typical(int rows, int inner) {
        mTypicalRows = rows;
        mTypicalInner = inner;
        return *this;
    }

    void Test() const {
        // Worked example: 2 rows of 3 with stride 4 give span 1 x 4 + 3 = 7, and slot 3 is a gap.
        const int stride = mStride > 0 ? mStride : mInner;
        // Zero rows give an empty span, but 4 rows of 0 with stride 3 still span 9 slots, all
        // gaps.
        const size_t span = mRows > 0 ? size_t(mRows - 1) * size_t(stride) + size_t(mInner) : 0;
        std::mt19937 rng = Rng();
        const std::vector<float> values = RandomValues<float>(span, rng);
        // The slopes are drawn after the values from the same generator, so a seed yields
        // different slopes when the span changes.
        const std::vector<float> slopes = RandomValues<float>(size_t(mSlopeCount), rng);

        // The gaps between rows hold a marker the primitive must leave alone.
        constexpr float kGap = -12345.f;
        GuardedBuffer<float> src(span, kGap);
        GuardedBuffer<float> dst(span, kGap);
        std::vector<bool> gap(span, true);
        std::vector<float> dense(size_t(mRows) * size_t(mInner));
        for (int r = 0; r < mRows; ++r) {
            for (int j = 0; j < mInner; ++j) {
                const size_t at = size_t(r) * size_t(stride) + size_t(j);
                src[at] = values[at];
                // In place, dst starts out holding the input and is both read and written.
                if (mInPlace) dst[at] = values[at];
                gap[at] = false;
                dense[size_t(r) * size_t(mInner) + size_t(j)] = values[at];
            }
        }

        ArmPPContexts contexts = Contexts();
        uarm::ArmCNNActivation<float, 0> activation;
        // A zero typical size means the primitive is created for the view it then runs.
        ASSERT_TRUE(activation.Create(contexts.creation, mTypicalRows > 0 ? mTypicalRows : mRows,
                                      mTypicalInner > 0 ? mTypicalInner : mInner, mKind, mAlpha, mBeta, mSlopeCount,
                                      slopes.data(), mExact));
        // In place the primitive reads from dst, so src keeps only its initial values and guards.
        const float* in = mInPlace ? dst.data() : src.data();
        ASSERT_TRUE(activation.Execute(contexts.execution, mRows, mInner, stride, in, dst.data()));

        const std::vector<float> reference = Reference(dense, slopes);
        // The gap slots expect the marker, so any write between rows shows up as a mismatch.
        std::vector<double> want(span, kGap);
        for (int r = 0; r < mRows; ++r) {
            for (int j = 0; j < mInner; ++j)
                want[size_t(r) * size_t(stride) + size_t(j)] = reference[size_t(r) * size_t(mInner) + size_t(j)];
        }
        CompareContext context;
        context.shape = {mRows, mInner};
        context.layout = "rows " + std::to_string(stride) + " apart";
        context.kind = StorageDataKindFloat32;
        context.what = CaseName("activation kind " + std::to_string(mKind) + (mExact ? "" : " approximate") +
                                (mInPlace ? ", in place" : ""));
        EXPECT_TRUE(CheckOutput(dst, want, gap, CaseTolerance(StorageDataKindFloat32), context));
        EXPECT_TRUE(src.GuardsIntact("source"));
    }

private:
    std::vector<float> Reference(const std::vector<float>& dense, const std::vector<float>& slopes) const {
        // Empty views skip the reference entirely.
        if (dense.empty()) return {};
        uref::RefCnnActivationParams params;
        params.kind = mKind;
        params.alpha = mAlpha;
        params.beta = mBeta;
        CPUTensor slope;
        // Only PReLU gets a slope tensor of mSlopeCount values; every other kind passes an empty
        // tensor.
        if (mKind == dnn::ActivationKindPReLU) slope = MakeTensorOf({mSlopeCount}, StorageDataKindFloat32, slopes);
        uref::RefCnnActivation<float> reference;
        EXPECT_TRUE(reference.Create(params, slope, true));
        // The reference sees the packed rows x inner copy, never the strided one.
        CPUTensor in = MakeTensorOf({mRows, mInner}, StorageDataKindFloat32, dense);
        CPUTensor out = MakeTensor({mRows, mInner}, StorageDataKindFloat32);
        EXPECT_TRUE(reference.Execute(out, in, TensorLayoutKindNoLayout));
        return ValuesOf<float>(out);
    }

    int mKind = dnn::ActivationKindReLU;
    float mAlpha = 0.f;
    float mBeta = 0.f;
    int mRows = 1;
    int mInner = 1;
    // Zero or negative means the rows are packed at the inner size.
    int mStride = 0;
    int mSlopeCount = 0;
    // Any value other than 0 asks for the exact form.
    int mExact = 1;
    bool mInPlace = false;
    int mTypicalRows = 0;
    int mTypicalInner = 0;
};

} // namespace test
} // namespace kova
