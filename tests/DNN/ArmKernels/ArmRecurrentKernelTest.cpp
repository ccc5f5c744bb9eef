// The ARM Gru and Lstm kernels: through the op tester against the reference
// kernels they derive from (same random data; the optional tensors as
// weights or as run-time inputs, in the order lengths, initial h, initial c;
// operators with fewer outputs), the path always the primitive's; then by
// hand (KernelRun) the checks of Compile and Execute: X of another rank, the
// sizes read from X at every run, and the tensors a run cannot use, refused
// before anything is written.
//
// The cells compute in fp32 with NEON approximations of sigmoid and tanh;
// the reference kernels with the C library (fp16: in half steps), so both
// meet within the shared tolerances. A Backward layer takes the first
// direction's activations on the ARM kernels and the second's on the
// reference ones: the cases give both directions the same activations.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerRecurrent.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_recurrent_kernel_test {

using ::kova::test::ArmKernelCase;
using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
constexpr EStorageDataKind kF16 = StorageDataKindFloat16;

// Where an optional operand comes from.
enum class Source { Absent, Weight, Input };

struct Layer {
    int kind; // OperatorKindLstm or OperatorKindGru
    EStorageDataKind data;
    int direction;
    int T, B, I, H;
    Source lens, h0, c0;
    bool peephole = false, useForget = false, clip = false, linearBeforeReset = false;
    int outputs = 3; // Y, then Y_h, then (LSTM) Y_c
    int threads = 1;

    bool IsLstm() const { return kind == OperatorKindLstm; }
    int D() const { return direction == 2 ? 2 : 1; }
    int Gates() const { return IsLstm() ? 4 : 3; }
    std::string What() const {
        static const char* sources[] = {"absent", "weight", "input"};
        return std::string(IsLstm() ? "LSTM" : "GRU") + (data == kF16 ? " fp16" : " fp32") + ", direction " +
               std::to_string(direction) + ", T " + std::to_string(T) + ", B " + std::to_string(B) + ", I " +
               std::to_string(I) + ", H " + std::to_string(H) + ", lengths " + sources[int(lens)] + ", h0 " +
               sources[int(h0)] + (IsLstm() ? std::string(", c0 ") + sources[int(c0)] : "") +
               (peephole ? ", peepholes" : "") + (useForget ? ", input forget" : "") + (clip ? ", clip" : "") +
               (linearBeforeReset ? ", reset after" : "") + ", " + std::to_string(outputs) + " outputs, " +
               std::to_string(threads) + " threads";
    }
};

const DnnOpActivationParams kSigmoid{ActivationKindSigmoid, 0.f, 0.f};
const DnnOpActivationParams kTanh{ActivationKindTanh, 1.f, 1.f};

void SetParams(DnnOperator& op, const Layer& l) {
    auto present = [](Source s) { return static_cast<uint8_t>(s != Source::Absent); };
    auto input = [](Source s) { return static_cast<uint8_t>(s == Source::Input); };
    if (l.IsLstm()) {
        DnnOpLstmParams& p = op.params.LstmParams;
        p = {};
        const DnnOpActivationParams acts[6] = {kTanh, kTanh, kSigmoid, kSigmoid, kTanh, kTanh};
        for (int i = 0; i < 6; ++i) p.activations[i] = acts[i];
        p.hiddenSize = l.H;
        p.useForget = l.useForget;
        p.hasPeephole = l.peephole;
        p.hasBias = 1;
        p.hasSequenceLens = present(l.lens);
        p.hasInitialH = present(l.h0);
        p.hasInitialC = present(l.c0);
        p.dynamicSequenceLens = input(l.lens);
        p.dynamicInitialH = input(l.h0);
        p.dynamicInitialC = input(l.c0);
        p.hasClip = l.clip;
        p.clip = l.clip ? 0.8f : FLT_MAX;
        p.direction = l.direction;
    } else {
        DnnOpGruParams& p = op.params.GruParams;
        p = {};
        const DnnOpActivationParams acts[4] = {kSigmoid, kSigmoid, kTanh, kTanh};
        for (int i = 0; i < 4; ++i) p.activations[i] = acts[i];
        p.hiddenSize = l.H;
        p.linearBeforeReset = l.linearBeforeReset;
        p.hasBias = 1;
        p.hasSequenceLens = present(l.lens);
        p.hasInitialH = present(l.h0);
        p.dynamicSequenceLens = input(l.lens);
        p.dynamicInitialH = input(l.h0);
        p.hasClip = l.clip;
        p.clip = l.clip ? 0.8f : FLT_MAX;
        p.direction = l.direction;
    }
}

// The optional tensors of a layer: lengths (alternately the whole sequence
// and two steps less), initial states.
struct Operands {
    CPUTensor x, w, r, p, bias, lens, h0, c0;
};

Operands MakeOperands(const Layer& l, uint32_t seed) {
    Operands o;
    const int D = l.D(), G = l.Gates();
    o.x = RandomTensor({l.T, l.B, l.I}, l.data, seed);
    o.w = RandomTensor({D, G * l.H, l.I}, l.data, seed + 1, -0.5f, 0.5f);
    o.r = RandomTensor({D, G * l.H, l.H}, l.data, seed + 2, -0.5f, 0.5f);
    o.bias = RandomTensor({D, (l.IsLstm() ? 4 : 6) * l.H}, l.data, seed + 3, -0.5f, 0.5f);
    o.p = RandomTensor({D, 3 * l.H}, l.data, seed + 4, -0.5f, 0.5f);
    std::vector<int32_t> lengths;
    for (int b = 0; b < l.B; ++b) lengths.push_back(b % 2 == 0 ? l.T : l.T - 2);
    o.lens = MakeTensorOf<int32_t>({l.B}, StorageDataKindInt32, lengths);
    o.h0 = RandomTensor({D, l.B, l.H}, l.data, seed + 5);
    o.c0 = RandomTensor({D, l.B, l.H}, l.data, seed + 6);
    return o;
}

ArmKernelCase MakeCase(const Layer& l, uint32_t seed) {
    const Operands o = MakeOperands(l, seed);
    ArmKernelCase c(l.kind);
    c.Input(o.x);
    const std::pair<Source, const CPUTensor*> optional[] = {{l.lens, &o.lens}, {l.h0, &o.h0}, {l.c0, &o.c0}};
    const int count = l.IsLstm() ? 3 : 2;
    for (int k = 0; k < count; ++k)
        if (optional[k].first == Source::Input) c.Input(*optional[k].second);
    c.Weight(o.w).Weight(o.r);
    if (l.IsLstm() && l.peephole) c.Weight(o.p);
    c.Weight(o.bias);
    for (int k = 0; k < count; ++k)
        if (optional[k].first == Source::Weight) c.Weight(*optional[k].second);
    for (int k = 0; k < l.outputs; ++k) c.Output(l.data);
    c.Params([l](DnnOperator& op) { SetParams(op, l); }).Threads(l.threads);
    return c;
}

template<template<typename> class K>
::testing::AssertionResult MatchesReference(const Layer& l, uint32_t seed) {
    const ArmKernelCase c = MakeCase(l, seed);
    return l.data == kF16 ? c.MatchesReference<K<KvFloat::Float16>>(ArmKernelPathPrimitive)
                          : c.MatchesReference<K<float>>(ArmKernelPathPrimitive);
}

TEST(ArmRecurrentKernelTest, LstmMatchesTheReferenceKernel) {
    using S = Source;
    Layer layers[] = {
        // kind, data, direction, T, B, I, H, lengths, h0, c0
        {OperatorKindLstm, kF32, 0, 5, 2, 3, 4, S::Absent, S::Absent, S::Absent},
        {OperatorKindLstm, kF32, 2, 5, 3, 4, 5, S::Input, S::Input, S::Input},
        {OperatorKindLstm, kF32, 1, 4, 2, 3, 3, S::Weight, S::Weight, S::Weight},
        {OperatorKindLstm, kF32, 0, 5, 3, 2, 4, S::Input, S::Weight, S::Input},
        {OperatorKindLstm, kF32, 2, 4, 2, 5, 8, S::Weight, S::Input, S::Absent},
        {OperatorKindLstm, kF16, 2, 5, 2, 3, 5, S::Input, S::Input, S::Weight},
        {OperatorKindLstm, kF16, 0, 4, 3, 4, 4, S::Absent, S::Absent, S::Input},
    };
    layers[1].peephole = true, layers[1].clip = true;
    layers[2].useForget = true, layers[2].outputs = 1;
    layers[3].outputs = 2, layers[3].peephole = true;
    layers[4].useForget = true, layers[4].peephole = true, layers[4].threads = 2;
    layers[5].peephole = true, layers[5].clip = true;
    layers[6].outputs = 1;
    uint32_t seed = 40;
    for (const Layer& l : layers) {
        SCOPED_TRACE(l.What());
        EXPECT_TRUE(MatchesReference<ArmB::KerLstm>(l, seed += 10));
    }
}

TEST(ArmRecurrentKernelTest, GruMatchesTheReferenceKernel) {
    using S = Source;
    Layer layers[] = {
        {OperatorKindGru, kF32, 0, 5, 2, 3, 4, S::Input, S::Input, S::Absent},
        {OperatorKindGru, kF32, 2, 5, 3, 4, 5, S::Weight, S::Weight, S::Absent},
        {OperatorKindGru, kF32, 1, 4, 2, 3, 3, S::Absent, S::Input, S::Absent},
        {OperatorKindGru, kF16, 2, 4, 2, 3, 5, S::Input, S::Weight, S::Absent},
    };
    layers[0].linearBeforeReset = true;
    layers[1].clip = true, layers[1].outputs = 1, layers[1].threads = 2;
    layers[2].outputs = 2, layers[2].linearBeforeReset = true;
    uint32_t seed = 90;
    for (Layer l : layers) {
        l.outputs = std::min(l.outputs, 2);
        SCOPED_TRACE(l.What());
        EXPECT_TRUE(MatchesReference<ArmB::KerGru>(l, seed += 10));
    }
}

// ---------------------------------------------------------------------------
// By hand: one Lstm or Gru kernel on a KernelRun.

// A layer's operator on a run: X and the run-time inputs as inputs, the rest
// as weights, Y, Y_h (and Y_c) as outputs of the layer's shapes. Returns the
// output operands.
std::vector<int> Build(KernelRun& run, const Layer& l, const Operands& o) {
    SetParams(run.Op(), l);
    run.AddInput(o.x);
    const std::pair<Source, const CPUTensor*> optional[] = {{l.lens, &o.lens}, {l.h0, &o.h0}, {l.c0, &o.c0}};
    const int count = l.IsLstm() ? 3 : 2;
    for (int k = 0; k < count; ++k)
        if (optional[k].first == Source::Input) run.AddInput(*optional[k].second);
    run.AddWeight(o.w);
    run.AddWeight(o.r);
    if (l.IsLstm() && l.peephole) run.AddWeight(o.p);
    run.AddWeight(o.bias);
    for (int k = 0; k < count; ++k)
        if (optional[k].first == Source::Weight) run.AddWeight(*optional[k].second);
    std::vector<int> outs;
    outs.push_back(run.AddOutput({l.T, l.D(), l.B, l.H}, l.data));
    for (int k = 1; k < l.outputs; ++k) outs.push_back(run.AddOutput({l.D(), l.B, l.H}, l.data));
    return outs;
}

bool CompileLayer(KernelRun& run, const Layer& l) {
    if (l.IsLstm()) {
        return l.data == kF16 ? run.Compile<ArmB::KerLstm<KvFloat::Float16>>() : run.Compile<ArmB::KerLstm<float>>();
    }
    return l.data == kF16 ? run.Compile<ArmB::KerGru<KvFloat::Float16>>() : run.Compile<ArmB::KerGru<float>>();
}

// Fills every output with 42 so that a refused run can be seen to write
// nothing.
void Poison(KernelRun& run, const std::vector<int>& outs) {
    for (int out : outs) {
        CPUTensor& t = run.Tensor(out);
        float* v = t.DataAs<float>();
        for (int64_t i = 0; i < t.ElementCount(); ++i) v[i] = 42.f;
    }
}

bool Untouched(KernelRun& run, const std::vector<int>& outs) {
    for (int out : outs) {
        CPUTensor& t = run.Tensor(out);
        const float* v = t.DataAs<float>();
        for (int64_t i = 0; i < t.ElementCount(); ++i)
            if (v[i] != 42.f) return false;
    }
    return true;
}

TEST(ArmRecurrentKernelTest, XOfAnotherRankFailsCompile) {
    for (int kind : {int(OperatorKindLstm), int(OperatorKindGru)}) {
        for (const std::vector<int>& shape : {std::vector<int>{5, 3}, std::vector<int>{5, 1, 1, 3}}) {
            SCOPED_TRACE(std::string(kind == OperatorKindLstm ? "LSTM" : "GRU") + ", rank " +
                         std::to_string(shape.size()));
            const Layer l{kind, kF32, 0, 5, 1, 3, 4, Source::Absent, Source::Absent, Source::Absent};
            Operands o = MakeOperands(l, 3);
            o.x = RandomTensor(shape, kF32, 3);
            KernelRun run(kind, TensorLayoutKindNoLayout, kF32);
            Build(run, l, o);
            EXPECT_FALSE(CompileLayer(run, l));
        }
    }
}

// Weights that disagree with the hidden or input size would be read past
// their end by the packing: Compile refuses them.
TEST(ArmRecurrentKernelTest, WeightsOfTheWrongSizeFailCompile) {
    const Layer l{OperatorKindLstm, kF32, 2, 4, 2, 3, 4, Source::Absent, Source::Absent, Source::Absent};
    struct Case {
        const char* what;
        void (*spoil)(Operands&);
    };
    const Case cases[] = {
        {"W for a smaller input", [](Operands& o) { o.w = RandomTensor({2, 16, 2}, kF32, 1); }},
        {"R for a smaller hidden size", [](Operands& o) { o.r = RandomTensor({2, 16, 3}, kF32, 1); }},
        {"bias of one direction", [](Operands& o) { o.bias = RandomTensor({1, 16}, kF32, 1); }},
        {"peepholes of one direction", [](Operands& o) { o.p = RandomTensor({1, 12}, kF32, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer peep = l;
        peep.peephole = true;
        Operands o = MakeOperands(peep, 5);
        c.spoil(o);
        KernelRun run(OperatorKindLstm, TensorLayoutKindNoLayout, kF32);
        Build(run, peep, o);
        EXPECT_FALSE(CompileLayer(run, peep));
    }
}

// After compiling for one sequence length and batch, the kernel takes others
// from X at each run, and gives what a kernel compiled for them gives.
TEST(ArmRecurrentKernelTest, SequenceLengthAndBatchComeFromXAtEveryRun) {
    for (int kind : {int(OperatorKindLstm), int(OperatorKindGru)}) {
        const Layer l{kind, kF32, 2, 4, 2, 3, 5, Source::Absent, Source::Absent, Source::Absent};
        SCOPED_TRACE(l.What());
        const Operands o = MakeOperands(l, 7);
        KernelRun run(kind, TensorLayoutKindNoLayout, kF32);
        const std::vector<int> outs = Build(run, l, o);
        ASSERT_TRUE(CompileLayer(run, l));
        ASSERT_TRUE(run.Execute());
        for (const auto& size : {std::pair<int, int>{6, 3}, std::pair<int, int>{2, 1}}) {
            Layer other = l;
            other.T = size.first, other.B = size.second;
            SCOPED_TRACE(other.What());
            Operands p = MakeOperands(other, 7);
            p.w = o.w, p.r = o.r, p.bias = o.bias;
            // The same kernel on the new X: its outputs are re-laid out for the shapes.
            run.SetInput(0, p.x);
            for (size_t k = 0; k < outs.size(); ++k) {
                const std::vector<int> shape = k == 0 ? std::vector<int>{other.T, 2, other.B, other.H}
                                                      : std::vector<int>{2, other.B, other.H};
                run.Tensor(outs[k]) = ::kova::test::MakeTensor(shape, kF32);
            }
            ASSERT_TRUE(run.Execute());
            // A kernel compiled for these sizes.
            KernelRun fresh(kind, TensorLayoutKindNoLayout, kF32);
            const std::vector<int> freshOuts = Build(fresh, other, p);
            ASSERT_TRUE(CompileLayer(fresh, other));
            ASSERT_TRUE(fresh.Execute());
            for (size_t k = 0; k < outs.size(); ++k)
                EXPECT_TRUE(::kova::test::TensorsMatch(run.Tensor(outs[k]), fresh.Tensor(freshOuts[k]),
                                                       ::kova::test::Tolerance::Exact(), "NoLayout"))
                    << "output " << k;
        }
    }
}

// Run-time tensors the cell would read or write past their end, or
// reinterpret, fail the run before anything is written: lengths of another
// count or kind, lengths above the sequence, initial states of another size,
// an input size other than the compiled one.
TEST(ArmRecurrentKernelTest, TensorsARunCannotUseFailItBeforeWriting) {
    struct Case {
        const char* what;
        int kind;
        void (*spoil)(Operands&);
    };
    const Case cases[] = {
        {"fewer lengths than entries", OperatorKindLstm,
         [](Operands& o) { o.lens = MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {4}); }},
        {"64-bit lengths", OperatorKindLstm,
         [](Operands& o) { o.lens = MakeTensorOf<int64_t>({2}, StorageDataKindInt64, {4, 2}); }},
        {"a length above the sequence", OperatorKindLstm,
         [](Operands& o) { o.lens = MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {5, 2}); }},
        {"initial h of one direction", OperatorKindLstm, [](Operands& o) { o.h0 = RandomTensor({1, 2, 4}, kF32, 1); }},
        {"initial c for three entries", OperatorKindLstm,
         [](Operands& o) { o.c0 = RandomTensor({2, 3, 4}, kF32, 1); }},
        {"X of another input size", OperatorKindLstm, [](Operands& o) { o.x = RandomTensor({4, 2, 2}, kF32, 1); }},
        {"GRU: fewer lengths than entries", OperatorKindGru,
         [](Operands& o) { o.lens = MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {4}); }},
        {"GRU: initial h of one direction", OperatorKindGru,
         [](Operands& o) { o.h0 = RandomTensor({1, 2, 4}, kF32, 1); }},
        {"GRU: X of another input size", OperatorKindGru, [](Operands& o) { o.x = RandomTensor({4, 2, 5}, kF32, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layer l{c.kind, kF32, 2, 4, 2, 3, 4, Source::Input, Source::Input, Source::Input};
        const Operands good = MakeOperands(l, 11);
        KernelRun run(c.kind, TensorLayoutKindNoLayout, kF32);
        const std::vector<int> outs = Build(run, l, good);
        ASSERT_TRUE(CompileLayer(run, l));
        ASSERT_TRUE(run.Execute()) << "the good tensors run";
        Operands bad = good;
        c.spoil(bad);
        const std::vector<const CPUTensor*> inputs = {&bad.x, &bad.lens, &bad.h0, &bad.c0};
        for (size_t k = 0; k < (c.kind == OperatorKindLstm ? 4u : 3u); ++k)
            run.SetInput(run.Op().inputs[k], *inputs[k]);
        Poison(run, outs);
        EXPECT_FALSE(run.Execute());
        EXPECT_TRUE(Untouched(run, outs));
    }
}

// A constant initial state is checked against the batch of each run too.
TEST(ArmRecurrentKernelTest, ConstantStatesOfAnotherBatchFailTheRun) {
    const Layer l{OperatorKindLstm, kF32, 0, 4, 2, 3, 4, Source::Absent, Source::Weight, Source::Weight};
    const Operands o = MakeOperands(l, 13);
    KernelRun run(OperatorKindLstm, TensorLayoutKindNoLayout, kF32);
    const std::vector<int> outs = Build(run, l, o);
    ASSERT_TRUE(CompileLayer(run, l));
    ASSERT_TRUE(run.Execute());
    run.SetInput(0, RandomTensor({4, 3, 3}, kF32, 2)); // three entries, states for two
    for (size_t k = 0; k < outs.size(); ++k) {
        const std::vector<int> shape = k == 0 ? std::vector<int>{4, 1, 3, 4} : std::vector<int>{1, 3, 4};
        run.Tensor(outs[k]) = ::kova::test::MakeTensor(shape, kF32);
    }
    Poison(run, outs);
    EXPECT_FALSE(run.Execute());
    EXPECT_TRUE(Untouched(run, outs));
}

// The fp16 kernel is the fp32 kernel on the widened tensors with alpha, beta
// and the clip rounded to half first, its outputs rounded to half once.
TEST(ArmRecurrentKernelTest, HalfKernelIsTheFloatKernelWithHalfConstants) {
    const DnnOpActivationParams scaledTanh{ActivationKindTanh, 1.1f, 0.9f}; // neither is a half
    for (int kind : {int(OperatorKindLstm), int(OperatorKindGru)}) {
        Layer l{kind, kF16, 2, 4, 2, 3, 5, Source::Input, Source::Input, Source::Weight};
        l.clip = true, l.peephole = true, l.outputs = kind == OperatorKindLstm ? 3 : 2;
        SCOPED_TRACE(l.What());
        const Operands half = MakeOperands(l, 17);
        auto setConstants = [&](DnnOperator& op, bool rounded) {
            auto r = [rounded](float v) { return rounded ? KvFloat::Float16(v).ToFloat() : v; };
            const DnnOpActivationParams g{scaledTanh.activationKind, r(scaledTanh.constA), r(scaledTanh.constB)};
            if (kind == OperatorKindLstm) {
                DnnOpLstmParams& p = op.params.LstmParams;
                p.activations[0] = p.activations[1] = p.activations[4] = p.activations[5] = g;
                p.clip = r(p.clip);
            } else {
                DnnOpGruParams& p = op.params.GruParams;
                p.activations[2] = p.activations[3] = g;
                p.clip = r(p.clip);
            }
        };
        KernelRun run16(kind, TensorLayoutKindNoLayout, kF16);
        const std::vector<int> outs16 = Build(run16, l, half);
        setConstants(run16.Op(), false);
        ASSERT_TRUE(CompileLayer(run16, l));
        ASSERT_TRUE(run16.Execute());

        // The same values in fp32.
        Layer l32 = l;
        l32.data = kF32;
        Operands wide = half;
        for (CPUTensor* t : {&wide.x, &wide.w, &wide.r, &wide.p, &wide.bias, &wide.h0, &wide.c0}) {
            std::vector<int> shape(t->Shape().begin(), t->Shape().end());
            *t = MakeTensorOf<float>(shape, kF32, ::kova::test::HalfValuesOf(*t));
        }
        for (bool rounded : {true, false}) {
            KernelRun run32(kind, TensorLayoutKindNoLayout, kF32);
            const std::vector<int> outs32 = Build(run32, l32, wide);
            setConstants(run32.Op(), rounded);
            ASSERT_TRUE(CompileLayer(run32, l32));
            ASSERT_TRUE(run32.Execute());
            bool same = true;
            for (size_t k = 0; k < outs16.size(); ++k) {
                const CPUTensor& got = run16.Tensor(outs16[k]);
                const CPUTensor& want = run32.Tensor(outs32[k]);
                ASSERT_EQ(got.ElementCount(), want.ElementCount());
                for (int64_t i = 0; i < got.ElementCount(); ++i)
                    same &= got.DataAs<KvFloat::Float16>()[i].Bits() ==
                            KvFloat::Float16(want.DataAs<float>()[i]).Bits();
            }
            // With the constants as given, the clip and the tanh differ.
            EXPECT_EQ(same, rounded) << (rounded ? "rounded constants" : "constants as given");
        }
    }
}

} // namespace arm_recurrent_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
