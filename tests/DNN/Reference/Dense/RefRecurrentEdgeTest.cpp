// Activation records and the recurrent drivers' refusals and edge cases.

#include "DNN/Reference/URefCnnGru.h"
#include "DNN/Reference/URefCnnLstm.h"
#include "DNN/Reference/URefCnnRnn.h"
#include "DenseTestTensors.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace kova {
namespace uref {
namespace ref_recurrent_edge_test {

using dnn::DnnOpActivationParams;
using test::MakeFilled;
using test::MakeInt32Tensor;
using test::MakeTensor;
using test::ReadFloats;

// Each kind number is paired with the formula it must match, in double precision. Six inputs are
// checked on both sides of zero, within 2e-6 relative.
TEST(ApplyActivation, EveryKindAgainstItsFormula) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        int kind;
        float alpha, beta;
        double (*f)(double x, double a, double b);
    };
    const Row rows[] = {
        {0, 0, 0, [](double x, double, double) { return x; }},
        {1, 0, 0, [](double x, double, double) { return std::fabs(x); }},
        {2, -0.5f, 0.75f, [](double x, double a, double b) { return std::min(std::max(x, a), b); }},
        {3, 0.2f, 0.5f, [](double x, double a, double b) { return std::min(std::max(a * x + b, 0.), 1.); }},
        {4, 0.2f, 0.5f, [](double x, double a, double b) { return x * std::min(std::max(a * x + b, 0.), 1.); }},
        {5, 0, 0, [](double x, double, double) { return std::min(std::max(x + 3, 0.), 6.) / 6; }},
        {6, 0, 0, [](double x, double, double) { return x * std::min(std::max(x + 3, 0.), 6.) / 6; }},
        {7, 0.1f, 0, [](double x, double a, double) { return x >= 0 ? x : a * x; }},
        {8, 1.5f, -0.25f, [](double x, double a, double b) { return a * x + b; }},
        {10, 0, 0, [](double x, double, double) { return std::max(x, 0.); }},
        {11, 0.1f, 0.6f, [](double x, double a, double b) { return x >= 0 ? std::min(x, b) : a * x; }},
        {12, 1.67f, 1.05f, [](double x, double a, double b) { return x >= 0 ? b * x : b * a * std::expm1(x); }},
        {13, 0, 0, [](double x, double, double) { return 1 / (1 + std::exp(-x)); }},
        {14, 2.f, 0.5f, [](double x, double a, double b) { return a * std::log1p(std::exp(b * x)); }},
        {15, 0, 0, [](double x, double, double) { return x / (1 + std::fabs(x)); }},
        {16, 1.2f, 0, [](double x, double a, double) { return x / (1 + std::exp(-a * x)); }},
        {17, 0.9f, 1.1f, [](double x, double a, double b) { return a * std::tanh(b * x); }},
        {18, 0.25f, 0, [](double x, double a, double) { return x <= a ? 0. : 1.; }},
        {19, 0.25f, 0, [](double x, double a, double) { return x <= a ? 0. : x; }},
        {20, 0, 0, [](double x, double, double) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.))); }},
    };
    for (const Row& r : rows) {
        const DnnOpActivationParams rec{r.kind, r.alpha, r.beta};
        for (float x : {-2.5f, -0.3f, 0.f, 0.2f, 0.6f, 1.7f}) {
            const double expect = r.f(x, r.alpha, r.beta);
            // The second argument is 0 here; only kind 9, below, reads it.
            EXPECT_NEAR(rec.ApplyActivation(x, 0.f), expect, 2e-6 * (1 + std::fabs(expect)))
                << "kind " << r.kind << " x " << x;
        }
    }
    (void)nan;
    const DnnOpActivationParams prelu{9, 0, 0};
    // Kind 9 takes its slope from the second argument: -2 * 0.25 = -0.5.
    EXPECT_FLOAT_EQ(prelu.ApplyActivation(-2.f, 0.25f), -0.5f) << "PReLU takes the slope";
    const DnnOpActivationParams threshold{18, 0, 0};
    // Kind 18 with alpha 0 gives 0 at x = 0, since x <= alpha, and 1 for even the tiniest positive
    // x.
    EXPECT_EQ(threshold.ApplyActivation(0.f, 0.f), 0.f);
    EXPECT_EQ(threshold.ApplyActivation(1e-30f, 0.f), 1.f);
    // Kind 5 at 0 gives (0 + 3) / 6 = 0.5 exactly.
    EXPECT_EQ((DnnOpActivationParams{5, 0, 0}.ApplyActivation(0.f, 0.f)), 0.5f);
    // maxNum/minNum: a NaN operand yields the other one.
    EXPECT_EQ((DnnOpActivationParams{10, 0, 0}.ApplyActivation(NAN, 0.f)), 0.f);
}

// Kind 21 lies past the table and fails a check. The test is skipped under the emulator.
TEST(ApplyActivationDeathTest, KindOutsideTheTableIsFatal) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    const DnnOpActivationParams bad{21, 0, 0};
    KV_EXPECT_CHECK_FAILURE(bad.ApplyActivation(1.f, 0.f), "false");
}

// A small layer with random weights, for the driver tests.
struct SmallLayer {
    int T = 3, N = 2, I = 3, H = 4, D = 1;
    CPUTensor x, wx, wh, b;
    // A fixed seed: repeated Make calls draw new but reproducible values.
    std::mt19937 rng{17};

    std::vector<float> Random(size_t n) {
        kova::test::UniformFloat dist(-0.5f, 0.5f);
        std::vector<float> v(n);
        for (float& e : v) e = dist(rng);
        return v;
    }
    // Rebuilds every tensor for the current T, N, I, H and D, with biasPerSlot * H bias values per
    // slot of D.
    void Make(int gates, int biasPerSlot) {
        x = MakeTensor({T, N, I}, Random(size_t(T) * N * I));
        wx = MakeTensor({D, gates * H, I}, Random(size_t(D) * gates * H * I));
        wh = MakeTensor({D, gates * H, H}, Random(size_t(D) * gates * H * H));
        b = MakeTensor({D, biasPerSlot * H}, Random(size_t(D) * biasPerSlot * H));
    }
};

class RecurrentDriver : public testing::Test {
protected:
    // The pool needs its device before Execute draws scratch from it.
    void SetUp() override { pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice()); }
    // A zeroed Y for the small layer run in D directions.
    CPUTensor MakeY(int D = 1) const { return MakeFilled({layer.T, D, layer.N, layer.H}, 0.f); }
    StorageManager<DeviceKindCPU> pool;
    SmallLayer layer;
    // An empty, not created tensor, passed wherever an input or output is left out.
    CPUTensor none;
};

TEST_F(RecurrentDriver, BiasSizeMustMatchTheLayer) {
    // GRU: 6H per direction (input and recurrence biases); 3H is refused.
    layer.Make(3, 6);
    RefCnnGruParams gruParams;
    gruParams.hiddenSize = layer.H;
    gruParams.hasBias = true;
    RefCnnGru<float> gru;
    ASSERT_TRUE(gru.Create(gruParams, layer.wx, layer.wh, false));
    CPUTensor y = MakeY(), yh;
    // An empty yh is accepted, and the 6H bias is accepted.
    EXPECT_TRUE(gru.Execute(y, yh, layer.x, layer.b, none, none, pool));
    EXPECT_FALSE(gru.Execute(y, yh, layer.x, MakeFilled({3 * layer.H}, 0.f), none, none, pool));

    // RNN: one combined bias of H per direction; separate W and R biases (2H)
    // are refused.
    layer.Make(1, 1);
    RefCnnRnnParams rnnParams;
    rnnParams.hiddenSize = layer.H;
    rnnParams.hasBias = true;
    RefCnnRnn<float> rnn;
    ASSERT_TRUE(rnn.Create(rnnParams, layer.wx, layer.wh, false));
    // y from the GRU run still has the {T, 1, N, H} shape, so it is reused.
    EXPECT_TRUE(rnn.Execute(y, yh, layer.x, layer.b, none, none, pool));
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, MakeFilled({2 * layer.H}, 0.f), none, none, pool));
    CPUTensor scalar = MakeFilled({}, 0.f);
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, scalar, none, none, pool)) << "rank-0 bias";
}

TEST_F(RecurrentDriver, StateOutputsMustBeDNH) {
    layer.Make(4, 4);
    RefCnnLstmParams params;
    params.hiddenSize = layer.H;
    RefCnnLstm<float> lstm;
    ASSERT_TRUE(lstm.Create(params, layer.wx, layer.wh, none, false));
    CPUTensor y = MakeY();
    CPUTensor flat = MakeFilled({layer.N, layer.H}, 3.f), yc;
    // {N, H} holds as many elements as {1, N, H}, but it is refused; only the three-axis form is
    // accepted.
    EXPECT_FALSE(lstm.Execute(y, flat, yc, layer.x, none, none, none, none, pool));
    CPUTensor yh = MakeFilled({1, layer.N, layer.H}, 3.f);
    EXPECT_TRUE(lstm.Execute(y, yh, yc, layer.x, none, none, none, none, pool));
}

TEST_F(RecurrentDriver, SequenceLengthsAreCheckedAgainstTheBatchAndT) {
    layer.Make(1, 1);
    RefCnnRnnParams params;
    params.hiddenSize = layer.H;
    params.hasSequenceLens = true;
    RefCnnRnn<float> rnn;
    ASSERT_TRUE(rnn.Create(params, layer.wx, layer.wh, false));
    CPUTensor y = MakeY(), yh;
    // Lengths {3, 1} are within T = 3 and cover both batch entries.
    EXPECT_TRUE(rnn.Execute(y, yh, layer.x, none, MakeInt32Tensor({2}, {3, 1}), none, pool));
    // One entry short of the batch: refused rather than read past its end.
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, none, MakeInt32Tensor({1}, {3}), none, pool));
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, none, MakeInt32Tensor({2}, {4, 1}), none, pool)) << "a length above T";
    // Lengths given as float data are refused.
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, none, MakeFilled({2}, 3.f), none, pool)) << "lengths are 32-bit integers";
}

TEST_F(RecurrentDriver, WeightSizesAreCheckedAgainstTheHiddenSize) {
    layer.Make(1, 1);
    RefCnnRnnParams params;
    params.hiddenSize = layer.H + 1; // the weights hold H rows, not H + 1
    RefCnnRnn<float> rnn;
    // Create accepts the mismatch; only Execute compares the weight rows with hiddenSize.
    ASSERT_TRUE(rnn.Create(params, layer.wx, layer.wh, false));
    CPUTensor y = MakeFilled({layer.T, 1, layer.N, layer.H + 1}, 0.f), yh;
    EXPECT_FALSE(rnn.Execute(y, yh, layer.x, none, none, none, pool));
}

TEST_F(RecurrentDriver, LengthsIgnoredWithoutTheFlagAndOddDirectionsRunForward) {
    layer.Make(1, 1);
    RefCnnRnnParams params;
    params.hiddenSize = layer.H;
    RefCnnRnn<float> rnn;
    ASSERT_TRUE(rnn.Create(params, layer.wx, layer.wh, false));
    CPUTensor y1 = MakeY(), yh;
    ASSERT_TRUE(rnn.Execute(y1, yh, layer.x, none, none, none, pool));
    CPUTensor y2 = MakeY();
    // Lengths {1, 0} would cut the sequences short, yet y matches the run without them, since
    // hasSequenceLens is off.
    ASSERT_TRUE(rnn.Execute(y2, yh, layer.x, none, MakeInt32Tensor({2}, {1, 0}), none, pool));
    EXPECT_EQ(ReadFloats(y1), ReadFloats(y2));
    // Direction 3 gives the same y as the default direction.
    params.direction = 3;
    ASSERT_TRUE(rnn.Create(params, layer.wx, layer.wh, false));
    CPUTensor y3 = MakeY();
    ASSERT_TRUE(rnn.Execute(y3, yh, layer.x, none, none, none, pool));
    EXPECT_EQ(ReadFloats(y1), ReadFloats(y3));
}

TEST_F(RecurrentDriver, ClipFeedsTheActivationButStoresTheCellUnclipped) {
    // One step, one unit: the candidate sum is 5, every gate sum is 5.
    RefCnnLstmParams params;
    params.hiddenSize = 1;
    params.hasClip = true;
    params.clip = 1.f;
    params.hasBias = true;
    // Linear gates (alpha 1, beta 0) make the cell state 5 * 5 = 25.
    const DnnOpActivationParams linear{dnn::ActivationKindLinear, 1.f, 0.f};
    // Sets activations 0 to 3 all to linear.
    for (int r = 0; r < 2; ++r) params.activations[2 + r] = params.activations[r] = linear;
    RefCnnLstm<float> lstm;
    const CPUTensor wx = MakeFilled({1, 4, 1}, 0.f), wh = MakeFilled({1, 4, 1}, 0.f);
    ASSERT_TRUE(lstm.Create(params, wx, wh, none, false));
    CPUTensor y = MakeFilled({1, 1, 1, 1}, 0.f), yh = MakeFilled({1, 1, 1}, 0.f), yc = MakeFilled({1, 1, 1}, 0.f);
    ASSERT_TRUE(lstm.Execute(y, yh, yc, MakeFilled({1, 1, 1}, 0.f), MakeFilled({4}, 5.f), none, none, none, pool));
    // Each activation sees clip(5) = 1: i = f = o = c~ = 1, so c = 1, stored as is;
    // h = tanh(clip(1)) * 1.
    EXPECT_FLOAT_EQ(ReadFloats(yc)[0], 1.f);
    EXPECT_FLOAT_EQ(ReadFloats(yh)[0], std::tanh(1.f));
    // With the default threshold nothing is clipped.
    params.clip = std::numeric_limits<float>::max();
    ASSERT_TRUE(lstm.Create(params, wx, wh, none, false));
    ASSERT_TRUE(lstm.Execute(y, yh, yc, MakeFilled({1, 1, 1}, 0.f), MakeFilled({4}, 5.f), none, none, none, pool));
    // There is no initial cell state, so the forget term adds nothing and c = i * c~ = 5 * 5.
    EXPECT_FLOAT_EQ(ReadFloats(yc)[0], 25.f);
}

// The first run allocates scratch and returns it to the pool. The second run reuses it, so neither
// count changes.
TEST_F(RecurrentDriver, ScratchComesBackAndIsReused) {
    layer.Make(4, 4);
    RefCnnLstmParams params;
    params.hiddenSize = layer.H;
    params.direction = RnnDirectionBidirectional;
    // D is changed after the first Make, so the layer is rebuilt with two weight slots for the
    // bidirectional run.
    layer.D = 2;
    layer.Make(4, 4);
    RefCnnLstm<float> lstm;
    ASSERT_TRUE(lstm.Create(params, layer.wx, layer.wh, none, false));
    CPUTensor y = MakeY(2), yh, yc;
    ASSERT_TRUE(lstm.Execute(y, yh, yc, layer.x, none, none, none, none, pool));
    const size_t allocations = pool.GetAllocationCount();
    const size_t pooled = pool.GetPooledCount();
    EXPECT_GT(pooled, 0u);
    ASSERT_TRUE(lstm.Execute(y, yh, yc, layer.x, none, none, none, none, pool));
    EXPECT_EQ(pool.GetAllocationCount(), allocations) << "the second run reuses the pool";
    EXPECT_EQ(pool.GetPooledCount(), pooled);
}

// A peephole tensor is passed but hasPeephole is off, so it is not loaded. The later Create fails,
// with an int32 peephole and hiddenSize 7, and leaves hiddenSize at 2.
TEST(RefCnnLstm, FailedCreateKeepsParamsAndLoadsPeepholesOnlyWhenAsked) {
    RefCnnLstmParams params;
    params.hiddenSize = 2;
    RefCnnLstm<float> lstm;
    const CPUTensor w = MakeFilled({1, 8, 2}, 0.f), p = MakeFilled({1, 6}, 0.f);
    ASSERT_TRUE(lstm.Create(params, w, w, p, false));
    EXPECT_FALSE(lstm.GetWp().IsCreated()) << "no peephole asked for";
    RefCnnLstmParams other = params;
    other.hiddenSize = 7;
    other.hasPeephole = true;
    EXPECT_FALSE(lstm.Create(other, w, w, MakeInt32Tensor({6}, {0, 0, 0, 0, 0, 0}), false));
    EXPECT_EQ(lstm.GetParams().hiddenSize, 2);
}

} // namespace ref_recurrent_edge_test
} // namespace uref
} // namespace kova
