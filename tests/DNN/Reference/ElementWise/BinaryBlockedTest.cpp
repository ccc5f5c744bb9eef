// Binary operator on channel-blocked tensors (NCScB) against NumPy
// broadcasting of the plain tensors.

#include "DNN/Reference/URefCnnBinary_NCScBa.h"
#include "EltwiseTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kova {
namespace uref {
namespace binary_blocked_test {

using test::MakeTensor;

// Plain (N, C, spatial...) -> blocked (N, ceil(C/B), spatial..., B). The
// padding lanes get a garbage byte pattern, which the operator must not let
// through to its output.
CPUTensor PackBlocked(const test::NpyArray& plain, int B) {
    const TensorShape ps = test::ShapeOf(plain);
    const int N = ps[0], C = ps[1];
    const int S = ps.Prod(2);
    const int Cb = (C + B - 1) / B;
    TensorShape bs;
    bs.PushBack(N);
    bs.PushBack(Cb);
    for (int i = 2; i < ps.Size(); ++i) bs.PushBack(ps[i]);
    bs.PushBack(B);
    CPUTensor t = MakeTensor(bs, test::KindOfDtype(plain.dtype), C);
    const size_t es = plain.bytes.size() / static_cast<size_t>(plain.ElementCount());
    auto* dst = static_cast<uint8_t*>(t.Data());
    std::memset(dst, 0x41, t.GetStorage().Size());
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c)
            for (int s = 0; s < S; ++s) {
                const size_t from = (size_t(n) * C + c) * S + s;
                const size_t to = ((size_t(n) * Cb + c / B) * S + s) * B + c % B;
                std::memcpy(dst + to * es, plain.bytes.data() + from * es, es);
            }
    return t;
}

// A blocked tensor shaped for `plainShape` with the output's data kind.
CPUTensor BlockedOutput(const TensorShape& ps, EStorageDataKind kind, int B) {
    TensorShape bs;
    bs.PushBack(ps[0]);
    bs.PushBack((ps[1] + B - 1) / B);
    for (int i = 2; i < ps.Size(); ++i) bs.PushBack(ps[i]);
    bs.PushBack(B);
    CPUTensor t = MakeTensor(bs, kind, ps[1]);
    std::memset(t.Data(), 0x33, t.GetStorage().Size());
    return t;
}

bool RunBlocked(int kind, CPUTensor& out, const CPUTensor& lhs, const CPUTensor& rhs) {
    RefCnnBinary<7> op;
    RefCnnBinary<7>::Params params;
    params.binaryKind = kind;
    op.Create(params);
    return op.Execute(out, lhs, rhs);
}

// Element-wise NumPy results on the plain tensors; each blocked output lane
// must hold its channel's value and every padding lane zero bytes. Cases
// cover equal shapes, one channel against many, a per-channel vector, batch
// repetition, ranks 4 to 6, the fixed block sizes (fp32 B = 4, fp16 B = 8)
// and other block sizes, s64, u8 and u32. Div here always divides (no
// reciprocal), so fp16 1 / 0 is infinity like NumPy's.
TEST(RefBinaryBlocked, MatchesNumPyOnThePlainTensors) {
    const auto cases = test::ReadManifest("blocked");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const std::string& name = c[0];
        const int kind = std::stoi(c[1]);
        const int B = std::stoi(c[2]);
        const test::NpyArray want = test::Load(name, "out");
        CPUTensor lhs = PackBlocked(test::Load(name, "lhs"), B);
        CPUTensor rhs = PackBlocked(test::Load(name, "rhs"), B);
        const TensorShape ps = test::ShapeOf(want);
        CPUTensor out = BlockedOutput(ps, test::KindOfDtype(want.dtype), B);
        ASSERT_TRUE(RunBlocked(kind, out, lhs, rhs)) << name;

        const int N = ps[0], C = ps[1], S = ps.Prod(2), Cb = (C + B - 1) / B;
        const size_t es = want.bytes.size() / static_cast<size_t>(want.ElementCount());
        const auto* got = static_cast<const uint8_t*>(out.Data());
        std::vector<uint8_t> plain(want.bytes.size());
        for (int n = 0; n < N; ++n)
            for (int j = 0; j < Cb; ++j)
                for (int s = 0; s < S; ++s)
                    for (int l = 0; l < B; ++l) {
                        const int ch = j * B + l;
                        const size_t at = (((size_t(n) * Cb + j) * S + s) * B + l) * es;
                        if (ch < C) {
                            std::memcpy(plain.data() + ((size_t(n) * C + ch) * S + s) * es, got + at, es);
                        } else {
                            for (size_t b = 0; b < es; ++b) ASSERT_EQ(got[at + b], 0) << name << " padding lane " << l;
                        }
                    }
        CPUTensor plainOut = MakeTensor(ps, test::KindOfDtype(want.dtype));
        std::memcpy(plainOut.Data(), plain.data(), plain.size());
        test::ExpectMatches(plainOut, want, kind == dnn::BinaryKindPow ? 1 : 0, name);
    }
}

TEST(RefBinaryBlocked, RefusedCases) {
    const auto f32 = StorageDataKindFloat32;
    CPUTensor a6 = MakeTensor(TensorShape{1, 2, 2, 2, 4}, f32, 6);
    CPUTensor out = MakeTensor(TensorShape{1, 2, 2, 2, 4}, f32, 6);
    CPUTensor rank4 = MakeTensor(TensorShape{1, 2, 2, 4}, f32, 6);
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindAdd, rank4, a6, a6)) << "inputs of rank 5, output of rank 4";
    CPUTensor lanes8 = MakeTensor(TensorShape{1, 1, 2, 2, 8}, f32, 6);
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindAdd, out, a6, lanes8)) << "last sizes 4 and 8";
    CPUTensor c3 = MakeTensor(TensorShape{1, 1, 2, 2, 4}, f32, 3);
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindAdd, out, c3, a6)) << "3 channels against 6";
    CPUTensor wrongBlocks = MakeTensor(TensorShape{1, 3, 2, 2, 4}, f32, 6);
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindAdd, out, wrongBlocks, a6)) << "3 blocks for 6 channels";
    CPUTensor i32 = MakeTensor(TensorShape{1, 2, 2, 2, 4}, StorageDataKindInt32, 6);
    CPUTensor outI32 = MakeTensor(TensorShape{1, 2, 2, 2, 4}, StorageDataKindInt32, 6);
    for (int kind = 0; kind < dnn::BinaryKindCount; ++kind) {
        if (kind >= dnn::BinaryKindEqual) continue;
        EXPECT_FALSE(RunBlocked(kind, outI32, i32, i32)) << "s32 is not a blocked data kind";
    }
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindGreater, out, a6, a6)) << "comparison into fp32";
    EXPECT_FALSE(RunBlocked(-1, out, a6, a6)) << "kind -1";
    CPUTensor h = MakeTensor(TensorShape{1, 2, 2, 2, 4}, StorageDataKindFloat16, 6);
    EXPECT_FALSE(RunBlocked(dnn::BinaryKindAdd, out, h, h)) << "fp16 operands into fp32";
}

} // namespace binary_blocked_test
} // namespace uref
} // namespace kova
