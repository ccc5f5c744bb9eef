#pragma once

// Conv2DExplGEMMNSCTester: runs the channel-last fp32 explicit-GEMM
// convolution (ImplArmCNNConv2D_ExplGEMM_NSC) on one case, grouped or not,
// through Initialize and Execute, and checks every output:
//  - against the reference convolution RefCnnConv2D<2, float> on the same
//    data, the activation applied after it (the kernels' model for kinds 0,
//    9, 10, 11; RefCnnActivation for the others), within the fp32 tolerance
//    for K = kh * kw * icpg terms (finite results only);
//  - when every product runs on the blocked fp32 GEMM and fuses the
//    activation, and the data are finite: bit for bit against the scalar
//    chain bias, then (ky, kx, ic) with one std::fma per tap inside the
//    input, then the activation. Taps in the padding are zeros of the panel
//    there, which the chain skips: +0 times a weight added to a -0 sum gives
//    +0, so the two may differ in the sign of a zero, and only in that.
// The base fields come from buffers that are overwritten with NaN and freed
// once Initialize returned (the products must have copied the weights); the
// output is a guarded buffer prefilled with a sentinel.
//
//   Conv2DExplGEMMNSCTester().Input(1, 9, 11).Groups(2, 3, 8).Kernel(3, 3).Pads(1, 1, 1, 1).Activation(10).Test();

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Conv2DNSCTester.h"
#include "DNN/Reference/URefCnnActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DExplGEMM.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {

// What one run produced, with what Initialize set up.
struct ExplGEMMRunResult {
    bool initialized = false;
    bool direct = false;
    int ldCol = 0;
    int chunkRows = 0;
    bool chainChecked = false; // the bit-for-bit chain comparison ran
    std::vector<float> output;
    size_t scratchPeak = 0; // bytes of thread 0's scratch arena at its peak
};

class Conv2DExplGEMMNSCTester : public ArmPPTester<Conv2DExplGEMMNSCTester> {
public:
    using EditFn = std::function<void(std::vector<float>& src, std::vector<float>& weights, std::vector<float>& bias,
                                      std::vector<float>& slopes)>;

    Conv2DExplGEMMNSCTester& Input(int N, int ih, int iw) {
        mGeo.N = N;
        mGeo.ih = ih;
        mGeo.iw = iw;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Groups(int g, int icpg, int ocpg) {
        mGeo.groups = g;
        mGeo.icpg = icpg;
        mGeo.ocpg = ocpg;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Kernel(int kh, int kw) {
        mGeo.kh = kh;
        mGeo.kw = kw;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Stride(int sh, int sw) {
        mGeo.sh = sh;
        mGeo.sw = sw;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Dilation(int dh, int dw) {
        mGeo.dh = dh;
        mGeo.dw = dw;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Pads(int padT, int padB, int padL, int padR) {
        mGeo.padT = padT;
        mGeo.padB = padB;
        mGeo.padL = padL;
        mGeo.padR = padR;
        return *this;
    }
    // Execute on other sizes and pads than Initialize planned for.
    Conv2DExplGEMMNSCTester& RunInput(int N, int ih, int iw, int padT, int padB, int padL, int padR) {
        mRunSizes = {N, ih, iw, padT, padB, padL, padR};
        mHasRun = true;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Bias(bool hasBias) {
        mHasBias = hasBias;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Activation(int kind, float constA = 0.0f, float constB = 0.0f) {
        mAct = {kind, constA, constB};
        return *this;
    }
    // PReLU slopes: none, one shared, or one per output channel (in (0, 1)).
    Conv2DExplGEMMNSCTester& Slopes(int count) {
        mSlopeCount = count;
        return *this;
    }
    Conv2DExplGEMMNSCTester& Edit(EditFn edit) {
        mEdit = std::move(edit);
        return *this;
    }
    Conv2DExplGEMMNSCTester& ExpectInitialize(bool ok) {
        mExpectInitialize = ok;
        return *this;
    }
    // The device's physical memory (the products' choice looks at it).
    Conv2DExplGEMMNSCTester& DeviceMemory(uint64_t bytes) {
        mDeviceMemory = bytes;
        return *this;
    }
    // The second-level cache budget Initialize plans the panel chunks for.
    Conv2DExplGEMMNSCTester& L2Budget(uint64_t bytes) {
        mL2Budget = bytes;
        return *this;
    }

    const ConvNSCGeometry& Geometry() const { return mGeo; }
    // The geometry Execute runs on.
    ConvNSCGeometry RunGeometry() const {
        ConvNSCGeometry run = mGeo;
        if (mHasRun) {
            run.N = mRunSizes[0];
            run.ih = mRunSizes[1];
            run.iw = mRunSizes[2];
            run.padT = mRunSizes[3];
            run.padB = mRunSizes[4];
            run.padL = mRunSizes[5];
            run.padR = mRunSizes[6];
        }
        return run;
    }

    ExplGEMMRunResult Test() const {
        const ConvNSCGeometry run = RunGeometry();
        std::ostringstream what;
        what << "explicit GEMM NSC, N " << run.N << ", " << run.ih << "x" << run.iw << ", g " << run.groups << " x ("
             << run.icpg << " -> " << run.ocpg << "), kernel " << run.kh << "x" << run.kw << ", stride " << run.sh
             << "x" << run.sw << ", dilation " << run.dh << "x" << run.dw << ", pads " << run.padT << "," << run.padB
             << "," << run.padL << "," << run.padR << ", kind " << mAct.kind;
        if (mHasRun) what << " (planned for " << mGeo.N << "x" << mGeo.ih << "x" << mGeo.iw << ")";
        SCOPED_TRACE(CaseName(what.str()));
        ExplGEMMRunResult result;

        const int inC = run.InC(), outC = run.OutC(), K = run.K();
        std::mt19937 rng = Rng();
        std::vector<float> src = RandomValues<float>(size_t(run.N) * run.ih * run.iw * inC, rng);
        std::vector<float> weights = RandomValues<float>(size_t(K) * outC, rng);
        std::vector<float> bias = mHasBias ? RandomValues<float>(size_t(outC), rng) : std::vector<float>(outC, 0.f);
        std::vector<float> slopes(size_t(std::max(mSlopeCount, 0)));
        kova::test::UniformFloat slope(0.05f, 0.95f);
        for (float& v : slopes) v = slope(rng);
        if (mEdit) mEdit(src, weights, bias, slopes);

        // The caller's buffers, freed after Initialize.
        auto callerWeights = std::make_unique<std::vector<float>>(weights);
        auto callerBias = std::make_unique<std::vector<float>>(bias);
        auto callerSlopes = std::make_unique<std::vector<float>>(slopes);
        uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC impl;
        FillBaseFields(impl, run.icpg, run.ocpg, run.Filter(), run.groups, callerWeights->data(),
                       mHasBias ? callerBias->data() : nullptr, mAct, mSlopeCount, callerSlopes->data());
        ArmPPContexts contexts = Contexts();
        if (mDeviceMemory != 0) contexts.creation.mDeviceConfig.mMemSizeInBytes = mDeviceMemory;
        if (mL2Budget != 0) contexts.creation.mDeviceConfig.mL2CacheBudget = mL2Budget;
        result.initialized = impl.Initialize(contexts.creation, mGeo.N, mGeo.ih, mGeo.iw, mGeo.OutH(), mGeo.OutW(),
                                             mGeo.padT, mGeo.padB, mGeo.padL, mGeo.padR);
        EXPECT_EQ(result.initialized, mExpectInitialize);
        for (auto* v : {callerWeights.get(), callerBias.get(), callerSlopes.get()})
            for (float& x : *v) x = std::nanf("");
        callerWeights.reset();
        callerBias.reset();
        callerSlopes.reset();
        if (!result.initialized) return result;
        result.direct = impl.IsDirect();
        result.ldCol = impl.GetLdCol();
        result.chunkRows = impl.GetChunkRows();

        const int oh = run.OutH(), ow = run.OutW();
        const size_t outCount = size_t(run.N) * oh * ow * outC;
        GuardedBuffer<float> got(outCount, kSentinel);
        EXPECT_TRUE(impl.Execute(contexts.execution, run.N, run.ih, run.iw, oh, ow, run.padT, run.padB, run.padL,
                                 run.padR, src.data(), got.data()));
        EXPECT_TRUE(got.GuardsIntact("output"));
        result.output = got.values();
        result.scratchPeak = contexts.execution.mWsAllocator[0].GeneralArena().GetPeakUsedSize();
        if (outCount == 0) return result; // nothing to compare (the reference refuses empty tensors)

        // Against the reference convolution, the activation after it.
        const std::vector<float> reference = Activated(ReferenceOutput(run, src, weights, bias), slopes);
        std::vector<double> gotFinite, wantFinite;
        for (size_t i = 0; i < outCount; ++i) {
            if (!std::isfinite(reference[i]) || !std::isfinite(result.output[i])) continue;
            gotFinite.push_back(result.output[i]);
            wantFinite.push_back(reference[i]);
        }
        EXPECT_TRUE(ValuesMatch(gotFinite, wantFinite, CaseTolerance(double(K) + 1.0),
                                CompareContext{{run.N, oh, ow, outC}, "NSC", StorageDataKindFloat32,
                                               "against RefCnnConv2D"}));

        // Bit for bit against the chain, where the products promise it.
        const bool finite = AllFinite(src) && AllFinite(weights) && AllFinite(bias) && AllFinite(slopes);
        if (!finite || !ProductsRunTheChain(impl)) return result;
        result.chainChecked = true;
        int mismatches = 0;
        for (int n = 0; n < run.N; ++n)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int oc = 0; oc < outC; ++oc) {
                        const float sum = ChainSum(run, src, weights, bias, n, y, x, oc);
                        const float want = DepthwiseModelActivate(sum, mAct, slopes, oc);
                        const float value = result.output[((size_t(n) * oh + y) * ow + x) * outC + oc];
                        const bool same = SameBits(value, want) || (value == 0.0f && want == 0.0f);
                        if (!same && mismatches++ < 5)
                            ADD_FAILURE() << "output (n " << n << ", y " << y << ", x " << x << ", oc " << oc
                                          << "): chain " << want << ", got " << value;
                    }
        EXPECT_EQ(mismatches, 0) << "outputs differing from the (bias, ky, kx, ic) chain";
        return result;
    }

    // The sentinel the output holds before the run.
    static constexpr float kSentinel = -777.0f;

    // The scalar chain of one output before its activation: the bias (+0
    // without one), then one std::fma per tap inside the input in (ky, kx,
    // ic) order.
    static float ChainSum(const ConvNSCGeometry& s, const std::vector<float>& src, const std::vector<float>& weights,
                          const std::vector<float>& bias, int n, int y, int x, int oc) {
        const int gi = oc / s.ocpg;
        float acc = bias[size_t(oc)];
        for (int ky = 0; ky < s.kh; ++ky) {
            const int iy = y * s.sh - s.padT + ky * s.dh;
            if (iy < 0 || iy >= s.ih) continue;
            for (int kx = 0; kx < s.kw; ++kx) {
                const int ix = x * s.sw - s.padL + kx * s.dw;
                if (ix < 0 || ix >= s.iw) continue;
                const float* in = &src[((size_t(n) * s.ih + iy) * s.iw + ix) * s.InC() + size_t(gi) * s.icpg];
                for (int ic = 0; ic < s.icpg; ++ic)
                    acc = std::fma(in[ic], weights[((size_t(ky) * s.kw + kx) * s.icpg + ic) * s.OutC() + oc], acc);
            }
        }
        return acc;
    }

private:
    static bool AllFinite(const std::vector<float>& v) {
        for (float x : v)
            if (!std::isfinite(x)) return false;
        return true;
    }

    // Every product on the blocked fp32 GEMM, its activation fused.
    static bool ProductsRunTheChain(const uarm::fp32::ImplArmCNNConv2D_ExplGEMM_NSC& impl) {
        for (const auto& gemm : impl.GetGemms()) {
            if (dynamic_cast<const uarm::fp32::ImplArmBLASBlockedGEMM*>(gemm.GetImplementation()) == nullptr)
                return false;
            if (gemm.GetActivationStage().IsCreated()) return false;
        }
        return true;
    }

    // The activation of the case on reference values.
    std::vector<float> Activated(std::vector<float> values, const std::vector<float>& slopes) const {
        const int kind = mAct.kind;
        const int outC = mGeo.OutC();
        if (kind == 0 || kind == 9 || kind == 10 || kind == 11) {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = DepthwiseModelActivate(values[i], mAct, slopes, int(i % size_t(outC)));
            return values;
        }
        uref::RefCnnActivationParams params;
        params.kind = kind;
        params.alpha = mAct.constA;
        params.beta = mAct.constB;
        uref::RefCnnActivation<float> activation;
        EXPECT_TRUE(activation.Create(params, CPUTensor(), true));
        const int count = int(values.size());
        const CPUTensor in = MakeTensorOf({count}, StorageDataKindFloat32, values);
        CPUTensor out = MakeTensor({count}, StorageDataKindFloat32);
        EXPECT_TRUE(activation.Execute(out, in, TensorLayoutKindNoLayout));
        return ValuesOf<float>(out);
    }

    static std::vector<float> ReferenceOutput(const ConvNSCGeometry& s, const std::vector<float>& src,
                                              const std::vector<float>& weights, const std::vector<float>& bias) {
        uref::RefCnnConv2DParams p;
        p.kernelH = s.kh;
        p.kernelW = s.kw;
        p.strideH = s.sh;
        p.strideW = s.sw;
        p.dilationH = s.dh;
        p.dilationW = s.dw;
        p.inChannels = s.InC();
        p.outChannels = s.OutC();
        p.groups = s.groups;
        p.hasBias = true;
        // The reference takes (outC, icpg, kh, kw).
        const int outC = s.OutC(), taps = s.kh * s.kw;
        std::vector<float> oihw(weights.size());
        for (int oc = 0; oc < outC; ++oc)
            for (int ic = 0; ic < s.icpg; ++ic)
                for (int t = 0; t < taps; ++t)
                    oihw[(size_t(oc) * s.icpg + ic) * taps + t] = weights[(size_t(t) * s.icpg + ic) * outC + oc];
        const CPUTensor w = MakeTensorOf({outC, s.icpg, s.kh, s.kw}, StorageDataKindFloat32, oihw);
        const CPUTensor b = MakeTensorOf({outC}, StorageDataKindFloat32, bias);
        const CPUTensor in = MakeTensorOf({s.N, s.ih, s.iw, s.InC()}, StorageDataKindFloat32, src);
        CPUTensor out = MakeTensor({s.N, s.OutH(), s.OutW(), outC}, StorageDataKindFloat32);
        uref::RefCnnConv2D<2, float> conv;
        EXPECT_TRUE(conv.Create(p, w, b, 1, false));
        EXPECT_TRUE(conv.Execute(out, in, s.padT, s.padL, false));
        return ValuesOf<float>(out);
    }

    ConvNSCGeometry mGeo;
    std::array<int, 7> mRunSizes{};
    bool mHasRun = false;
    bool mHasBias = true;
    DwActivationCase mAct;
    int mSlopeCount = 0;
    bool mExpectInitialize = true;
    uint64_t mDeviceMemory = 0;
    uint64_t mL2Budget = 0;
    EditFn mEdit;
};

} // namespace test
} // namespace kova
