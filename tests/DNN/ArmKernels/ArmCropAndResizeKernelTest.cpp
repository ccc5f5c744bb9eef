// The fp32 channel-last crop-and-resize kernel. Its output is held bit for
// bit against a scalar model of the sampling rule written here (positions
// in fp32 with one fused multiply-add, a single output position formed in
// double and rounded once, halves away from zero for nearest, the three
// fused multiply-adds of the bilinear blend), and against the reference
// crop-and-resize on the same boxes. Then its own duties: the chunks of
// boxes per thread, the runs it refuses before writing anything, the
// scratch it takes from the run, and two sessions of one compiled kernel
// running at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArmKernelTester.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Foundation/KvParallel.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_crop_and_resize_kernel_test {

using ::kova::test::MakeTensorOf;
using ::kova::test::RandomTensor;
using ::kova::test::ValuesOf;

constexpr EStorageDataKind kF32 = StorageDataKindFloat32;
// The extrapolation value given to every run; the model writes it to all channels of any output
// pixel whose sample position falls outside the image, so a wrong fill shows up as a bit mismatch.
constexpr float kFill = -7.25f;

// The sampling rule, one axis: input length L, output length M, box ends a, z.
float ModelPosition(int j, int L, int M, float a, float z) {
    // Positions are in source pixel units: a normalized box end is scaled by L - 1. For example, L
    // = 3, M = 3, a = -0.5, z = 1 gives e = 2, step = (1.5 · 2) / 2 = 1.5, and positions fma(1.5,
    // j, -1) = -1.0, 0.5, 2.0.
    const float e = static_cast<float>(L - 1);
    if (M >= 2) {
        const float step = ((z - a) * e) / static_cast<float>(M - 1);
        // The offset e * a is rounded on its own, but step · j + offset is one fused multiply-add,
        // so the sum is rounded only once; an unfused multiply and add could differ in the last
        // bit.
        return std::fma(step, static_cast<float>(j), e * a);
    }
    // A single output position (M below 2) is the box centre 0.5 · (a + z) · e, formed in double
    // and rounded to float once. For example, a = 0, z = 1, L = 4 gives 0.5 · 1 · 3 = 1.5.
    const float sum = a + z;
    return static_cast<float>(0.5 * static_cast<double>(sum) * static_cast<double>(e));
}

bool ModelInside(float p, int L) {
    // Both ends are inclusive, so a position of exactly L - 1 is inside, and its ceil and round
    // stay at L - 1 within the image.
    return p >= 0.0f && p <= static_cast<float>(L - 1);
}

// One image [H, W, C] cropped by one box to [M, Mw, C].
std::vector<float> ModelCrop(const float* image, int H, int W, int C, const float* box, int outH, int outW,
                             bool bilinear) {
    // The crop is laid out row-major as [outH, outW, C].
    std::vector<float> out(static_cast<size_t>(outH) * outW * C);
    for (int y = 0; y < outH; ++y) {
        // The row position depends only on y, so it is computed once per output row.
        const float py = ModelPosition(y, H, outH, box[0], box[2]);
        for (int x = 0; x < outW; ++x) {
            const float px = ModelPosition(x, W, outW, box[1], box[3]);
            float* o = &out[(static_cast<size_t>(y) * outW + x) * C];
            // If either axis is outside, every channel of that pixel gets the fill, and nothing is
            // read from the image.
            if (!ModelInside(py, H) || !ModelInside(px, W)) {
                for (int c = 0; c < C; ++c) o[c] = kFill;
                continue;
            }
            auto at = [&](int r, int col, int c) { return image[(static_cast<size_t>(r) * W + col) * C + c]; };
            if (!bilinear) {
                // std::round rounds halves away from zero, so 1.5 picks index 2 and 0.5 picks
                // index 1. Since p lies in [0, L - 1], the rounded index stays in range.
                const int r = static_cast<int>(std::round(py)), col = static_cast<int>(std::round(px));
                for (int c = 0; c < C; ++c) o[c] = at(r, col, c);
                continue;
            }
            // On an integer position, floor and ceil are equal and the fraction is 0, so the blend
            // below collapses to the sample itself.
            const int yl = static_cast<int>(std::floor(py)), yh = static_cast<int>(std::ceil(py));
            const int xl = static_cast<int>(std::floor(px)), xh = static_cast<int>(std::ceil(px));
            const float yf = py - std::floor(py), xf = px - std::floor(px);
            for (int c = 0; c < C; ++c) {
                // The first fused multiply-add interpolates along x in row yl.
                const float top = std::fma(at(yl, xh, c) - at(yl, xl, c), xf, at(yl, xl, c));
                // The second interpolates row yh along x and subtracts top inside the same fused
                // operation, which gives the vertical difference with one rounding.
                const float d = std::fma(at(yh, xh, c) - at(yh, xl, c), xf, at(yh, xl, c) - top);
                // The third adds yf times that difference to top. The order of these three
                // operations fixes the result bit for bit.
                o[c] = std::fma(d, yf, top);
            }
        }
    }
    return out;
}

// One test case: image shape, four box values per box (box[0] and box[2] run along H, box[1] and
// box[3] along W), the image index of each box, the output size, the seed of the random image, and
// whether the crop size comes as a fourth input.
struct Crop {
    std::string name;
    std::vector<int> image; // N, H, W, C
    std::vector<float> boxes;
    std::vector<int32_t> indices;
    int outH, outW;
    uint32_t seed = 1;
    bool dynamic = false;
};

std::vector<float> ImageValues(const Crop& c) {
    // The image holds values in [-3, 3], drawn from the case's seed, so every call for one case
    // yields the same image.
    return ValuesOf<float>(RandomTensor(c.image, kF32, c.seed, -3.f, 3.f));
}

// Crops are concatenated in box order; box b reads the image at offset indices[b] · H · W · C. The
// indices are not range-checked here, so every case fed to the model must keep them in [0, N).
std::vector<float> ModelOutput(const Crop& c, const std::vector<float>& image, bool bilinear) {
    const int H = c.image[1], W = c.image[2], C = c.image[3];
    std::vector<float> out;
    for (size_t b = 0; b < c.indices.size(); ++b) {
        const float* img = image.data() + static_cast<size_t>(c.indices[b]) * H * W * C;
        const std::vector<float> crop = ModelCrop(img, H, W, C, &c.boxes[4 * b], c.outH, c.outW, bilinear);
        out.insert(out.end(), crop.begin(), crop.end());
    }
    return out;
}

// The kernel with its thread count set by the test (a kernel run below the
// compilation has one).
class ThreadedCrop : public ArmNSC::KerCropAndResize2D {
public:
    // Overwrites the kernel's own thread count after compilation, before a run.
    void SetThreads(int threads) { mThreadCount = threads; }
};

// A crop-and-resize operator below the compilation: images, boxes, box
// indices (and, dynamic, a crop-size input), one output.
struct CropRun {
    // The operator is set to crop-and-resize over NHWC fp32 tensors.
    KernelRun run{OperatorKindCropAndResize, TensorLayoutKindNHWC, kF32};
    // The tensor slots stay at -1 until the constructor adds them.
    int images = -1, boxes = -1, indices = -1, out = -1;

    CropRun(const Crop& c, const std::vector<float>& image, int kind) {
        DnnOpCropAndResizeParams& p = run.Op().params.CropAndResizeParams;
        p.resizeKind = kind;
        p.useDynamicCropSize = c.dynamic ? 1 : 0;
        p.cropH = c.dynamic ? 77 : c.outH; // a dynamic size is the output's, never these fields
        p.cropW = c.dynamic ? 77 : c.outW;
        p.extrapolationValue = kFill;
        const int B = static_cast<int>(c.indices.size());
        images = run.AddInput(MakeTensorOf<float>(c.image, kF32, image));
        boxes = run.AddInput(MakeTensorOf<float>({B, 4}, kF32, c.boxes));
        indices = run.AddInput(MakeTensorOf<int32_t>({B}, StorageDataKindInt32, c.indices));
        // The crop-size tensor is not kept in a member, so no test can replace it through this
        // struct.
        if (c.dynamic) run.AddInput(MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {c.outH, c.outW}));
        // The output shape is [B, outH, outW, C], taken from the case, whatever cropH and cropW
        // hold.
        out = run.AddOutput({B, c.outH, c.outW, c.image[3]}, kF32);
    }
    std::vector<float> Output() { return ValuesOf<float>(run.Tensor(out)); }
};

std::vector<uint32_t> Bits(const std::vector<float>& v) {
    std::vector<uint32_t> bits(v.size());
    // The memcpy is skipped on empty input, so data() of an empty vector is never passed to it.
    if (!v.empty()) std::memcpy(bits.data(), v.data(), v.size() * sizeof(float));
    return bits;
}

::testing::AssertionResult SameBits(const std::vector<float>& got, const std::vector<float>& want) {
    // Values are compared by their bit patterns, so 0 and -0 differ. Because ArmOutput returns an
    // empty vector on failure, a failed run fails against any non-empty expectation.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
    const std::vector<uint32_t> g = Bits(got), w = Bits(want);
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] != w[i]) {
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << ", want " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The ARM kernel's output with `threads` threads, or empty when a step fails.
std::vector<float> ArmOutput(const Crop& c, const std::vector<float>& image, int kind, int threads) {
    // A fresh operator is built on every call, so runs with different thread counts share no
    // state.
    CropRun r(c, image, kind);
    if (!r.run.Compile<ThreadedCrop>()) return {};
    r.run.KernelAs<ThreadedCrop>().SetThreads(threads);
    // The run gets one scratch allocator per thread.
    r.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(threads));
    // The process-wide parallel cap is only ever raised here, never lowered.
    if (KvParallel::GetMaxParallelThreadCount() < threads) KvParallel::SetMaxParallelThreadCount(threads);
    ArmKernelProbe probe;
    if (!r.run.Execute()) return {};
    // The probe must report ArmKernelPathPrimitive for index 0; otherwise the expectation fails,
    // but the output is still returned.
    EXPECT_EQ(probe.LastPathOf(0), ArmKernelPathPrimitive);
    return r.Output();
}

std::vector<float> ReferenceOutput(const Crop& c, const std::vector<float>& image, int kind) {
    CropRun r(c, image, kind);
    // The reference kernel gets the same inputs, parameters and fill, and returns empty if either
    // compile or run fails.
    if (!r.run.Compile<CpuRefNSC::KerCropAndResize<float>>() || !r.run.Execute()) return {};
    return r.Output();
}

std::vector<Crop> Crops() {
    std::vector<Crop> rows;
    // Box (0, 0, 1, 1) at the image's own size gives a step of exactly 1, so every position is an
    // integer 0 … L - 1 and both modes copy the image.
    rows.push_back({"the whole image at its own size", {1, 3, 4, 5}, {0, 0, 1, 1}, {0}, 3, 4, 1});
    rows.push_back({"row 0 before the image (-0.5, 0, 1, 1) on H 3", {1, 3, 4, 6}, {-0.5f, 0, 1, 1}, {0}, 3, 4, 2});
    rows.push_back({"one output row: (0 + 1) / 2 · 3 = 1.5", {1, 4, 3, 4}, {0, 0, 1, 1}, {0}, 1, 3, 3});
    // This case has N = 2 and C = 7. It includes a reversed box (negative step), a box of zero
    // extent (all positions equal), and boxes running past the image on both sides.
    rows.push_back({"boxes of two images, reversed, partly outside, 4 + 3 channels",
                    {2, 7, 9, 7},
                    {0.1f, 0.2f, 0.8f, 0.9f, 0.9f, 0.7f, 0.05f, 0.1f, -0.3f, 0.5f, 1.4f, 1.2f, 0.3f, 0.3f, 0.3f, 0.3f,
                     0.33f, 0.0f, 0.66f, 1.0f, 0.0f, -1.0f, 1.0f, 2.0f},
                    {1, 0, 1, 0, 1, 0},
                    5,
                    6,
                    4});
    // With outW = 1, the x position comes from the centre formula for both boxes.
    rows.push_back({"one channel, one output column", {1, 6, 5, 1}, {0.2f, 0.4f, 0.7f, 0.6f, 0.5f, 0.1f, 0.2f, 0.9f},
                    {0, 0}, 4, 1, 5});
    Crop dynamic{"crop-size input: any output size", {1, 5, 6, 8}, {0.1f, 0.1f, 0.9f, 0.8f}, {0}, 5, 3, 6};
    // The flag is set after construction because the aggregate initializer stops at the seed.
    dynamic.dynamic = true;
    rows.push_back(dynamic);
    return rows;
}

TEST(ArmCropAndResizeKernel, MatchesTheModelAndTheReferenceBitForBit) {
    for (const Crop& c : Crops()) {
        const std::vector<float> image = ImageValues(c);
        for (const int kind : {ResizeKindNearest, ResizeKindBilinear}) {
            // The model and the reference are computed once per mode and compared against both
            // thread counts.
            const std::vector<float> model = ModelOutput(c, image, kind == ResizeKindBilinear);
            const std::vector<float> ref = ReferenceOutput(c, image, kind);
            for (const int threads : {1, 4}) {
                // The trace names the case, mode and thread count, so a failure points to one
                // combination.
                SCOPED_TRACE(c.name + (kind == ResizeKindBilinear ? ", bilinear" : ", nearest") + ", threads " +
                             std::to_string(threads));
                const std::vector<float> got = ArmOutput(c, image, kind, threads);
                EXPECT_TRUE(SameBits(got, model)) << "against the model";
                EXPECT_TRUE(SameBits(got, ref)) << "against the reference";
            }
        }
    }
}

// The named cases, value by value.
TEST(ArmCropAndResizeKernel, SamplePositions) {
    const std::vector<Crop> crops = Crops();
    {
        const Crop& c = crops[0];
        const std::vector<float> image = ImageValues(c);
        EXPECT_TRUE(SameBits(ArmOutput(c, image, ResizeKindNearest, 1), image));
        EXPECT_TRUE(SameBits(ArmOutput(c, image, ResizeKindBilinear, 1), image));
    }
    {
        // Positions -1.0, 0.5, 2.0.
        const Crop& c = crops[1];
        const std::vector<float> image = ImageValues(c);
        // One output row is W · C = 24 floats. Since outW = W over box x 0 … 1, each output row
        // lines up with a whole source row.
        const size_t row = 4 * 6;
        for (const int kind : {ResizeKindNearest, ResizeKindBilinear}) {
            const std::vector<float> got = ArmOutput(c, image, kind, 1);
            ASSERT_EQ(got.size(), 3 * row);
            // Output row 0 samples position -1.0, which is outside.
            for (size_t i = 0; i < row; ++i) EXPECT_EQ(got[i], kFill) << "row 0 lies before the image";
            // Output row 2 samples 2.0 = H - 1, an integer, so both modes copy source row 2.
            for (size_t i = 0; i < row; ++i) EXPECT_EQ(got[2 * row + i], image[2 * row + i]) << "row 2 is H - 1";
            for (size_t i = 0; i < row; ++i) {
                // At 0.5, nearest rounds up to row 1. For bilinear, xf = 0, so top is row 0, the
                // difference is row 1 minus row 0, and the result is fma(difference, 0.5, row 0).
                const float want = kind == ResizeKindNearest ? image[row + i]
                                                             : std::fma(image[row + i] - image[i], 0.5f, image[i]);
                EXPECT_EQ(got[row + i], want) << "row 1 at 0.5, element " << i;
            }
        }
    }
    {
        // The single row sits at 1.5: nearest takes source row 2.
        const Crop& c = crops[2];
        const std::vector<float> image = ImageValues(c);
        const std::vector<float> got = ArmOutput(c, image, ResizeKindNearest, 1);
        // The output is three columns of four channels.
        ASSERT_EQ(got.size(), 3u * 4u);
        // Source row 2 spans elements 24 … 35, since W · C = 12.
        EXPECT_TRUE(SameBits(got, std::vector<float>(image.begin() + 2 * 12, image.begin() + 3 * 12)));
    }
}

TEST(ArmCropAndResizeKernel, ChunksOfBoxesPerThread) {
    struct Row {
        int threads, boxes;
        std::vector<std::pair<int, int>> chunks;
    };
    // Each row's chunks have ceil(boxes / threads) boxes, clipped to the box count. For example, 4
    // threads over 2 boxes give {0,1}, {1,2}, and two empty chunks at 2.
    const std::vector<Row> rows = {
        {4, 6, {{0, 2}, {2, 4}, {4, 6}, {6, 6}}},
        {3, 7, {{0, 3}, {3, 6}, {6, 7}}},
        {1, 5, {{0, 5}}},
        {4, 2, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
    };
    for (const Row& r : rows) {
        for (int t = 0; t < r.threads; ++t) {
            const ArmNSC::CropBoxChunk chunk = ArmNSC::CropBoxChunkOf(t, r.threads, r.boxes);
            EXPECT_EQ(chunk.begin, r.chunks[t].first) << r.threads << " threads, " << r.boxes << " boxes, t " << t;
            EXPECT_EQ(chunk.end, r.chunks[t].second) << r.threads << " threads, " << r.boxes << " boxes, t " << t;
        }
    }
}

// Every refused run returns false and leaves the output as it was.
TEST(ArmCropAndResizeKernel, RefusedRunsWriteNothing) {
    // This case has N = 2 images and B = 6 boxes.
    Crop c = Crops()[3];
    const std::vector<float> image = ImageValues(c);
    struct Row {
        const char* name;
        std::function<void(CropRun&)> spoil;
    };
    const int B = static_cast<int>(c.indices.size());
    const std::vector<Row> rows = {
        {"a box index equal to N (the last box)",
         [&](CropRun& r) {
             std::vector<int32_t> idx = c.indices;
             // Index 2 equals N, one past the last image.
             idx.back() = 2;
             r.run.SetInput(r.indices, MakeTensorOf<int32_t>({B}, StorageDataKindInt32, idx));
         }},
        {"a negative box index (the second box)",
         [&](CropRun& r) {
             std::vector<int32_t> idx = c.indices;
             idx[1] = -1;
             r.run.SetInput(r.indices, MakeTensorOf<int32_t>({B}, StorageDataKindInt32, idx));
         }},
        {"fewer box indices than boxes",
         [&](CropRun& r) {
             r.run.SetInput(r.indices, MakeTensorOf<int32_t>({B - 1}, StorageDataKindInt32,
                                                             std::vector<int32_t>(c.indices.begin(), c.indices.end() - 1)));
         }},
        {"images of other channels",
         [&](CropRun& r) { r.run.SetInput(r.images, RandomTensor({2, 7, 9, 6}, kF32, 9)); }},
        {"3-D images", [&](CropRun& r) { r.run.SetInput(r.images, RandomTensor({7, 9, 7}, kF32, 9)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CropRun r(c, image, ResizeKindBilinear);
        ASSERT_TRUE(r.run.Compile<ThreadedCrop>());
        r.run.KernelAs<ThreadedCrop>().SetThreads(2);
        r.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(2));
        // The unspoiled run must succeed first, so a later refusal comes from the spoil alone.
        ASSERT_TRUE(r.run.Execute());
        row.spoil(r);
        CPUTensor& out = r.run.Tensor(r.out);
        // Every output element is set to 42 as a sentinel, so any write by the refused run shows
        // up.
        for (int64_t i = 0; i < out.ElementCount(); ++i) out.DataAs<float>()[i] = 42.f;
        EXPECT_FALSE(r.run.Execute());
        for (const float v : r.Output()) ASSERT_EQ(v, 42.f);
    }
    {
        SCOPED_TRACE("an output size other than the crop size");
        CropRun r(c, image, ResizeKindNearest);
        // The static crop width no longer matches the output width. Compilation still succeeds,
        // but the run must refuse.
        r.run.Op().params.CropAndResizeParams.cropW = c.outW + 1;
        ASSERT_TRUE(r.run.Compile<ThreadedCrop>());
        r.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        EXPECT_FALSE(r.run.Execute());
    }
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "images whose channel stride is not 1" : "an output whose channel stride is not 1");
        CropRun r(c, image, ResizeKindNearest);
        ASSERT_TRUE(r.run.Compile<ThreadedCrop>());
        r.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(r.run.Execute());
        CPUTensor& t = r.run.Tensor(images ? r.images : r.out);
        // Never read or written: the kernel refuses before.
        t.Strides()[3] = 2;
        // The kernel is executed directly on the workspace with the altered stride.
        EXPECT_FALSE(r.run.Kernel()->Execute(r.run.Workspace()));
        // The stride is put back to 1 before the run goes out of scope.
        t.Strides()[3] = 1;
    }
}

TEST(ArmCropAndResizeKernel, CompileSteps) {
    const Crop c = Crops()[0];
    const std::vector<float> image = ImageValues(c);
    {
        SCOPED_TRACE("a fourth input without the crop-size flag");
        CropRun r(c, image, ResizeKindNearest);
        r.run.AddInput(MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {3, 4}));
        // A fourth input is refused at compile time unless the crop-size flag is set.
        EXPECT_FALSE(r.run.Compile<ArmNSC::KerCropAndResize2D>());
    }
    {
        SCOPED_TRACE("three inputs with the crop-size flag");
        CropRun r(c, image, ResizeKindNearest);
        r.run.Op().params.CropAndResizeParams.useDynamicCropSize = 1;
        // The flag is refused when the crop-size input is absent.
        EXPECT_FALSE(r.run.Compile<ArmNSC::KerCropAndResize2D>());
    }
    for (const bool images : {true, false}) {
        // The fp16 twin of the tensor: the kernel reads and writes fp32 alone.
        SCOPED_TRACE(images ? "fp16 images" : "an fp16 output");
        KernelRun run(OperatorKindCropAndResize, TensorLayoutKindNHWC, kF32);
        run.Op().params.CropAndResizeParams = {ResizeKindBilinear, 0, 3, 4, 0.f};
        // On each pass exactly one of the images or the output is fp16, and the other stays fp32.
        run.AddInput(images ? ::kova::test::MakeHalfTensor(c.image, image) : MakeTensorOf<float>(c.image, kF32, image));
        run.AddInput(MakeTensorOf<float>({1, 4}, kF32, c.boxes));
        run.AddInput(MakeTensorOf<int32_t>({1}, StorageDataKindInt32, c.indices));
        run.AddOutput({1, 3, 4, 5}, images ? kF32 : StorageDataKindFloat16);
        EXPECT_FALSE(run.Compile<ArmNSC::KerCropAndResize2D>());
    }
}

// The coordinate records come from the run's scratch: after the first run
// the allocators grow no more, and the kernel holds nothing a run writes.
TEST(ArmCropAndResizeKernel, SteadyRunsTakeNoNewScratch) {
    const Crop c = Crops()[3];
    const std::vector<float> image = ImageValues(c);
    // One thread: which worker claims an iteration, and so whose scratch
    // grows, varies from run to run with more.
    CropRun r(c, image, ResizeKindBilinear);
    ASSERT_TRUE(r.run.Compile<ThreadedCrop>());
    // One thread with one allocator, so the same arena is checked across runs.
    r.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    ASSERT_TRUE(r.run.Execute());
    const KvMemory::MtWorkspaceAllocator& scratch = r.run.Workspace().CpuTempAllocator();
    size_t reserved[1], chunks[1];
    for (int t = 0; t < 1; ++t) {
        // Reserved space in the thread's arena shows the coordinate records were taken from it.
        EXPECT_GT(scratch[t].GeneralArena().GetTotalReservedSize(), 0u) << "the records came from elsewhere";
        reserved[t] = scratch[t].GeneralArena().GetTotalReservedSize();
        chunks[t] = scratch[t].GeneralArena().GetChunkCount();
        // A used size of zero after the run means the records were handed back.
        EXPECT_EQ(scratch[t].GeneralArena().GetTotalUsedSize(), 0u) << "thread " << t << " kept its records";
    }
    // Five further runs must reuse the reserve from the first run.
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(r.run.Execute());
    for (int t = 0; t < 1; ++t) {
        // Neither the reserved size nor the chunk count may change.
        EXPECT_EQ(scratch[t].GeneralArena().GetTotalReservedSize(), reserved[t]) << "thread " << t;
        EXPECT_EQ(scratch[t].GeneralArena().GetChunkCount(), chunks[t]) << "thread " << t;
    }
}

// Two runs of one compiled kernel at the same time, on two workspaces (as
// two inference sessions of one model), with different boxes: every run of
// each gives its own crops.
TEST(ArmCropAndResizeKernel, TwoSessionsOfOneKernelAtOnce) {
    Crop a = Crops()[3];
    // A larger output than the case's own gives each run more work to overlap.
    a.outH = 9;
    a.outW = 11;
    Crop b = a;
    // The boxes are mirrored as 1 - v and the indices reordered, so the second session's crops
    // differ from the first's.
    for (float& v : b.boxes) v = 1.0f - v;
    b.indices = {0, 0, 1, 1, 0, 1};
    const std::vector<float> image = ImageValues(a);
    const std::vector<float> wantA = ModelOutput(a, image, true);
    const std::vector<float> wantB = ModelOutput(b, image, true);
    // The two expected outputs must differ; otherwise a session reading the other's data could not
    // be told apart.
    ASSERT_FALSE(SameBits(wantA, wantB));

    CropRun first(a, image, ResizeKindBilinear);
    CropRun second(b, image, ResizeKindBilinear); // lends its workspace
    ASSERT_TRUE(first.run.Compile<ThreadedCrop>());
    // The second run is compiled so its workspace holds b's tensors; only the first run's kernel
    // is executed in the threads.
    ASSERT_TRUE(second.run.Compile<ThreadedCrop>());
    first.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    second.run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    ASSERT_TRUE(first.run.Execute());
    // Both sessions run once before the threads start, so each workspace's scratch is already
    // reserved.
    ASSERT_TRUE(second.run.Execute());
    // One compiled kernel, executed through a const reference against each workspace.
    const DnnKernelBase& kernel = *first.run.Kernel();
    std::atomic<int> wrong{0};
    auto session = [&](DnnWorkspace& workspace, CropRun& own, const std::vector<float>& want) {
        for (int k = 0; k < 200; ++k) {
            // Failed runs and mismatched outputs from both threads are counted in one atomic,
            // since both increment it at once.
            if (!kernel.Execute(workspace) || !SameBits(own.Output(), want)) ++wrong;
        }
    };
    // Both threads drive the same kernel at the same time, each with its own workspace and
    // expected crops.
    std::thread one([&] { session(first.run.Workspace(), first, wantA); });
    std::thread two([&] { session(second.run.Workspace(), second, wantB); });
    one.join();
    two.join();
    // No run of either session may have failed or produced the other's crops.
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace arm_crop_and_resize_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
