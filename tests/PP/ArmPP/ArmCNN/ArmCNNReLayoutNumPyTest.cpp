// Converting relayouts against NumPy (make_relayout_data.py, relayout_convert.txt):
// planar fp32 or fp16 to channel-last fp16, fp32 or padded int8, and padded
// int8 back to planar floats, at 1 and 4 threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/ReLayoutTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace arm_cnn_relayout_numpy_test {

using Half = KvFloat::Float16;

// One manifest line: name selects the _x and _y .npy files, to and from name the element types, N,
// C and S give the shape, and bits, narrow, scale and zeroPoint give the int8 quantisation, which
// only the int8 branches use.
struct NumPyCase {
    std::string name, to, from;
    int N = 0, C = 0, S = 0, bits = 8, narrow = 0, zeroPoint = 0;
    float scale = 1.0f;
};

// The destination of one case, run on `threads` threads: channel-last for a
// float source (padded for int8), planar for an int8 source.
std::vector<uint8_t> RunCase(const NumPyCase& c, const std::vector<uint8_t>& x, int threads) {
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    auto& ctx = contexts.execution;
    const uarm::ArmPPQuantRange range{c.bits, c.narrow != 0};
    const uarm::ArmPPAsymmQuantParam param{c.scale, static_cast<int8_t>(c.zeroPoint)};
    // count is the number of real elements; padded rounds each position's channels up to a
    // multiple of 4, so N 1, S 2, C 5 gives count 10 and padded 16.
    const size_t count = size_t(c.N) * c.S * c.C, padded = size_t(c.N) * c.S * ((c.C + 3) / 4 * 4);
    const auto ncs = uarm::ArmCNNLayoutKindNCS, nsc = uarm::ArmCNNLayoutKindNSC, nsc4 = uarm::ArmCNNLayoutKindNSCc4;
    std::vector<uint8_t> out;
    // Float-to-float requests go from planar NCS to unpadded NSC, sized as count elements of the
    // destination type.
    if (c.to == "float16" && c.from == "float32") {
        out.resize(count * 2);
        uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<Half*>(out.data()), nsc, reinterpret_cast<const float*>(x.data()),
                               ncs, c.N, c.S, c.C, threads);
    } else if (c.to == "float32" && c.from == "float16") {
        out.resize(count * 4);
        uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<float*>(out.data()), nsc, reinterpret_cast<const Half*>(x.data()),
                               ncs, c.N, c.S, c.C, threads);
    } else if (c.to == "int8") {
        // An int8 destination is written as NSCc4 into padded scratch, because the expected NumPy
        // bytes hold no padding.
        std::vector<uint8_t> rows(padded);
        if (c.from == "float32") {
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(rows.data()), nsc4,
                                   reinterpret_cast<const float*>(x.data()), ncs, c.N, c.S, c.C, range, param, threads);
        } else {
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(rows.data()), nsc4,
                                   reinterpret_cast<const Half*>(x.data()), ncs, c.N, c.S, c.C, range, param, threads);
        }
        // The real channels of every padded position.
        const int C4 = (c.C + 3) / 4 * 4;
        // Keeps the first C bytes of each C4-byte position and drops its padding; with C 5 each
        // 8-byte row gives 5 bytes.
        for (size_t p = 0; p < size_t(c.N) * c.S; ++p)
            out.insert(out.end(), rows.begin() + p * C4, rows.begin() + p * C4 + c.C);
    } else if (c.to == "float32") {
        out.resize(count * 4);
        uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<float*>(out.data()), ncs,
                               reinterpret_cast<const signed char*>(x.data()), nsc4, c.N, c.S, c.C, range, param,
                               threads);
    } else {
        // Every other request, including fp16 from a non-float32 source, is treated as padded int8
        // read into planar fp16.
        out.resize(count * 2);
        uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<Half*>(out.data()), ncs,
                               reinterpret_cast<const signed char*>(x.data()), nsc4, c.N, c.S, c.C, range, param,
                               threads);
    }
    return out;
}

using ArmCNNReLayoutNumPyTest = test::ArmPPFourThreadTest;

TEST_F(ArmCNNReLayoutNumPyTest, ConvertingRelayoutsAgreeWithNumPy) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "relayout_convert.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        NumPyCase c;
        std::istringstream(line) >> c.name >> c.to >> c.from >> c.N >> c.C >> c.S >> c.bits >> c.narrow >> c.scale >>
            c.zeroPoint;
        test::NpyArray x, y;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, c.name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, c.name + "_y.npy"), y));
        // Both thread counts must give the expected bytes, so splitting the work may not change
        // any byte.
        for (int threads : {1, 4}) {
            const std::vector<uint8_t> got = RunCase(c, x.bytes, threads);
            // A size mismatch ends the test here, so the byte comparison only runs on equal
            // lengths.
            ASSERT_EQ(got.size(), y.bytes.size()) << c.name;
            EXPECT_EQ(got, y.bytes) << c.name << ", " << threads << " threads";
        }
        ++cases;
    }
    // A manifest that is empty or cut short would otherwise pass with fewer cases checked.
    EXPECT_EQ(cases, 8);
}

} // namespace arm_cnn_relayout_numpy_test
} // namespace kova
