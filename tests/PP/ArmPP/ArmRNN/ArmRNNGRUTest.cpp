// The GRU cell against an independent float64 loop of the ONNX GRU
// equations (gates z, r, h; the reset gate before or after the recurrence
// product; clipping of every pre-activation; per-entry sequence lengths,
// with ended entries keeping their state and zero output rows).
//
// Where the library differs from ONNX on purpose: SoftPlus and SELU take
// alpha and beta as alpha log(1 + e^(beta x)) and (x >= 0 ? x : alpha
// (e^x - 1)) beta, and Tanh is alpha tanh(beta x); the loop uses those forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmRNN/ArmRNNCellTester.h"
#include "PP/ArmPP/ArmRNN/Impl/FP32/GRU.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_f.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_h.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_rnn_gru_test {

using Half = KvFloat::Float16;

using Lens = test::RnnLens;

struct GruCase {
    int direction; // 0 forward, 1 backward, 2 bidirectional
    Lens lens;
    bool linearBeforeReset;
    bool clip;
    bool initialState;
    bool stateOutput;
    // Hidden size; the cases mix multiples of 4 with other sizes, including 1.
    int H;
    std::vector<int> kinds; // per direction f, g
    // A one-line label of every flag, used by SCOPED_TRACE so a failure names its case.
    std::string What() const {
        std::string s = "direction " + std::to_string(direction) + ", lengths " + test::RnnLensName(lens) +
                        (linearBeforeReset ? ", reset after" : ", reset before") + (clip ? ", clip" : "") +
                        (initialState ? ", initial state" : "") + (stateOutput ? ", Y and Y_h" : ", Y only") + ", H " +
                        std::to_string(H) + ", kinds";
        for (int k : kinds) s += " " + std::to_string(k);
        return s;
    }
};

// What a cell is given, as floats.
struct GruData {
    int direction, D, H, I, B, T;
    std::vector<int> kinds;
    std::vector<float> alphas, betas, W, R, bias, X, h0;
    std::vector<int> lens; // empty: absent
    bool linearBeforeReset = false, clip = false;
    // The default applies only when clip is set.
    float clipValue = 0.9f;
};

struct GruOutputs {
    // Y is T×D×B×H and Yh is D×B×H, both row-major.
    std::vector<double> Y, Yh;
};

// The ONNX equations, one entry, one direction at a time, in float64.
GruOutputs ReferenceGru(const GruData& g) {
    const int D = g.D, H = g.H, I = g.I, B = g.B, T = g.T;
    GruOutputs out;
    // Zero-filled first, so rows past an entry's length stay 0 without being written.
    out.Y.assign(size_t(T) * D * B * H, 0.0);
    out.Yh.assign(size_t(D) * B * H, 0.0);
    // Without clipping the limit is FLT_MAX, so only infinite pre-activations change.
    const double c = g.clip ? g.clipValue : double(FLT_MAX);
    auto clip = [&](double x) { return std::min(std::max(x, -c), c); };
    for (int d = 0; d < D; ++d) {
        // Direction 1 of a bidirectional run, or a single backward run, walks time in reverse.
        const bool reverse = d == 1 || g.direction == 1;
        // f applies to the z and r gates and g to the candidate h; each direction has its own pair
        // and constants.
        const int fk = g.kinds[2 * d], gk = g.kinds[2 * d + 1];
        const double fa = g.alphas[2 * d], fb = g.betas[2 * d], ga = g.alphas[2 * d + 1], gb = g.betas[2 * d + 1];
        const float* W = g.W.data() + size_t(d) * 3 * H * I;
        const float* R = g.R.data() + size_t(d) * 3 * H * H;
        // An empty bias counts as zero in both halves.
        const float* bias = g.bias.empty() ? nullptr : g.bias.data() + size_t(d) * 6 * H;
        auto wb = [&](int gate, int j) { return bias ? double(bias[gate * H + j]) : 0.0; };
        auto rb = [&](int gate, int j) { return bias ? double(bias[3 * H + gate * H + j]) : 0.0; };
        for (int b = 0; b < B; ++b) {
            // A negative length runs no steps, as zero does; absent lengths mean T steps for every
            // entry.
            const int len = g.lens.empty() ? T : std::max(0, g.lens[b]);
            std::vector<double> h(H, 0.0);
            if (!g.h0.empty())
                for (int j = 0; j < H; ++j) h[j] = g.h0[(size_t(d) * B + b) * H + j];
            for (int s = 0; s < len; ++s) {
                // A backward pass starts at the entry's own last step, len - 1, not T - 1, so its
                // outputs land at the time indices of the inputs it used.
                const int t = reverse ? len - 1 - s : s;
                const float* x = g.X.data() + (size_t(t) * B + b) * I;
                auto inputPart = [&](int gate, int j) {
                    double acc = wb(gate, j);
                    for (int i = 0; i < I; ++i) acc += double(W[size_t(gate * H + j) * I + i]) * x[i];
                    return acc;
                };
                auto recurPart = [&](int gate, int j, const std::vector<double>& v) {
                    double acc = 0.0;
                    for (int k = 0; k < H; ++k) acc += double(R[size_t(gate * H + j) * H + k]) * v[k];
                    return acc;
                };
                std::vector<double> z(H), r(H), n(H), rh(H);
                // z and r both read the state from before this step; rh is the state after the
                // reset gate, used by the reset-before form.
                for (int j = 0; j < H; ++j) {
                    z[j] = test::RnnActivation(fk, clip(inputPart(0, j) + recurPart(0, j, h) + rb(0, j)), fa, fb);
                    r[j] = test::RnnActivation(fk, clip(inputPart(1, j) + recurPart(1, j, h) + rb(1, j)), fa, fb);
                    rh[j] = r[j] * h[j];
                }
                for (int j = 0; j < H; ++j) {
                    // Reset after: r scales the recurrence product together with its bias. Reset
                    // before: R multiplies r⊙h and the bias is added afterwards.
                    const double pre = g.linearBeforeReset
                                           ? inputPart(2, j) + r[j] * (recurPart(2, j, h) + rb(2, j))
                                           : inputPart(2, j) + recurPart(2, j, rh) + rb(2, j);
                    n[j] = test::RnnActivation(gk, clip(pre), ga, gb);
                }
                for (int j = 0; j < H; ++j) {
                    // Each unit mixes the candidate and the previous state by z, the GRU update
                    // rule; z = 1 keeps the state.
                    h[j] = (1.0 - z[j]) * n[j] + z[j] * h[j];
                    out.Y[((size_t(t) * D + d) * B + b) * H + j] = h[j];
                }
            }
            // The final state; with no steps it is h0, or zero when there is no initial state.
            for (int j = 0; j < H; ++j) out.Yh[(size_t(d) * B + b) * H + j] = h[j];
        }
    }
    return out;
}

// The filler draws in a fixed order (W, R, bias, X, then h0 only if asked), so one seed gives the
// same weights and inputs whether or not an initial state is drawn.
GruData MakeData(const GruCase& c, int I, int B, int T, uint32_t seed) {
    GruData g;
    g.direction = c.direction;
    // Only direction 2 has two directions' worth of weights and outputs.
    g.D = c.direction == 2 ? 2 : 1;
    g.H = c.H, g.I = I, g.B = B, g.T = T;
    g.kinds = c.kinds;
    test::RnnConstantsOf(c.kinds, g.alphas, g.betas);
    test::RnnCellFiller fill(seed);
    fill.Weights(g.W, size_t(g.D) * 3 * c.H * I);
    fill.Weights(g.R, size_t(g.D) * 3 * c.H * c.H);
    fill.Weights(g.bias, size_t(g.D) * 6 * c.H);
    fill.Values(g.X, size_t(T) * B * I);
    if (c.initialState) fill.Values(g.h0, size_t(g.D) * B * c.H);
    g.lens = test::RnnLengths(c.lens, B);
    g.linearBeforeReset = c.linearBeforeReset;
    g.clip = c.clip;
    return g;
}

// Direction is passed apart from g.direction so a test could create the cell in a different mode
// from the data.
bool CreateCell(uarm::ArmRNNGRU<float>& cell, test::ArmPPContexts& ctx, const GruData& g, int direction) {
    return cell.Create(ctx.creation, g.B, g.T, g.kinds.data(), g.alphas.data(), g.betas.data(), g.W.data(),
                       g.R.data(), g.bias.data(), g.linearBeforeReset, g.clip, g.clipValue, direction, g.H, g.I, 1);
}

// Y and Y_h of one run; Y_h stays empty when not asked for.
struct CellOutputs {
    std::vector<float> Y, Yh;
};

CellOutputs RunCell(const uarm::ArmRNNGRU<float>& cell, test::ArmPPContexts& ctx, const GruData& g,
                    bool stateOutput) {
    CellOutputs out;
    // Outputs start as NaN, so any element the cell fails to write fails the comparison.
    out.Y.assign(size_t(g.T) * g.D * g.B * g.H, NAN);
    if (stateOutput) out.Yh.assign(size_t(g.D) * g.B * g.H, NAN);
    // Absent lengths, initial state and Y_h are passed as null pointers.
    EXPECT_TRUE(cell.Execute(ctx.execution, g.T, g.B, g.lens.empty() ? nullptr : g.lens.data(),
                             g.h0.empty() ? nullptr : g.h0.data(), out.Y.data(),
                             stateOutput ? out.Yh.data() : nullptr, g.X.data()));
    return out;
}

// Sigmoid for f and Tanh for g in every direction: the pair that gives the fast routine.
const std::vector<int> kDefault1 = {13, 17};
const std::vector<int> kDefault2 = {13, 17, 13, 17};

TEST(ArmRNNGRUTest, MatchesTheFloat64LoopOverTheFlagTable) {
    const GruCase cases[] = {
        // direction, lengths, reset after, clip, initial state, Y_h, H, kinds
        {0, Lens::Absent, false, false, false, false, 4, kDefault1},
        {0, Lens::Absent, true, false, true, true, 5, kDefault1},
        {1, Lens::Absent, false, true, true, true, 3, kDefault1},
        {1, Lens::Mixed, true, false, false, true, 4, kDefault1},
        {0, Lens::Mixed, false, false, true, true, 5, kDefault1},
        {2, Lens::Absent, true, true, false, true, 4, kDefault2},
        {2, Lens::Mixed, false, false, true, true, 5, kDefault2},
        {2, Lens::Mixed, true, false, true, false, 1, kDefault2},
        {0, Lens::AllZero, false, false, true, true, 4, kDefault1},
        {2, Lens::Negative, true, false, false, true, 3, kDefault2},
        {2, Lens::AllZero, false, true, true, true, 5, kDefault2},
        {0, Lens::Absent, false, false, true, true, 1, kDefault1},
        // Other kinds: the generic routine.
        {0, Lens::Absent, false, false, true, true, 5, {3, 12}},
        {1, Lens::Mixed, true, true, true, true, 4, {13, 14}},
        {0, Lens::Absent, true, false, false, true, 3, {15, 8}},
        {2, Lens::Mixed, false, false, true, true, 5, {7, 10, 13, 19}},
        {2, Lens::Absent, true, false, true, true, 4, {13, 17, 3, 17}},
        {2, Lens::Mixed, false, true, true, true, 5, {13, 15, 13, 17}},
        {2, Lens::Absent, false, false, false, true, 1, {12, 14, 13, 17}},
    };
    // The seed advances per case, so each row of the table gets its own data.
    uint32_t seed = 11;
    for (const GruCase& c : cases) {
        SCOPED_TRACE(c.What());
        // I = 6, B = 2, T = 5; with Mixed lengths that is entry 0 at 3 steps and entry 1 at 5.
        const GruData g = MakeData(c, 6, 2, 5, seed++);
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmRNNGRU<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g, c.direction));
        const bool defaults = c.kinds == kDefault1 || c.kinds == kDefault2;
        // Only the default kind pairs may take the fast routine; every other combination must use
        // the generic one.
        EXPECT_EQ(cell.GetImplementation()->UsesFastRoutine(), defaults);
        const CellOutputs got = RunCell(cell, ctx, g, c.stateOutput);
        const GruOutputs want = ReferenceGru(g);
        EXPECT_TRUE(test::RnnOutputMatches(got.Y, want.Y, "Y", {g.T, g.D, g.B, g.H}, g.kinds));
        if (c.stateOutput) {
            EXPECT_TRUE(test::RnnOutputMatches(got.Yh, want.Yh, "Y_h", {g.D, g.B, g.H}, g.kinds));
        }
    }
}

// The edge cases of lengths spelled out: zero rows where an entry has ended,
// outputs of a backward pass at the time indices they were computed for, and
// Y_h after the first input for a backward pass.
TEST(ArmRNNGRUTest, LengthsShapeTheOutputs) {
    // Bidirectional with Mixed lengths (3 and 5), an initial state and Y_h.
    const GruCase c{2, Lens::Mixed, false, false, true, true, 4, kDefault2};
    const GruData g = MakeData(c, 3, 2, 5, 7);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNGRU<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g, 2));
    const CellOutputs got = RunCell(cell, ctx, g, true);
    const GruOutputs want = ReferenceGru(g);
    EXPECT_TRUE(test::RnnOutputMatches(got.Y, want.Y, "Y", {g.T, g.D, g.B, g.H}, g.kinds));
    EXPECT_TRUE(test::RnnOutputMatches(got.Yh, want.Yh, "Y_h", {g.D, g.B, g.H}, g.kinds));
    // Entry 0 has length 3: rows 3 and 4 are zero in both directions.
    for (int t = 3; t < 5; ++t)
        for (int d = 0; d < 2; ++d)
            for (int j = 0; j < g.H; ++j) EXPECT_EQ(got.Y[((size_t(t) * 2 + d) * 2 + 0) * g.H + j], 0.f);
    // Forward Y_h of entry 0 is its output at step 2, backward Y_h its
    // output at step 0 (the last input it processed).
    for (int j = 0; j < g.H; ++j) {
        // Index check for entry 0: forward Y_h is Yh[(0·B + 0)·H + j] and its step-2 output is
        // Y[((2·D + 0)·B + 0)·H + j] with D = B = 2.
        EXPECT_EQ(got.Yh[(0 * 2 + 0) * g.H + j], got.Y[((2 * 2 + 0) * 2 + 0) * g.H + j]);
        // The backward Y_h at direction 1 equals Y at t = 0, direction 1: a backward pass ends on
        // the first input.
        EXPECT_EQ(got.Yh[(1 * 2 + 0) * g.H + j], got.Y[((0 * 2 + 1) * 2 + 0) * g.H + j]);
    }
}

TEST(ArmRNNGRUTest, NoStepRunsForZeroOrNegativeLengths) {
    for (Lens lens : {Lens::AllZero, Lens::Negative}) {
        for (bool initial : {false, true}) {
            const GruCase c{2, lens, true, false, initial, true, 5, kDefault2};
            // B = 3 and T = 4; every entry has length 0 or -2, so neither direction takes a step.
            const GruData g = MakeData(c, 3, 3, 4, 5);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNGRU<float> cell;
            ASSERT_TRUE(CreateCell(cell, ctx, g, 2));
            const CellOutputs got = RunCell(cell, ctx, g, true);
            for (float y : got.Y) EXPECT_EQ(y, 0.f);
            // With no steps Y_h is exactly the initial state, or zero when there is none.
            for (size_t i = 0; i < got.Yh.size(); ++i) EXPECT_EQ(got.Yh[i], initial ? g.h0[i] : 0.f);
        }
    }
}

// The generic routine with Sigmoid and Tanh against the fast routine: the
// NEON blocks share their arithmetic (same bits), the single units differ
// within rounding.
TEST(ArmRNNGRUTest, FastAndGenericRoutinesAgree) {
    // Both reset forms, with H of 3, 4, 5 and 8 to cover full blocks of four and leftover units.
    for (bool lbr : {false, true}) {
        for (int H : {3, 4, 5, 8}) {
            const GruCase c{2, Lens::Mixed, lbr, true, true, true, H, kDefault2};
            SCOPED_TRACE(c.What());
            const GruData g = MakeData(c, 5, 3, 5, 21 + H);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNGRU<float> cell;
            ASSERT_TRUE(CreateCell(cell, ctx, g, 2));
            ASSERT_TRUE(cell.GetImplementation()->UsesFastRoutine());
            const CellOutputs fast = RunCell(cell, ctx, g, true);
            // The same created cell is switched to the generic routine, so weights and data are
            // identical between the two runs.
            cell.GetImplementation()->UseGenericRoutine();
            ASSERT_FALSE(cell.GetImplementation()->UsesFastRoutine());
            const CellOutputs generic = RunCell(cell, ctx, g, true);
            EXPECT_TRUE(test::ValuesMatch(test::Widened(fast.Y), test::Widened(generic.Y),
                                          test::Tolerance::Relative(1e-5, 1e-6),
                                          test::CompareContext{{g.T, g.D, g.B, H}, "row-major", StorageDataKindFloat32, "fast against generic"}));
            // For H a multiple of 4 every unit is in a NEON block, so the outputs must match bit
            // for bit.
            if (H % 4 == 0) {
                for (size_t i = 0; i < fast.Y.size(); ++i) ASSERT_TRUE(test::SameBits(fast.Y[i], generic.Y[i])) << i;
            }
        }
    }
}

// One primitive, runs of different lengths and batch sizes.
TEST(ArmRNNGRUTest, SequenceLengthAndBatchChangeBetweenRuns) {
    // Kinds 3 and 12 in the second direction keep this cell on the generic routine.
    const GruCase c{2, Lens::Absent, false, false, true, true, 5, {13, 17, 3, 12}};
    GruData g = MakeData(c, 4, 2, 3, 3);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNGRU<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g, 2));
    const struct {
        int T, B;
    } runs[] = {{3, 2}, {6, 4}, {1, 1}, {4, 3}};
    for (const auto& run : runs) {
        GruCase sized = c;
        // Fresh inputs, initial state and lengths per run, drawn from their own seed.
        GruData h = MakeData(sized, 4, run.B, run.T, 100 + run.T);
        h.W = g.W, h.R = g.R, h.bias = g.bias; // the weights the cell was created with
        const CellOutputs got = RunCell(cell, ctx, h, true);
        const GruOutputs want = ReferenceGru(h);
        EXPECT_TRUE(test::RnnOutputMatches(got.Y, want.Y,
                                           "Y, T " + std::to_string(run.T) + ", B " + std::to_string(run.B),
                                           {h.T, h.D, h.B, h.H}, h.kinds));
        EXPECT_TRUE(test::RnnOutputMatches(got.Yh, want.Yh, "Y_h", {h.D, h.B, h.H}, h.kinds));
    }
}

// Without clipping the limit is the largest float: only infinite
// pre-activations change. An infinite input reaches every gate through the
// input projection; with f = Sigmoid and g = Linear the state is then finite
// (alpha times the largest float), not infinite.
TEST(ArmRNNGRUTest, ClipOffOnlyLimitsInfinitePreActivations) {
    for (int H : {3, 4}) {
        // Forward, one step, no clip: f = Sigmoid (13) and g = Linear (8).
        const GruCase c{0, Lens::Absent, false, false, false, true, H, {13, 8}};
        GruData g = MakeData(c, 2, 1, 1, 9);
        // Linear gets alpha 0.5 and beta 0, so the candidate is 0.5 times its pre-activation.
        g.alphas = {1.f, 0.5f};
        g.betas = {0.f, 0.f};
        // I = 2 and B = 1 with T = 1: one infinite input component and one zero.
        g.X = {INFINITY, 0.f};
        for (int r = 0; r < 3 * H; ++r) {
            // Trace: the z rows give -inf, clipped to -FLT_MAX, so Sigmoid gives 0; the r row
            // gives 1; the candidate is 0.5·FLT_MAX; then h = (1 - 0)·0.5·FLT_MAX + 0·0.
            g.W[size_t(r) * 2 + 0] = r < H ? -1.f : 1.f; // z gate to -inf, r and h to +inf
            // The second weight meets the zero input and adds nothing.
            g.W[size_t(r) * 2 + 1] = 0.5f;
        }
        test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
        uarm::ArmRNNGRU<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g, 0));
        const CellOutputs got = RunCell(cell, ctx, g, true);
        for (int j = 0; j < H; ++j) {
            EXPECT_EQ(got.Y[j], 0.5f * FLT_MAX) << "unit " << j;
            EXPECT_EQ(got.Yh[j], 0.5f * FLT_MAX) << "unit " << j;
        }
    }
}

TEST(ArmRNNGRUTest, CreateRefusesKindsWithoutKernels) {
    // Kind numbers with no kernel, each tried in every one of the four slots of a bidirectional
    // cell.
    for (int bad : {0, 1, 9, 16, 20}) {
        for (int slot = 0; slot < 4; ++slot) {
            GruCase c{2, Lens::Absent, false, false, false, false, 4, kDefault2};
            c.kinds[slot] = bad;
            GruData g = MakeData(c, 3, 1, 2, 1);
            test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
            uarm::ArmRNNGRU<float> cell;
            EXPECT_FALSE(CreateCell(cell, ctx, g, 2)) << "kind " << bad << " in slot " << slot;
            // A refused Create leaves the primitive uncreated.
            EXPECT_FALSE(cell.IsCreated());
        }
    }
    // A created primitive that is created again with a bad kind is no longer
    // created.
    GruCase c{0, Lens::Absent, false, false, false, false, 4, kDefault1};
    GruData g = MakeData(c, 3, 1, 2, 1);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNGRU<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g, 0));
    // 18 has no kernel, so this second Create must fail and undo the earlier one.
    g.kinds = {13, 18};
    EXPECT_FALSE(CreateCell(cell, ctx, g, 0));
    EXPECT_FALSE(cell.IsCreated());
}

TEST(ArmRNNGRUTest, LengthsAboveTheSequenceLengthFailBeforeWriting) {
    const GruCase c{2, Lens::Mixed, true, false, true, true, 4, kDefault2};
    // The lengths 3 and 5 alternate, so entry 1 asks for 5 steps against T = 4.
    GruData g = MakeData(c, 3, 2, 4, 2); // lengths 3 and 5 with seqLength 4
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    uarm::ArmRNNGRU<float> cell;
    ASSERT_TRUE(CreateCell(cell, ctx, g, 2));
    // Sentinel 42 in every output element: any write before the length check would show.
    std::vector<float> Y(size_t(g.T) * 2 * g.B * g.H, 42.f), Yh(size_t(2) * g.B * g.H, 42.f);
    EXPECT_FALSE(cell.Execute(ctx.execution, g.T, g.B, g.lens.data(), g.h0.data(), Y.data(), Yh.data(), g.X.data()));
    for (float y : Y) EXPECT_EQ(y, 42.f);
    for (float y : Yh) EXPECT_EQ(y, 42.f);

    // The fp16 primitive, created with no bias and clipping off, must refuse the same lengths the
    // same way.
    uarm::ArmRNNGRU<Half> half;
    const std::vector<Half> alphas(4, Half(1.f)), betas(4, Half(1.f));
    const std::vector<Half> W(g.W.begin(), g.W.end()), R(g.R.begin(), g.R.end()), X(g.X.begin(), g.X.end());
    ASSERT_TRUE(half.Create(ctx.creation, g.B, g.T, g.kinds.data(), alphas.data(), betas.data(), W.data(), R.data(),
                            nullptr, true, false, Half(0.f), 2, g.H, g.I, 1));
    std::vector<Half> hY(Y.size(), Half(42.f)), hYh(Yh.size(), Half(42.f));
    EXPECT_FALSE(half.Execute(ctx.execution, g.T, g.B, g.lens.data(), nullptr, hY.data(), hYh.data(), X.data()));
    for (Half y : hY) EXPECT_EQ(y.ToFloat(), 42.f);
    for (Half y : hYh) EXPECT_EQ(y.ToFloat(), 42.f);
}

// The fp16 front is the fp32 cell on the widened values (alpha, beta and the
// clip rounded to half first), its outputs rounded to half.
TEST(ArmRNNGRUTest, HalfFrontIsTheFloatCellRoundedToHalf) {
    const GruCase cases[] = {
        {2, Lens::Mixed, false, true, true, true, 5, kDefault2},
        {1, Lens::Absent, true, false, false, true, 4, {3, 14}},
        {0, Lens::Absent, true, true, true, false, 3, {12, 17}},
    };
    for (const GruCase& c : cases) {
        SCOPED_TRACE(c.What());
        GruData g = MakeData(c, 5, 2, 5, 31);
        // 0.7 is not exactly representable in half precision, so the rounding of the clip is part
        // of what is compared.
        g.clipValue = 0.7f; // not a half: rounded before use
        const std::vector<Half> hAlphas = test::RnnToHalf(g.alphas), hBetas = test::RnnToHalf(g.betas),
                                hW = test::RnnToHalf(g.W), hR = test::RnnToHalf(g.R), hBias = test::RnnToHalf(g.bias),
                                hX = test::RnnToHalf(g.X), hH0 = test::RnnToHalf(g.h0);
        // Rounding the float inputs to half values gives the fp32 cell exactly the numbers the
        // fp16 front widens to.
        for (auto* v : {&g.alphas, &g.betas, &g.W, &g.R, &g.bias, &g.X, &g.h0}) test::RnnRoundToHalf(*v);
        g.clipValue = Half(g.clipValue).ToFloat();

        // A second context with 2, unlike the other tests' 1, used for both the fp32 and the fp16
        // cell.
        test::ArmPPContexts ctx(2, uarm::CPUFeatureNeon);
        uarm::ArmRNNGRU<float> cell;
        ASSERT_TRUE(CreateCell(cell, ctx, g, c.direction));
        const CellOutputs want = RunCell(cell, ctx, g, c.stateOutput);

        uarm::ArmRNNGRU<Half> half;
        // The clip goes in as Half(0.7f), which the fp32 reference above matches by rounding it
        // the same way.
        ASSERT_TRUE(half.Create(ctx.creation, g.B, g.T, g.kinds.data(), hAlphas.data(), hBetas.data(), hW.data(),
                                hR.data(), hBias.data(), g.linearBeforeReset, g.clip, Half(0.7f), c.direction, g.H,
                                g.I, 1));
        std::vector<Half> Y(want.Y.size()), Yh(want.Yh.size());
        ASSERT_TRUE(half.Execute(ctx.execution, g.T, g.B, g.lens.empty() ? nullptr : g.lens.data(),
                                 hH0.empty() ? nullptr : hH0.data(), Y.data(), c.stateOutput ? Yh.data() : nullptr,
                                 hX.data()));
        // Each half output must equal the fp32 output rounded to half, bit for bit.
        for (size_t i = 0; i < Y.size(); ++i) ASSERT_EQ(Y[i].Bits(), Half(want.Y[i]).Bits()) << "Y " << i;
        for (size_t i = 0; i < Yh.size(); ++i) ASSERT_EQ(Yh[i].Bits(), Half(want.Yh[i]).Bits()) << "Y_h " << i;
    }
}

TEST(ArmRNNGRUDeathTest, ExecuteBeforeCreateStops) {
    uarm::ArmRNNGRU<float> cell;
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    float x = 0.f, y = 0.f;
    // Execute on a cell that was never created must stop at the check whose text includes mPtr !=
    // nullptr.
    KV_EXPECT_CHECK_FAILURE(cell.Execute(ctx.execution, 1, 1, nullptr, nullptr, &y, nullptr, &x), "mPtr != nullptr");
}

} // namespace arm_rnn_gru_test
} // namespace kova
