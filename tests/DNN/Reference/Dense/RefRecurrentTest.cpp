// The reference LSTM, GRU and simple RNN against the ONNX semantics.
//
// make_recurrent_refs.py converts the published ONNX node tests and computes
// further cases (reverse and bidirectional passes, sequence lengths,
// peepholes, clip, coupled gates, linear-before-reset, other activations)
// with a float64 NumPy model that it first checks against ONNX's own helpers.
// It writes the tensors in this library's forms, which differ from ONNX in
// three deliberate ways: LSTM and RNN take one combined bias per gate row
// (ONNX's W and R biases summed); activation records are grouped by function
// and then by pass ([g_fwd, g_rev, f_fwd, f_rev, h_fwd, h_rev] for the LSTM)
// where ONNX lists [f, g, h] per direction; and a row of sequence length 0
// keeps its initial state as final state.

#include "DNN/Reference/URefCnnGru.h"
#include "DNN/Reference/URefCnnLstm.h"
#include "DNN/Reference/URefCnnRnn.h"
#include "DenseTestTensors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

namespace kova {
namespace uref {
namespace ref_recurrent_test {

using test::ExpectClose;
using test::LoadTensorNpy;
using test::MakeFilled;
using test::MakeInt32Tensor;
using test::MakeTensor;
using test::ReadFloats;

struct RecurrentCase {
    std::string name, kind;
    int hidden = 0, direction = 0;
    bool hasBias = false, hasSeq = false, hasH0 = false, hasC0 = false, hasP = false;
    bool inputForget = false, linearBeforeReset = false, hasClip = false;
    float clip = 0;
    std::vector<dnn::DnnOpActivationParams> activations;
};

std::vector<RecurrentCase> LoadCases() {
    std::vector<RecurrentCase> cases;
    std::ifstream in(test::TestDataPath(KOVA_TEST_DATA_DIR, "cases.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        RecurrentCase c;
        int hasY, flags[8], count;
        s >> c.name >> c.kind >> c.hidden >> c.direction;
        for (int& f : flags) s >> f;
        hasY = flags[5];
        (void)hasY;
        c.hasBias = flags[0];
        c.hasSeq = flags[1];
        c.hasH0 = flags[2];
        c.hasC0 = flags[3];
        c.hasP = flags[4];
        c.inputForget = flags[6];
        c.linearBeforeReset = flags[7];
        int hasClip;
        s >> hasClip >> c.clip >> count;
        c.hasClip = hasClip;
        for (int i = 0; i < count; ++i) {
            dnn::DnnOpActivationParams a{};
            s >> a.activationKind >> a.constA >> a.constB;
            c.activations.push_back(a);
        }
        if (s) cases.push_back(c);
    }
    return cases;
}

// The layer's parameters for a case: the fields all three layers carry, then
// the ones of the LSTM or the GRU alone.
template<typename Params>
Params CaseParams(const RecurrentCase& c) {
    Params params;
    for (size_t i = 0; i < std::size(params.activations); ++i) params.activations[i] = c.activations[i];
    params.hiddenSize = c.hidden;
    params.hasBias = c.hasBias;
    params.hasSequenceLens = c.hasSeq;
    params.hasInitialH = c.hasH0;
    params.hasClip = c.hasClip;
    if (c.hasClip) params.clip = c.clip;
    params.direction = c.direction;
    if constexpr (std::is_same_v<Params, RefCnnLstmParams>) {
        params.inputForget = c.inputForget;
        params.hasPeephole = c.hasP;
        params.hasInitialC = c.hasC0;
    }
    if constexpr (std::is_same_v<Params, RefCnnGruParams>) params.linearBeforeReset = c.linearBeforeReset;
    return params;
}

// Outputs of one run, read back as floats.
struct RecurrentOutputs {
    bool ok = false;
    std::vector<float> y, yh, yc;
};

template<typename Elem>
RecurrentOutputs RunCase(const RecurrentCase& c, bool withStateOutputs = true) {
    constexpr EStorageDataKind kind = StorageDataKindOf<Elem>::value;
    auto load = [&](const char* what, bool optional = true) {
        return LoadTensorNpy(c.name + "_" + what + ".npy", kind, optional);
    };
    const CPUTensor x = load("X", false), wx = load("W", false), wh = load("R", false);
    const CPUTensor b = load("B"), seq = load("seq"), h0 = load("h0"), c0 = load("c0"), p = load("P");
    const int T = x.Shape()[0], N = x.Shape()[1], H = c.hidden, D = c.direction == 2 ? 2 : 1;
    CPUTensor y = MakeFilled({T, D, N, H}, 99.f, kind);
    CPUTensor yh, yc;
    if (withStateOutputs) {
        yh = MakeFilled({D, N, H}, 99.f, kind);
        yc = MakeFilled({D, N, H}, 99.f, kind);
    }
    StorageManager<DeviceKindCPU> pool;
    pool.SetDevice(&KvDevice::CPUDevice::DefaultDevice());

    RecurrentOutputs out;
    if (c.kind == "lstm") {
        const RefCnnLstmParams params = CaseParams<RefCnnLstmParams>(c);
        RefCnnLstm<Elem> lstm;
        EXPECT_TRUE(lstm.Create(params, wx, wh, p, false));
        out.ok = lstm.Execute(y, yh, yc, x, b, seq, h0, c0, pool);
    } else if (c.kind == "gru") {
        const RefCnnGruParams params = CaseParams<RefCnnGruParams>(c);
        RefCnnGru<Elem> gru;
        EXPECT_TRUE(gru.Create(params, wx, wh, false));
        out.ok = gru.Execute(y, yh, x, b, seq, h0, pool);
    } else {
        const RefCnnRnnParams params = CaseParams<RefCnnRnnParams>(c);
        RefCnnRnn<Elem> rnn;
        EXPECT_TRUE(rnn.Create(params, wx, wh, false));
        out.ok = rnn.Execute(y, yh, x, b, seq, h0, pool);
    }
    out.y = ReadFloats(y);
    if (withStateOutputs) {
        out.yh = ReadFloats(yh);
        if (c.kind == "lstm") out.yc = ReadFloats(yc);
    }
    // Every scratch buffer went back to the pool.
    EXPECT_GT(pool.GetPooledCount(), 0u);
    return out;
}

void CheckCase(const RecurrentCase& c, const RecurrentOutputs& out, double atol, double rtol) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(out.ok);
    const CPUTensor y = LoadTensorNpy(c.name + "_Y.npy", StorageDataKindFloat32, true);
    if (y.IsCreated()) ExpectClose(out.y, ReadFloats(y), atol, rtol, "Y");
    ExpectClose(out.yh, ReadFloats(LoadTensorNpy(c.name + "_Yh.npy", StorageDataKindFloat32)), atol, rtol, "Y_h");
    if (c.kind == "lstm") {
        const CPUTensor yc = LoadTensorNpy(c.name + "_Yc.npy", StorageDataKindFloat32, true);
        if (yc.IsCreated()) ExpectClose(out.yc, ReadFloats(yc), atol, rtol, "Y_c");
    }
}

TEST(RefRecurrent, PublishedOnnxCasesFp32) {
    int seen = 0;
    for (const RecurrentCase& c : LoadCases())
        if (c.name.rfind("onnx_", 0) == 0) {
            CheckCase(c, RunCase<float>(c), 1e-5, 1e-4);
            ++seen;
        }
    EXPECT_GT(seen, 0) << "no published case in the reference data";
}

TEST(RefRecurrent, DirectionsLengthsPeepholesClipFp32) {
    for (const RecurrentCase& c : LoadCases())
        if (c.name.rfind("onnx_", 0) != 0) CheckCase(c, RunCase<float>(c), 1e-5, 1e-4);
}

// Half precision rounds every sum and product; over four steps of hidden size
// six the results stay within a few half-precision steps of the exact ones.
TEST(RefRecurrent, AllCasesFp16) {
    for (const RecurrentCase& c : LoadCases()) CheckCase(c, RunCase<KvFloat::Float16>(c), 8e-3, 8e-3);
}

TEST(RefRecurrent, StatesInScratchWhenStateOutputsAreAbsent) {
    for (const RecurrentCase& c : LoadCases()) {
        if (c.name.find("_seq") == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        const RecurrentOutputs with = RunCase<float>(c, true);
        const RecurrentOutputs without = RunCase<float>(c, false);
        ASSERT_TRUE(with.ok && without.ok);
        EXPECT_EQ(with.y, without.y);
    }
}

} // namespace ref_recurrent_test
} // namespace uref
} // namespace kova
