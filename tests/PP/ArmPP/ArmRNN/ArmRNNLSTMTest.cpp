// The LSTM cell against an independent float64 loop of the ONNX LSTM
// equations (gates i, o, f, c; peepholes on i and f from the previous cell
// state, on o from the new one; clipping of every activation's input, the
// cell state fed to h included, never of the stored cell state; per-entry
// sequence lengths, with ended entries keeping their states and zero output
// rows).
//
// Where the library differs from ONNX on purpose: with input_forget the
// forget gate is 1 - i (ONNX's own reference ignores the flag); SoftPlus and
// SELU take alpha and beta as alpha log(1 + e^(beta x)) and
// (x >= 0 ? x : alpha (e^x - 1)) beta, and Tanh is alpha tanh(beta x); the
// loop uses those forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmRNN/ArmRNNCellTester.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/LSTM.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_rnn_lstm_test {

using Half = KvFloat::Float16;

using Lens = test::RnnLens;
// Which of the optional outputs a run asks for.
enum class Outputs { YOnly, WithYh, WithYc, All };

struct LstmCase {
    int direction; // 0 forward, 1 backward, 2 bidirectional
    Lens lens;
    bool peephole;
    bool useForget;
    bool clip;
    bool initialH;
    bool initialC;
    Outputs outputs;
    int H;
    std::vector<int> kinds; // per direction f, g, h
    bool WantsYh() const { return outputs == Outputs::WithYh || outputs == Outputs::All; }
    bool WantsYc() const { return outputs == Outputs::WithYc || outputs == Outputs::All; }
    std::string What() const {
        static const char* outputNames[] = {"Y", "Y, Y_h", "Y, Y_c", "Y, Y_h, Y_c"};
        std::string s = "direction " + std::to_string(direction) + ", lengths " + test::RnnLensName(lens) +
                        (peephole ? ", peepholes" : "") + (useForget ? ", input forget" : "") + (clip ? ", clip" : "") +
                        (initialH ? ", initial h" : "") + (initialC ? ", initial c" : "") + ", outputs " +
                        outputNames[int(outputs)] + ", H " + std::to_string(H) + ", kinds";
        for (int k : kinds) s += " " + std::to_string(k);
        return s;
    }
};

// What a cell is given, as floats.
struct LstmData {
    int direction, D, H, I, B, T;
    std::vector<int> kinds;
    std::vector<float> alphas, betas, W, R, bias, P, X, h0, c0;
    std::vector<int> lens; // empty: absent
    bool useForget = false, clip = false;
    float clipValue = 0.9f;
};

struct LstmOutputs {
    std::vector<double> Y, Yh, Yc;
};

// The ONNX equations, one entry, one direction at a time, in float64.
LstmOutputs ReferenceLstm(const LstmData& g) {
    const int D = g.D, H = g.H, I = g.I, B = g.B, T = g.T;
    LstmOutputs out;
    out.Y.assign(size_t(T) * D * B * H, 0.0);
    out.Yh.assign(size_t(D) * B * H, 0.0);
    out.Yc.assign(size_t(D) * B * H, 0.0);
    const double c = g.clip ? g.clipValue : double(FLT_MAX);
    auto clip = [&](double x) { return std::min(std::max(x, -c), c); };
    for (int d = 0; d < D; ++d) {
        const bool reverse = d == 1 || g.direction == 1;
        const int fk = g.kinds[3 * d], gk = g.kinds[3 * d + 1], hk = g.kinds[3 * d + 2];
        const double fa = g.alphas[3 * d], fb = g.betas[3 * d];
        const double ga = g.alphas[3 * d + 1], gb = g.betas[3 * d + 1];
        const double ha = g.alphas[3 * d + 2], hb = g.betas[3 * d + 2];
        const float* W = g.W.data() + size_t(d) * 4 * H * I;
        const float* R = g.R.data() + size_t(d) * 4 * H * H;
        const float* bias = g.bias.empty() ? nullptr : g.bias.data() + size_t(d) * 4 * H;
        const float* P = g.P.empty() ? nullptr : g.P.data() + size_t(d) * 3 * H;
        auto peep = [&](int gate, int j) { return P ? double(P[gate * H + j]) : 0.0; }; // i 0, o 1, f 2
        for (int b = 0; b < B; ++b) {
            const int len = g.lens.empty() ? T : std::max(0, g.lens[b]);
            std::vector<double> h(H, 0.0), cs(H, 0.0);
            for (int j = 0; j < H; ++j) {
                if (!g.h0.empty()) h[j] = g.h0[(size_t(d) * B + b) * H + j];
                if (!g.c0.empty()) cs[j] = g.c0[(size_t(d) * B + b) * H + j];
            }
            for (int s = 0; s < len; ++s) {
                const int t = reverse ? len - 1 - s : s;
                const float* x = g.X.data() + (size_t(t) * B + b) * I;
                auto pre = [&](int gate, int j) {
                    double acc = bias ? double(bias[gate * H + j]) : 0.0;
                    for (int i = 0; i < I; ++i) acc += double(W[size_t(gate * H + j) * I + i]) * x[i];
                    for (int k = 0; k < H; ++k) acc += double(R[size_t(gate * H + j) * H + k]) * h[k];
                    return acc;
                };
                std::vector<double> hNew(H), cNew(H);
                for (int j = 0; j < H; ++j) {
                    const double i = test::RnnActivation(fk, clip(pre(0, j) + peep(0, j) * cs[j]), fa, fb);
                    const double f =
                        g.useForget ? 1.0 - i : test::RnnActivation(fk, clip(pre(2, j) + peep(2, j) * cs[j]), fa, fb);
                    const double n = test::RnnActivation(gk, clip(pre(3, j)), ga, gb);
                    cNew[j] = f * cs[j] + i * n;
                    const double o = test::RnnActivation(fk, clip(pre(1, j) + peep(1, j) * cNew[j]), fa, fb);
                    hNew[j] = o * test::RnnActivation(hk, clip(cNew[j]), ha, hb);
                }
                h = hNew;
                cs = cNew;
                for (int j = 0; j < H; ++j) out.Y[((size_t(t) * D + d) * B + b) * H + j] = h[j];
            }
            for (int j = 0; j < H; ++j) {
                out.Yh[(size_t(d) * B + b) * H + j] = h[j];
                out.Yc[(size_t(d) * B + b) * H + j] = cs[j];
            }
        }
    }
    return out;
}

LstmData MakeData(const LstmCase& c, int I, int B, int T, uint32_t seed) {
    LstmData g;
    g.direction = c.direction;
    g.D = c.direction == 2 ? 2 : 1;
    g.H = c.H, g.I = I, g.B = B, g.T = T;
    g.kinds = c.kinds;
    test::RnnConstantsOf(c.kinds, g.alphas, g.betas);
    test::RnnCellFiller fill(seed);
    fill.Weights(g.W, size_t(g.D) * 4 * c.H * I);
    fill.Weights(g.R, size_t(g.D) * 4 * c.H * c.H);
    fill.Weights(g.bias, size_t(g.D) * 4 * c.H);
    if (c.peephole) fill.Weights(g.P, size_t(g.D) * 3 * c.H);
    fill.Values(g.X, size_t(T) * B * I);
    if (c.initialH) fill.Values(g.h0, size_t(g.D) * B * c.H);
    if (c.initialC) fill.Values(g.c0, size_t(g.D) * B * c.H);
    g.lens = test::RnnLengths(c.lens, B);
    g.useForget = c.useForget;
    g.clip = c.clip;
    return g;
}

const float* OrNull(const std::vector<float>& v) {
    return v.empty() ? nullptr : v.data();
}

bool CreateCell(uarm::ArmRNNLSTM<float>& cell, test::ArmPPContexts& ctx, const LstmData& g) {
    return cell.Create(ctx.creation, g.B, g.T, g.kinds.data(), g.alphas.data(), g.betas.data(), g.W.data(),
                       g.R.data(), OrNull(g.bias), OrNull(g.P), g.useForget, g.clip, g.clipValue, g.direction, g.H,
                       g.I, 1);
}

// Y, Y_h and Y_c of one run; Y_h and Y_c stay empty when not asked for.
struct CellOutputs {
    std::vector<float> Y, Yh, Yc;
};

CellOutputs RunCell(const uarm::ArmRNNLSTM<float>& cell, test::ArmPPContexts& ctx, const LstmData& g, bool wantYh,
                    bool wantYc) {
    CellOutputs out;
    out.Y.assign(size_t(g.T) * g.D * g.B * g.H, NAN);
    if (wantYh) out.Yh.assign(size_t(g.D) * g.B * g.H, NAN);
    if (wantYc) out.Yc.assign(size_t(g.D) * g.B * g.H, NAN);
    EXPECT_TRUE(cell.Execute(ctx.execution, g.T, g.B, g.lens.empty() ? nullptr : g.lens.data(), OrNull(g.h0),
                             OrNull(g.c0), out.Y.data(), wantYh ? out.Yh.data() : nullptr,
                             wantYc ? out.Yc.data() : nullptr, g.X.data()));
    return out;
}

// Every output a run was asked for against the loop.
void ExpectOutputsMatch(const CellOutputs& got, const LstmOutputs& want, const LstmData& g) {
    EXPECT_TRUE(test::RnnOutputMatches(got.Y, want.Y, "Y", {g.T, g.D, g.B, g.H}, g.kinds));
    if (!got.Yh.empty()) {
        EXPECT_TRUE(test::RnnOutputMatches(got.Yh, want.Yh, "Y_h", {g.D, g.B, g.H}, g.kinds));
    }
    if (!got.Yc.empty()) {
        EXPECT_TRUE(test::RnnOutputMatches(got.Yc, want.Yc, "Y_c", {g.D, g.B, g.H}, g.kinds));
    }
}

const std::vector<int> kDefault1 = {13, 17, 17};
const std::vector<int> kDefault2 = {13, 17, 17, 13, 17, 17};

TEST(ArmRNNLSTMTest, MatchesTheFloat64LoopOverTheFlagTable) {
    using O = Outputs;
    const LstmCase cases[] = {
        // direction, lengths, peepholes, input forget, clip, initial h, initial c, outputs, H, kinds
        {0, Lens::Absent, false, false, false, false, false, O::YOnly, 4, kDefault1},
        {0, Lens::Absent, true, false, false, true, true, O::All, 5, kDefault1},
        {1, Lens::Absent, true, true, true, true, false, O::WithYh, 3, kDefault1},
        {1, Lens::Mixed, false, false, false, false, true, O::WithYc, 4, kDefault1},
        {0, Lens::Mixed, true, false, true, true, true, O::All, 5, kDefault1},
        {2, Lens::Absent, false, true, false, false, false, O::All, 4, kDefault2},
        {2, Lens::Mixed, true, false, false, true, true, O::All, 5, kDefault2},
        {2, Lens::Mixed, true, true, true, true, true, O::WithYc, 1, kDefault2},
        {0, Lens::AllZero, false, false, false, true, true, O::All, 4, kDefault1},
        {2, Lens::Negative, true, false, false, false, true, O::All, 3, kDefault2},
        {2, Lens::AllZero, false, true, true, true, false, O::All, 5, kDefault2},
        {0, Lens::Absent, true, false, true, true, true, O::All, 1, kDefault1},
        {1, Lens::Mixed, true, false, true, true, true, O::All, 8, kDefault1},
        // Other kinds: the generic routine.
        {0, Lens::Absent, true, false, false, true, true, O::All, 5, {3, 12, 15}},
        {1, Lens::Mixed, false, true, true, true, false, O::All, 4, {13, 14, 8}},
        {0, Lens::Absent, true, false, false, false, true, O::WithYc, 3, {15, 8, 10}},
        {2, Lens::Mixed, false, false, false, true, true, O::All, 5, {7, 10, 13, 13, 19, 17}},
        {2, Lens::Absent, true, false, true, true, true, O::All, 4, {13, 17, 17, 3, 17, 12}},
        {2, Lens::Mixed, true, true, false, true, true, O::WithYh, 5, {13, 15, 17, 13, 17, 17}},
        {2, Lens::Absent, false, false, false, false, false, O::All, 1, {12, 14, 17, 13, 17, 17}},
    };
    uint32_t seed = 11;
    for (const LstmCase& c : cases) {
        SCOPED_TRACE(c.What());
        const LstmData g = MakeData(c, 6, 2, 5, seed++);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmRNNLSTM<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g));
        const bool defaults = c.kinds == kDefault1 || c.kinds == kDefault2;
        EXPECT_EQ(cell.GetImplementation()->UsesFastRoutine(), defaults);
        ExpectOutputsMatch(RunCell(cell, ctx, g, c.WantsYh(), c.WantsYc()), ReferenceLstm(g), g);
    }
}

// The edge cases of lengths spelled out: zero rows where an entry has ended,
// outputs of a backward pass at the time indices they were computed for, and
// the states after the first input for a backward pass.
TEST(ArmRNNLSTMTest, LengthsShapeTheOutputs) {
    const LstmCase c{2, Lens::Mixed, true, false, false, true, true, Outputs::All, 4, kDefault2};
    const LstmData g = MakeData(c, 3, 2, 5, 7);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNLSTM<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g));
    const CellOutputs got = RunCell(cell, ctx, g, true, true);
    ExpectOutputsMatch(got, ReferenceLstm(g), g);
    // Entry 0 has length 3: rows 3 and 4 are zero in both directions.
    for (int t = 3; t < 5; ++t)
        for (int d = 0; d < 2; ++d)
            for (int j = 0; j < g.H; ++j) EXPECT_EQ(got.Y[((size_t(t) * 2 + d) * 2 + 0) * g.H + j], 0.f);
    // Forward Y_h of entry 0 is its output at step 2, backward Y_h its
    // output at step 0 (the last input it processed).
    for (int j = 0; j < g.H; ++j) {
        EXPECT_EQ(got.Yh[(0 * 2 + 0) * g.H + j], got.Y[((2 * 2 + 0) * 2 + 0) * g.H + j]);
        EXPECT_EQ(got.Yh[(1 * 2 + 0) * g.H + j], got.Y[((0 * 2 + 1) * 2 + 0) * g.H + j]);
    }
}

TEST(ArmRNNLSTMTest, NoStepRunsForZeroOrNegativeLengths) {
    for (Lens lens : {Lens::AllZero, Lens::Negative}) {
        for (bool initial : {false, true}) {
            const LstmCase c{2, lens, true, false, false, initial, initial, Outputs::All, 5, kDefault2};
            const LstmData g = MakeData(c, 3, 3, 4, 5);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNLSTM<float> cell;
            ASSERT_TRUE(CreateCell(cell, ctx, g));
            const CellOutputs got = RunCell(cell, ctx, g, true, true);
            for (float y : got.Y) EXPECT_EQ(y, 0.f);
            for (size_t i = 0; i < got.Yh.size(); ++i) EXPECT_EQ(got.Yh[i], initial ? g.h0[i] : 0.f);
            for (size_t i = 0; i < got.Yc.size(); ++i) EXPECT_EQ(got.Yc[i], initial ? g.c0[i] : 0.f);
        }
    }
}

// The cell state fed to h is clipped, the stored one is not: with a clip of
// 0.5 every gate and the cell input (g Linear) sit at the clip, so each step
// gives c = sigmoid(0.5) (c + 0.5), which passes 0.7 by the sixth step, while
// h stays sigmoid(0.5) tanh(0.5).
TEST(ArmRNNLSTMTest, ClipLimitsTheCellInputOfHButNotTheStoredState) {
    for (int H : {3, 4}) {
        const LstmCase c{0, Lens::Absent, false, false, true, false, false, Outputs::All, H, {13, 8, 17}};
        LstmData g = MakeData(c, 2, 1, 6, 3);
        g.clipValue = 0.5f;
        g.alphas[1] = 1.f, g.betas[1] = 0.f;
        g.alphas[2] = 1.f, g.betas[2] = 1.f;
        // Far above what the products can take away: every pre-activation clips.
        for (float& b : g.bias) b = 8.f;
        const LstmOutputs want = ReferenceLstm(g);
        for (int j = 0; j < H; ++j) ASSERT_GT(want.Yc[j], 0.7) << "the loop's cell state must pass the clip";
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmRNNLSTM<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g));
        const CellOutputs got = RunCell(cell, ctx, g, true, true);
        ExpectOutputsMatch(got, want, g);
        const double h = std::tanh(0.5) / (1.0 + std::exp(-0.5));
        for (int j = 0; j < H; ++j) EXPECT_NEAR(got.Yh[j], h, 1e-6) << "unit " << j;
    }
}

// The generic routine with Sigmoid and Tanh against the fast routine: the
// NEON blocks share their arithmetic (same bits), the single units differ
// within rounding.
TEST(ArmRNNLSTMTest, FastAndGenericRoutinesAgree) {
    for (bool forget : {false, true}) {
        for (int H : {1, 3, 4, 5, 8}) {
            const LstmCase c{2, Lens::Mixed, true, forget, true, true, true, Outputs::All, H, kDefault2};
            SCOPED_TRACE(c.What());
            const LstmData g = MakeData(c, 5, 3, 5, 21 + H);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNLSTM<float> cell;
            ASSERT_TRUE(CreateCell(cell, ctx, g));
            ASSERT_TRUE(cell.GetImplementation()->UsesFastRoutine());
            const CellOutputs fast = RunCell(cell, ctx, g, true, true);
            cell.GetImplementation()->UseGenericRoutine();
            ASSERT_FALSE(cell.GetImplementation()->UsesFastRoutine());
            const CellOutputs generic = RunCell(cell, ctx, g, true, true);
            const test::CompareContext where{{g.T, g.D, g.B, H}, "row-major", StorageDataKindFloat32,
                                             "fast against generic"};
            EXPECT_TRUE(test::ValuesMatch(test::Widened(fast.Y), test::Widened(generic.Y),
                                          test::Tolerance::Relative(1e-5, 1e-6), where));
            EXPECT_TRUE(test::ValuesMatch(test::Widened(fast.Yc), test::Widened(generic.Yc),
                                          test::Tolerance::Relative(1e-5, 1e-6), where));
            if (H % 4 == 0) {
                for (size_t i = 0; i < fast.Y.size(); ++i) ASSERT_TRUE(test::SameBits(fast.Y[i], generic.Y[i])) << i;
                for (size_t i = 0; i < fast.Yc.size(); ++i) ASSERT_TRUE(test::SameBits(fast.Yc[i], generic.Yc[i])) << i;
            }
        }
    }
}

class ArmRNNLSTMThreadsTest : public test::ArmPPFourThreadTest {};

// At two and four threads a bidirectional layer runs its directions side by
// side, one thread each, and a one-direction layer its single chain: the
// same bits as on one thread (every product sums in the same order), and the
// loop's values.
TEST_F(ArmRNNLSTMThreadsTest, ThreadedRunsGiveTheOneThreadBits) {
    using O = Outputs;
    const LstmCase cases[] = {
        {2, Lens::Mixed, true, false, true, true, true, O::All, 8, kDefault2},
        {2, Lens::Absent, false, false, false, false, false, O::All, 64, kDefault2},
        {2, Lens::Mixed, false, true, false, true, true, O::WithYh, 5, {7, 10, 13, 13, 19, 17}},
        {1, Lens::Mixed, true, false, true, true, true, O::All, 8, kDefault1},
    };
    uint32_t seed = 71;
    for (const LstmCase& c : cases) {
        SCOPED_TRACE(c.What());
        const LstmData g = MakeData(c, 6, 3, 7, seed++);
        test::ArmPPContexts one(1, uarm::CPUFeatureNeon);
        uarm::ArmRNNLSTM<float> single;
        ASSERT_TRUE(CreateCell(single, one, g));
        const CellOutputs want = RunCell(single, one, g, c.WantsYh(), c.WantsYc());
        for (int threads : {2, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            test::ArmPPContexts ctx(threads, uarm::CPUFeatureNeon);
            uarm::ArmRNNLSTM<float> cell;
            ASSERT_TRUE(CreateCell(cell, ctx, g));
            const CellOutputs got = RunCell(cell, ctx, g, c.WantsYh(), c.WantsYc());
            ExpectOutputsMatch(got, ReferenceLstm(g), g);
            ASSERT_EQ(got.Y.size(), want.Y.size());
            for (size_t i = 0; i < got.Y.size(); ++i) ASSERT_TRUE(test::SameBits(got.Y[i], want.Y[i])) << "Y " << i;
            for (size_t i = 0; i < got.Yh.size(); ++i)
                ASSERT_TRUE(test::SameBits(got.Yh[i], want.Yh[i])) << "Y_h " << i;
            for (size_t i = 0; i < got.Yc.size(); ++i)
                ASSERT_TRUE(test::SameBits(got.Yc[i], want.Yc[i])) << "Y_c " << i;
        }
    }
}

// One primitive, runs of different lengths and batch sizes.
TEST(ArmRNNLSTMTest, SequenceLengthAndBatchChangeBetweenRuns) {
    const LstmCase c{2, Lens::Absent, true, false, false, true, true, Outputs::All, 5, {13, 17, 17, 3, 12, 17}};
    const LstmData g = MakeData(c, 4, 2, 3, 3);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNLSTM<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g));
    const struct {
        int T, B;
    } runs[] = {{3, 2}, {6, 4}, {1, 1}, {4, 3}};
    for (const auto& run : runs) {
        SCOPED_TRACE("T " + std::to_string(run.T) + ", B " + std::to_string(run.B));
        LstmData h = MakeData(c, 4, run.B, run.T, 100 + run.T);
        h.W = g.W, h.R = g.R, h.bias = g.bias, h.P = g.P; // the weights the cell was created with
        ExpectOutputsMatch(RunCell(cell, ctx, h, true, true), ReferenceLstm(h), h);
    }
}

TEST(ArmRNNLSTMTest, CreateRefusesKindsWithoutKernels) {
    for (int bad : {0, 1, 9, 16, 20}) {
        for (int slot = 0; slot < 6; ++slot) {
            LstmCase c{2, Lens::Absent, false, false, false, false, false, Outputs::YOnly, 4, kDefault2};
            c.kinds[slot] = bad;
            const LstmData g = MakeData(c, 3, 1, 2, 1);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNLSTM<float> cell;
            EXPECT_FALSE(CreateCell(cell, ctx, g)) << "kind " << bad << " in slot " << slot;
            EXPECT_FALSE(cell.IsCreated());
        }
    }
    // A created primitive that is created again with a bad kind is no longer
    // created.
    LstmCase c{0, Lens::Absent, false, false, false, false, false, Outputs::YOnly, 4, kDefault1};
    LstmData g = MakeData(c, 3, 1, 2, 1);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNLSTM<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g));
    g.kinds = {13, 17, 18};
    EXPECT_FALSE(CreateCell(cell, ctx, g));
    EXPECT_FALSE(cell.IsCreated());
}

TEST(ArmRNNLSTMTest, LengthsAboveTheSequenceLengthFailBeforeWriting) {
    const LstmCase c{2, Lens::Mixed, true, false, false, true, true, Outputs::All, 4, kDefault2};
    const LstmData g = MakeData(c, 3, 2, 4, 2); // lengths 3 and 5 with seqLength 4
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNLSTM<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g));
    const size_t states = size_t(2) * g.B * g.H;
    std::vector<float> Y(size_t(g.T) * states, 42.f), Yh(states, 42.f), Yc(states, 42.f);
    EXPECT_FALSE(cell.Execute(ctx.execution, g.T, g.B, g.lens.data(), g.h0.data(), g.c0.data(), Y.data(), Yh.data(),
                              Yc.data(), g.X.data()));
    for (const auto* v : {&Y, &Yh, &Yc})
        for (float y : *v) EXPECT_EQ(y, 42.f);

    uarm::ArmRNNLSTM<Half> half;
    const std::vector<Half> alphas(6, Half(1.f)), betas(6, Half(1.f));
    const std::vector<Half> W(g.W.begin(), g.W.end()), R(g.R.begin(), g.R.end()), X(g.X.begin(), g.X.end());
    ASSERT_TRUE(half.Create(ctx.creation, g.B, g.T, g.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                            nullptr, nullptr, false, false, Half(0.f), 2, g.H, g.I, 1));
    std::vector<Half> hY(Y.size(), Half(42.f)), hYh(Yh.size(), Half(42.f)), hYc(Yc.size(), Half(42.f));
    EXPECT_FALSE(half.Execute(ctx.execution, g.T, g.B, g.lens.data(), nullptr, nullptr, hY.data(), hYh.data(),
                              hYc.data(), X.data()));
    for (const auto* v : {&hY, &hYh, &hYc})
        for (Half y : *v) EXPECT_EQ(y.ToFloat(), 42.f);
}

// The fp16 front is the fp32 cell on the widened values (alpha, beta and the
// clip rounded to half first), its outputs rounded to half.
TEST(ArmRNNLSTMTest, HalfFrontIsTheFloatCellRoundedToHalf) {
    using O = Outputs;
    const LstmCase cases[] = {
        {2, Lens::Mixed, true, false, true, true, true, O::All, 5, kDefault2},
        {1, Lens::Absent, false, true, false, false, true, O::WithYc, 4, {3, 14, 17}},
        {0, Lens::Absent, true, false, true, true, false, O::WithYh, 3, {12, 17, 8}},
    };
    for (const LstmCase& c : cases) {
        SCOPED_TRACE(c.What());
        LstmData g = MakeData(c, 5, 2, 5, 31);
        g.clipValue = 0.7f; // not a half: rounded before use
        const std::vector<Half> hAlphas = test::RnnToHalf(g.alphas), hBetas = test::RnnToHalf(g.betas),
                                hW = test::RnnToHalf(g.W), hR = test::RnnToHalf(g.R), hBias = test::RnnToHalf(g.bias),
                                hP = test::RnnToHalf(g.P), hX = test::RnnToHalf(g.X), hH0 = test::RnnToHalf(g.h0),
                                hC0 = test::RnnToHalf(g.c0);
        for (auto* v : {&g.alphas, &g.betas, &g.W, &g.R, &g.bias, &g.P, &g.X, &g.h0, &g.c0}) test::RnnRoundToHalf(*v);
        g.clipValue = Half(g.clipValue).ToFloat();

        test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
        uarm::ArmRNNLSTM<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g));
        const CellOutputs want = RunCell(cell, ctx, g, c.WantsYh(), c.WantsYc());

        auto halfOrNull = [](const std::vector<Half>& v) { return v.empty() ? nullptr : v.data(); };
        uarm::ArmRNNLSTM<Half> half;
        ASSERT_TRUE(half.Create(ctx.creation, g.B, g.T, g.kinds.data(), hAlphas.data(), hBetas.data(), hW.data(),
                                hR.data(), hBias.data(), halfOrNull(hP), g.useForget, g.clip, Half(0.7f),
                                c.direction, g.H, g.I, 1));
        std::vector<Half> Y(want.Y.size()), Yh(want.Yh.size()), Yc(want.Yc.size());
        ASSERT_TRUE(half.Execute(ctx.execution, g.T, g.B, g.lens.empty() ? nullptr : g.lens.data(), halfOrNull(hH0),
                                 halfOrNull(hC0), Y.data(), c.WantsYh() ? Yh.data() : nullptr,
                                 c.WantsYc() ? Yc.data() : nullptr, hX.data()));
        for (size_t i = 0; i < Y.size(); ++i) ASSERT_EQ(Y[i].Bits(), Half(want.Y[i]).Bits()) << "Y " << i;
        for (size_t i = 0; i < Yh.size(); ++i) ASSERT_EQ(Yh[i].Bits(), Half(want.Yh[i]).Bits()) << "Y_h " << i;
        for (size_t i = 0; i < Yc.size(); ++i) ASSERT_EQ(Yc[i].Bits(), Half(want.Yc[i]).Bits()) << "Y_c " << i;
    }
}

TEST(ArmRNNLSTMDeathTest, ExecuteBeforeCreateStops) {
    uarm::ArmRNNLSTM<float> cell;
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float x = 0.f, y = 0.f;
    KV_EXPECT_CHECK_FAILURE(
        cell.Execute(ctx.execution, 1, 1, nullptr, nullptr, nullptr, &y, nullptr, nullptr, &x), "mPtr != nullptr");
}

} // namespace arm_rnn_lstm_test
} // namespace kova
