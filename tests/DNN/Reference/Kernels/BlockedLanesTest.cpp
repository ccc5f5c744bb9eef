// The lanes past the real channel count in the last block of a
// channel-blocked output hold zeros after every kernel that writes one, as
// after every conversion into a blocked layout: a pad fill or a crop's
// extrapolation value must not reach them, and whatever the buffer held
// before the run must not survive there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerPad.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace blocked_lanes_test {

constexpr int kChannels = 6; // two blocks of four, lanes 6 and 7 padding
constexpr int kB = 4;

// Input [1, 6, 3, 3] blocked as [1, 2, 3, 3, 4]: value c + 1 in channel c,
// zero lanes.
CPUTensor BlockedImage() {
    std::vector<float> v(2 * 9 * kB, 0.0f);
    for (int block = 0; block < 2; ++block)
        for (int s = 0; s < 9; ++s)
            for (int lane = 0; lane < kB; ++lane) {
                const int c = block * kB + lane;
                if (c < kChannels) v[(block * 9 + s) * kB + lane] = static_cast<float>(c + 1);
            }
    return ::kova::test::TensorFromNpy(
        [&] {
            ::kova::test::NpyArray a;
            a.dtype = "<f4";
            a.shape = {1, 2, 3, 3, kB};
            a.bytes.resize(v.size() * sizeof(float));
            std::memcpy(a.bytes.data(), v.data(), a.bytes.size());
            return a;
        }(),
        kChannels);
}

// Every padding lane of a blocked [N, Cb, S..., B] output; `what` names the
// run.
void ExpectZeroLanes(const CPUTensor& t, const char* what) {
    const int rank = t.Rank();
    const int64_t cb = t.Shape()[1];
    int64_t spatial = 1;
    for (int i = 2; i < rank - 1; ++i) spatial *= t.Shape()[i];
    const float* p = static_cast<const float*>(t.Data());
    for (int64_t n = 0; n < t.Shape()[0]; ++n)
        for (int64_t s = 0; s < spatial; ++s)
            for (int lane = kChannels - (cb - 1) * kB; lane < kB; ++lane) {
                const float v = p[((n * cb + cb - 1) * spatial + s) * kB + lane];
                ASSERT_EQ(v, 0.0f) << what << ": position " << s << " lane " << lane;
            }
}

// Runs twice; before the second run the output buffer is filled with NaN.
void RunTwiceOverGarbage(KernelRun& run, int out) {
    ASSERT_TRUE(run.Execute());
    ExpectZeroLanes(run.Tensor(out), "first run");
    CPUTensor& t = run.Tensor(out);
    std::memset(t.Data(), 0xFF, static_cast<size_t>(t.ElementCount()) * sizeof(float));
    ASSERT_TRUE(run.Execute());
    ExpectZeroLanes(run.Tensor(out), "run over a dirty buffer");
}

TEST(RefBlockedLanes, PadLeavesZeroLanesInEveryBoundaryMode) {
    for (int mode : {PadBoundaryModeConstant, PadBoundaryModeEdge, PadBoundaryModeReflect}) {
        SCOPED_TRACE(mode);
        KernelRun run(OperatorKindPad, TensorLayoutKindNCHWcB, StorageDataKindFloat32);
        DnnOpPadParams& p = run.Op().params.PadParams;
        p = {};
        p.boundaryMode = mode;
        p.floatConstant = 5.0f;
        for (int v : {0, 0, 1, 2}) p.padsB.PushBack(v);
        for (int v : {0, 0, 2, 1}) p.padsE.PushBack(v);
        run.AddInput(BlockedImage(), {1, kChannels, 3, 3}, TensorLayoutKindNCHWcB, kB);
        const int out = run.AddOutput({1, kChannels, 6, 6}, StorageDataKindFloat32, TensorLayoutKindNCHWcB, kB);
        ASSERT_TRUE(run.Compile<CpuRefNCScB::KerPad>());
        RunTwiceOverGarbage(run, out);
        // Channel 0 (all ones) took the fill, or its own border values.
        const float* y = static_cast<const float*>(run.Tensor(out).Data());
        EXPECT_EQ(y[0], mode == 0 ? 5.0f : 1.0f) << "corner";
    }
}

TEST(RefBlockedLanes, CropAndResizeLeavesZeroLanesOutsideTheImage) {
    KernelRun run(OperatorKindCropAndResize, TensorLayoutKindNCHWcB, StorageDataKindFloat32);
    DnnOpCropAndResizeParams& p = run.Op().params.CropAndResizeParams;
    p = {1, 0, 4, 4, -1.0f};
    run.AddInput(BlockedImage(), {1, kChannels, 3, 3}, TensorLayoutKindNCHWcB, kB);
    // One box reaching past the image: the extrapolation value fills part of it.
    run.AddInput(::kova::test::MakeTensorOf<float>({1, 4}, StorageDataKindFloat32, {-0.5f, -0.5f, 1.5f, 1.5f}));
    run.AddInput(::kova::test::MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {0}));
    const int out = run.AddOutput({1, kChannels, 4, 4}, StorageDataKindFloat32, TensorLayoutKindNCHWcB, kB);
    ASSERT_TRUE(run.Compile<CpuRefNCScB::KerCropAndResize<float>>());
    RunTwiceOverGarbage(run, out);
    const float* y = static_cast<const float*>(run.Tensor(out).Data());
    EXPECT_EQ(y[0], -1.0f) << "the first channel's corner is outside the image";
}

} // namespace blocked_lanes_test
} // namespace test
} // namespace dnn
} // namespace kova
