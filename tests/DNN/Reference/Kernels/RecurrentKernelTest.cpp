// LSTM, GRU and simple RNN kernels in fp32 and fp16 against NumPy in float64:
// the optional tensors as weights (in the operator's order, each present one
// moving the next up) or as run-time inputs, operators with fewer outputs,
// weight sharing and conversion, and sequence lengths the layer cannot use.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/KerRecurrent.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace recurrent_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;

template<template<typename> class KernelT>
bool CompileOn(KernelRun& run, EStorageDataKind kind) {
    return kind == StorageDataKindFloat16 ? run.Compile<KernelT<KvFloat::Float16>>() : run.Compile<KernelT<float>>();
}

const DnnOpActivationParams kSigmoid{ActivationKindSigmoid, 0.f, 0.f};
const DnnOpActivationParams kTanh{ActivationKindTanh, 1.f, 1.f};

// The operator of a forward layer with the case's flags and default
// activations.
void SetParams(DnnOperator& op, const RefCase& c) {
    const int H = c.Int("hidden");
    const auto flag = [&](const char* key) { return static_cast<uint8_t>(c.Int(key)); };
    // The fields the three layers name alike.
    const auto common = [&](auto& p) {
        p = {};
        p.hiddenSize = H;
        p.hasBias = flag("bias");
        p.hasSequenceLens = flag("seq");
        p.hasInitialH = flag("h0");
        p.clip = FLT_MAX;
    };
    if (c.family == "lstm") {
        DnnOpLstmParams& p = op.params.LstmParams;
        common(p);
        const DnnOpActivationParams acts[6] = {kTanh, kTanh, kSigmoid, kSigmoid, kTanh, kTanh};
        for (int i = 0; i < 6; ++i) p.activations[i] = acts[i];
        p.hasPeephole = flag("peep");
        p.hasInitialC = flag("c0");
        p.dynamicSequenceLens = flag("seqin");
        p.dynamicInitialH = flag("h0in");
        p.dynamicInitialC = flag("c0in");
    } else if (c.family == "gru") {
        DnnOpGruParams& p = op.params.GruParams;
        common(p);
        const DnnOpActivationParams acts[4] = {kSigmoid, kSigmoid, kTanh, kTanh};
        for (int i = 0; i < 4; ++i) p.activations[i] = acts[i];
        p.linearBeforeReset = flag("lbr");
        p.dynamicSequenceLens = flag("seqin");
        p.dynamicInitialH = flag("h0in");
    } else {
        DnnOpRnnParams& p = op.params.RnnParams;
        common(p);
        p.forwardActivation = p.backwardActivation = kTanh;
        p.sequenceLensIsInput = flag("seqin");
        p.initialHIsInput = flag("h0in");
    }
}

bool CompileFamily(KernelRun& run, const std::string& family, EStorageDataKind kind) {
    if (family == "lstm") return CompileOn<CpuRefB::KerLstm>(run, kind);
    if (family == "gru") return CompileOn<CpuRefB::KerGru>(run, kind);
    return CompileOn<CpuRefB::KerRnn>(run, kind);
}

int KindOfFamily(const std::string& family) {
    if (family == "lstm") return OperatorKindLstm;
    if (family == "gru") return OperatorKindGru;
    return OperatorKindRnn;
}

// Builds the case's operator: its first `rt` arrays are run-time inputs, the
// rest weights.
void AddOperands(KernelRun& run, const RefCase& c) {
    const int runtime = c.Int("rt");
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        if (static_cast<int>(i) < runtime) {
            run.AddInput(ToTensor(c.inputs[i]));
        } else {
            run.AddWeight(ToTensor(c.inputs[i]));
        }
    }
}

TEST(RefRecurrentKernels, MatchNumPyWithTensorsAsWeightsOrInputs) {
    for (const char* family : {"lstm", "gru", "rnn"}) {
        const std::vector<RefCase> cases = LoadRefCases(family, "rnn_cases.txt");
        ASSERT_FALSE(cases.empty()) << family;
        for (const RefCase& c : cases) {
            SCOPED_TRACE(c.name);
            const EStorageDataKind kind = KindOf(c.inputs[0]);
            KernelRun run(KindOfFamily(c.family), TensorLayoutKindNoLayout, kind);
            SetParams(run.Op(), c);
            AddOperands(run, c);
            const std::vector<int> outs = AddOutputsLike(run, c);
            ASSERT_TRUE(CompileFamily(run, c.family, kind));
            ASSERT_TRUE(run.Execute());
            ExpectOutputs(run, outs, c, 1e-5, 4e-3);
            // A second run reads the same members and gives the same result.
            ASSERT_TRUE(run.Execute());
            ExpectOutputs(run, outs, c, 1e-5, 4e-3);
            // The recurrent kernels keep the model's weights.
            EXPECT_FALSE(run.Op().mCanReleaseWeightsData);
        }
    }
}

template<typename T>
class LstmProbeOf : public CpuRefB::KerLstm<T> {
public:
    const CPUTensor& W() const { return this->mW; }
    const CPUTensor& P() const { return this->mP; }
    const CPUTensor& Lens() const { return this->mSequenceLens; }
    const uref::RefCnnLstmParams& Params() const { return this->mLstm.GetParams(); }
};
using LstmProbe = LstmProbeOf<float>;
using LstmProbe16 = LstmProbeOf<KvFloat::Float16>;

// fp32 kernels share fp32 weights, fp16 ones hold converted copies; the
// sequence lengths keep their 32-bit integers in both.
TEST(RefRecurrentKernels, Fp32SharesWeightsFp16ConvertsThemLengthsStayInt32) {
    for (EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        SCOPED_TRACE(kind);
        const std::vector<RefCase> cases = LoadRefCases("lstm", "rnn_cases.txt");
        const RefCase* found = nullptr;
        const char* name = kind == StorageDataKindFloat32 ? "lstm_weights_f32" : "lstm_weights_f16";
        for (const RefCase& c : cases)
            if (c.name == name) found = &c;
        ASSERT_NE(found, nullptr);
        KernelRun run(OperatorKindLstm, TensorLayoutKindNoLayout, kind);
        SetParams(run.Op(), *found);
        AddOperands(run, *found);
        AddOutputsLike(run, *found);
        // Weights: W, R, P, B, lengths, h0, c0.
        if (kind == StorageDataKindFloat32) {
            ASSERT_TRUE(run.Compile<LstmProbe>());
            const LstmProbe& k = run.KernelAs<LstmProbe>();
            EXPECT_EQ(k.W().Data(), run.Weights()[0].data.Data());
            EXPECT_EQ(k.P().Data(), run.Weights()[2].data.Data());
            EXPECT_EQ(k.Lens().DataKind(), StorageDataKindInt32);
            EXPECT_EQ(k.Lens().Data(), run.Weights()[4].data.Data());
            EXPECT_EQ(k.Params().hiddenSize, 3);
            EXPECT_TRUE(k.Params().hasPeephole);
        } else {
            ASSERT_TRUE(run.Compile<LstmProbe16>());
            const LstmProbe16& k = run.KernelAs<LstmProbe16>();
            EXPECT_EQ(k.W().DataKind(), StorageDataKindFloat16);
            EXPECT_NE(k.W().Data(), run.Weights()[0].data.Data());
            EXPECT_EQ(k.Lens().DataKind(), StorageDataKindInt32);
        }
    }
}

// A kernel that is made and not compiled holds the layer's defaults.
TEST(RefRecurrentKernels, UncompiledKernelHoldsDefaults) {
    LstmProbe probe;
    EXPECT_EQ(probe.Params().clip, FLT_MAX);
    EXPECT_EQ(probe.Params().hiddenSize, 0);
    EXPECT_EQ(probe.Params().activations[2].activationKind, ActivationKindSigmoid);
    EXPECT_EQ(probe.Params().activations[4].activationKind, ActivationKindTanh);
}

// A forward RNN of T=3, N=2, I=1, H=1 with W=1, R=0: Y = tanh(x) up to each
// row's length. Sequence lengths the layer cannot use fail the run instead
// of being read past their end or reinterpreted.
TEST(RefRecurrentKernels, RunTimeLengthsThatDoNotFitFailTheRun) {
    struct Case {
        const char* what;
        std::vector<int> shape;
        EStorageDataKind kind;
        std::vector<int64_t> values;
        bool runs;
    };
    const Case cases[] = {
        {"one length per row", {2}, StorageDataKindInt32, {3, 1}, true},
        {"fewer lengths than rows", {1}, StorageDataKindInt32, {3}, false},
        {"more lengths than rows", {3}, StorageDataKindInt32, {3, 1, 1}, false},
        {"64-bit lengths", {2}, StorageDataKindInt64, {3, 1}, false},
        {"a length above the sequence", {2}, StorageDataKindInt32, {4, 1}, false},
    };
    const std::vector<float> x = {0.5f, -1.0f, 1.0f, 2.0f, -0.25f, 0.75f}; // [T=3, N=2, I=1]
    for (const Case& c : cases) {
        for (bool asInput : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (asInput ? " (input)" : " (weight)"));
            KernelRun run(OperatorKindRnn, TensorLayoutKindNoLayout, StorageDataKindFloat32);
            DnnOpRnnParams& p = run.Op().params.RnnParams;
            p = {};
            p.forwardActivation = p.backwardActivation = kTanh;
            p.hiddenSize = 1;
            p.hasSequenceLens = 1;
            p.sequenceLensIsInput = asInput ? 1 : 0;
            p.clip = FLT_MAX;
            run.AddInput(MakeTensorOf<float>({3, 2, 1}, StorageDataKindFloat32, x));
            CPUTensor lens;
            if (c.kind == StorageDataKindInt32) {
                lens = MakeTensorOf<int32_t>(c.shape, c.kind, std::vector<int32_t>(c.values.begin(), c.values.end()));
            } else {
                lens = MakeTensorOf<int64_t>(c.shape, c.kind, c.values);
            }
            if (asInput) run.AddInput(lens);
            run.AddWeight(MakeTensorOf<float>({1, 1, 1}, StorageDataKindFloat32, {1.0f}));
            run.AddWeight(MakeTensorOf<float>({1, 1, 1}, StorageDataKindFloat32, {0.0f}));
            if (!asInput) run.AddWeight(lens);
            const int y = run.AddOutput({3, 1, 2, 1}, StorageDataKindFloat32);
            ASSERT_TRUE(run.Compile<CpuRefB::KerRnn<float>>());
            EXPECT_EQ(run.Execute(), c.runs);
            if (!c.runs) continue;
            const std::vector<float> got = ::kova::test::ValuesOf<float>(run.Tensor(y));
            const std::vector<double> want = {std::tanh(0.5), std::tanh(-1.0), std::tanh(1.0), 0, std::tanh(-0.25), 0};
            for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
        }
    }
}

// The operator's input list must hold every tensor its flags call run-time
// inputs: one missing fails the run.
TEST(RefRecurrentKernels, MissingRunTimeInputFailsTheRun) {
    KernelRun run(OperatorKindGru, TensorLayoutKindNoLayout, StorageDataKindFloat32);
    DnnOpGruParams& p = run.Op().params.GruParams;
    p = {};
    p.activations[0] = p.activations[1] = kSigmoid;
    p.activations[2] = p.activations[3] = kTanh;
    p.hiddenSize = 1;
    p.hasInitialH = 1;
    p.dynamicInitialH = 1;
    p.clip = FLT_MAX;
    run.AddInput(MakeTensorOf<float>({1, 1, 1}, StorageDataKindFloat32, {1.0f}));
    run.AddWeight(MakeTensorOf<float>({1, 3, 1}, StorageDataKindFloat32, {1, 1, 1}));
    run.AddWeight(MakeTensorOf<float>({1, 3, 1}, StorageDataKindFloat32, {1, 1, 1}));
    run.AddOutput({1, 1, 1, 1}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerGru<float>>());
    EXPECT_FALSE(run.Execute());
}

// A weight the flags promise but the operator lacks fails the compile.
TEST(RefRecurrentKernels, MissingWeightFailsTheCompile) {
    KernelRun run(OperatorKindLstm, TensorLayoutKindNoLayout, StorageDataKindFloat32);
    DnnOpLstmParams& p = run.Op().params.LstmParams;
    p = {};
    p.hiddenSize = 1;
    p.hasBias = 1;
    p.clip = FLT_MAX;
    run.AddInput(MakeTensorOf<float>({1, 1, 1}, StorageDataKindFloat32, {1.0f}));
    run.AddWeight(MakeTensorOf<float>({1, 4, 1}, StorageDataKindFloat32, {1, 1, 1, 1}));
    run.AddWeight(MakeTensorOf<float>({1, 4, 1}, StorageDataKindFloat32, {1, 1, 1, 1}));
    run.AddOutput({1, 1, 1, 1}, StorageDataKindFloat32);
    EXPECT_FALSE(run.Compile<CpuRefB::KerLstm<float>>());
}

} // namespace recurrent_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
