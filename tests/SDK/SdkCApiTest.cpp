// The C engine interface: creation refusals, runs over aligned 8-bit
// pixels, the refusals of dnn_process with their log lines, and the fixed
// answers of the GPU and EGL functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "SdkTestModels.h"
#include "kovaapi/KvApiDnn.h"
#include "kovaapi/KvApiEngine.h"

// Defined in C by the header-compile test; extern "C" turns off C++ name mangling so the linker
// finds that definition.
extern "C" int kova_c_run_once(const char* model_path, void* pixels, int width, int height, float* values, int capacity,
                               int* out_width, int* out_height);

namespace sdk_capi_test {

using kova::sdktest::LogLines;
using kova::sdktest::Scratch;
using namespace kovaapi::pavik;

// The 64-byte alignment matches dnn_mem_alignment_size, so `v` passes the engine's alignment check
// and `v + 1` fails it. The 128 bytes exceed the 24 pixels the model reads.
struct alignas(64) Pixels {
    uint8_t v[128];
};

// A reference softmax over each row of `w` bytes, computed in double. Subtracting the row maximum
// keeps exp at or below 1; a row of equal values gives 1/w for each entry.
std::vector<float> RowSoftmax(const uint8_t* x, int rows, int w) {
    std::vector<float> out(static_cast<size_t>(rows) * w);
    for (int r = 0; r < rows; ++r) {
        // A start of 0 is no greater than any byte, so `m` ends as the row's true maximum.
        double m = 0, sum = 0;
        for (int j = 0; j < w; ++j) m = std::max<double>(m, x[r * w + j]);
        for (int j = 0; j < w; ++j) sum += std::exp(x[r * w + j] - m);
        for (int j = 0; j < w; ++j) out[r * w + j] = static_cast<float>(std::exp(x[r * w + j] - m) / sum);
    }
    return out;
}

// At precision level 3 the ARM softmax of the interface's kernel selection
// takes its fast exponential, about 0.2 % off; an output divides one such
// exponential by a sum of them, so it is held to 0.5 % of the
// double-precision softmax.
float SoftmaxTolerance(float want) {
    // Relative 0.5 % plus an absolute floor, so outputs near zero do not get a zero tolerance; for
    // want = 0.1 the tolerance is 5e-4 + 1e-7.
    return 5e-3f * want + 1e-7f;
}

dnn_options Options() {
    dnn_options o = {};
    o.num_threads = 1;
    o.precision_level = 3;
    // An empty prefix, not null: a null prefix is refused (see CreationRefusals).
    o.cache_path_prefix = "";
    return o;
}

class SdkCApi : public ::testing::Test {
protected:
    Scratch scratch;
    // Declared after `scratch` because its initialiser calls scratch.Path.
    std::string model = scratch.Path("image.kova"); // u8 [1, 1, 4, 6] -> Cast -> Softmax -> fp32 [1, 1, 4, 6]
    // Writes the model under that path with its input named "image", 4 rows of 6.
    void SetUp() override { ASSERT_TRUE(kova::sdktest::WriteCastSoftmax(model, {"image"}, 4, 6)); }
};

TEST_F(SdkCApi, RunsAnImageThroughTheModel) {
    const dnn_options options = Options();
    DnnEngine* engine = dnn_create_engine(&options, model.c_str());
    ASSERT_NE(engine, nullptr);
    Pixels pixels{};
    // Values from 0 to 10, spread unevenly within each row.
    for (int i = 0; i < 24; ++i) pixels.v[i] = static_cast<uint8_t>((i * 37) % 11);
    // In order: no input texture, the pixels, width 6, height 4.
    dnn_engine_io in = {nullptr, pixels.v, 6, 4};
    dnn_engine_io out = {};
    ASSERT_EQ(dnn_process(engine, &in, &out), 1);
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 4);
    ASSERT_NE(out.data, nullptr);
    const std::vector<float> want = RowSoftmax(pixels.v, 4, 6);
    for (int i = 0; i < 24; ++i) {
        EXPECT_NEAR(static_cast<const float*>(out.data)[i], want[i], SoftmaxTolerance(want[i])) << i;
    }

    // The pixels are read in place on every run.
    pixels.v[0] = 200;
    ASSERT_EQ(dnn_process(engine, &in, &out), 1);
    // Only row 0 changed, so recomputing that row alone gives the new first value.
    const float first = RowSoftmax(pixels.v, 1, 6)[0];
    EXPECT_NEAR(static_cast<const float*>(out.data)[0], first, SoftmaxTolerance(first));
    EXPECT_EQ(dnn_unmap_output(engine, &out), 0);
    dnn_destory_engine(engine);
    // Destroying a null engine is accepted.
    dnn_destory_engine(nullptr);
}

TEST_F(SdkCApi, ACProgramRunsTheModel) {
    Pixels pixels{};
    for (int i = 0; i < 24; ++i) pixels.v[i] = static_cast<uint8_t>(i);
    float values[24] = {};
    int w = 0, h = 0;
    // A capacity of 24 equals width times height, so every value is copied back.
    ASSERT_EQ(kova_c_run_once(model.c_str(), pixels.v, 6, 4, values, 24, &w, &h), 1);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    const std::vector<float> want = RowSoftmax(pixels.v, 4, 6);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(values[i], want[i], SoftmaxTolerance(want[i])) << i;
}

TEST_F(SdkCApi, CreationRefusals) {
    struct Case {
        const char* what;
        bool nullOptions, nullPath, nullPrefix, sharedMem;
        std::vector<std::pair<char, std::string>> lines;
    };
    const Case cases[] = {
        {"shared memory",
         false,
         false,
         false,
         true,
         {{'I', "enableGpuSharedMem: 1 enableGpu: 0"},
          {'E', "Kova Dnn not include OpenCL or OclPP."},
          {'E', "enableGpuSharedMem is set, but this platform has no GPU to share memory with"}}},
        {"null options", true, false, false, false, {{'E', "Engine options are null"}}},
        {"null path", false, true, false, false, {{'E', "Model path is null"}}},
        {"null prefix", false, false, true, false, {{'E', "Cache path prefix is null"}}},
    };
    for (const Case& c : cases) {
        dnn_options o = Options();
        o.enable_shared_mem = c.sharedMem;
        // Shared memory is refused before the GPU request matters, as the first case's log lines
        // show.
        o.enable_gpu = 1; // ignored with shared memory
        if (c.nullPrefix) o.cache_path_prefix = nullptr;
        // A fresh capture for each case, so each case's lines are compared on their own.
        LogLines log;
        EXPECT_EQ(dnn_create_engine(c.nullOptions ? nullptr : &o, c.nullPath ? nullptr : model.c_str()), nullptr)
            << c.what;
        EXPECT_EQ(log.Lines(), c.lines) << c.what;
    }
    const dnn_options options = Options();
    // A path with no file behind it is refused too; its log lines are not checked.
    EXPECT_EQ(dnn_create_engine(&options, scratch.Path("missing.kova").c_str()), nullptr);
}

// A thread count is refused below 1 and above the bound the header states
// (four per processor core, at least 16), before anything is allocated for
// the threads; the bound itself is taken.
TEST_F(SdkCApi, ThreadCountsOutsideTheBoundAreRefused) {
    const int32_t bound = kovaapi::dnn::MaxThreadCount();
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    EXPECT_GE(bound, 16);
    EXPECT_GE(bound, 4 * cores);
    // The message prints the raw value, INT32_MIN included.
    for (const int32_t threads : {0, -1, bound + 1, 10000000, INT32_MAX, INT32_MIN}) {
        dnn_options o = Options();
        o.num_threads = threads;
        LogLines log;
        EXPECT_EQ(dnn_create_engine(&o, model.c_str()), nullptr) << threads;
        EXPECT_TRUE(
            log.Has('E', "Thread count " + std::to_string(threads) + " is outside 1 .. " + std::to_string(bound)))
            << threads;
    }
    // Both ends of the range are accepted.
    for (const int32_t threads : {1, bound}) {
        dnn_options o = Options();
        o.num_threads = threads;
        DnnEngine* engine = dnn_create_engine(&o, model.c_str());
        EXPECT_NE(engine, nullptr) << threads;
        dnn_destory_engine(engine);
    }
    // The session's own option, through the SDK, keeps the same bound.
    kovaapi::dnn::Options options;
    options.numThreads = bound + 1;
    kovaapi::dnn::Model sdkModel;
    EXPECT_FALSE(sdkModel.Create(model.c_str(), options));
    options.numThreads = bound;
    EXPECT_TRUE(sdkModel.Create(model.c_str(), options));
}

TEST_F(SdkCApi, ProcessRefusals) {
    dnn_options o = Options();
    DnnEngine* engine = dnn_create_engine(&o, model.c_str());
    ASSERT_NE(engine, nullptr);
    Pixels pixels{};
    int marker = 0;
    struct Case {
        const char* what;
        dnn_engine_io in;
        bool nullIn;
        std::vector<std::string> errors;
    };
    const auto failed = [](const std::string& cause) { return "DnnEngine failed.\n" + cause; };
    // The address appears in the message as a decimal integer.
    const std::string unaligned = std::to_string(reinterpret_cast<uintptr_t>(pixels.v + 1));
    const Case cases[] = {
        {"unaligned pixels",
         {nullptr, pixels.v + 1, 6, 4},
         false,
         {failed("the input pixels at " + unaligned + " are not 64-byte aligned (dnn_mem_alignment_size)")}},
        {"texture to texture",
         {&marker, pixels.v, 6, 4},
         false,
         {failed("EGL textures are not available on this platform")}},
        {"no pixels", {nullptr, nullptr, 6, 4}, false, {failed("the input pixels are null")}},
        {"null record", {}, true, {failed("in or out is nullptr.")}},
        {"width 0", {nullptr, pixels.v, 0, 4}, false, {failed("Input width and height must be at least 1, not 0 x 4")}},
        {"height -3",
         {nullptr, pixels.v, 6, -3},
         false,
         {failed("Input width and height must be at least 1, not 6 x -3")}},
    };
    for (const Case& c : cases) {
        dnn_engine_io in = c.in;
        dnn_engine_io out = {};
        // This case sets a texture on both the input and the output.
        if (std::string(c.what) == "texture to texture") out.egl_tex = &marker;
        LogLines log;
        EXPECT_EQ(dnn_process(engine, c.nullIn ? nullptr : &in, &out), 0) << c.what;
        std::vector<std::string> errors;
        for (const auto& line : log.Lines())
            if (line.first == 'E') errors.push_back(line.second);
        EXPECT_EQ(errors, c.errors) << c.what;
        // On every refusal the output pointer stays null.
        EXPECT_EQ(out.data, nullptr) << c.what;
    }
    LogLines log;
    dnn_engine_io in = {nullptr, pixels.v, 6, 4}, out = {};
    // A null engine returns 0 without logging anything.
    EXPECT_EQ(dnn_process(nullptr, &in, &out), 0);
    EXPECT_TRUE(log.Lines().empty());
    dnn_destory_engine(engine);
}

// A run the session refuses: "DnnEngine failed." is followed by the cause.
TEST_F(SdkCApi, ProcessRefusalGivesTheSessionsCause) {
    const std::string floatModel = scratch.Path("d2s.kova");
    ASSERT_TRUE(kova::sdktest::WriteDepthToSpace(floatModel, 1, 4, 6));
    dnn_options o = Options();
    DnnEngine* engine = dnn_create_engine(&o, floatModel.c_str());
    ASSERT_NE(engine, nullptr);
    Pixels pixels{};
    dnn_engine_io in = {nullptr, pixels.v, 6, 4}, out = {};
    LogLines log;
    EXPECT_EQ(dnn_process(engine, &in, &out), 0);
    const std::string cause = "failed to set input 'x': data kind = u8, the model takes fp32";
    std::vector<std::string> errors;
    for (const auto& line : log.Lines())
        if (line.first == 'E') errors.push_back(line.second);
    // The session logs the cause itself, then the engine logs it again after its prefix, so there
    // are two error lines.
    EXPECT_EQ(errors, (std::vector<std::string>{cause, "DnnEngine failed.\n" + cause}));
    dnn_destory_engine(engine);
}

TEST(SdkCApiFixed, GpuAndEglAnswers) {
    EXPECT_EQ(dnn_mem_alignment_size(), 64);
    // No GPU and no shared memory on this platform, so the GPU and EGL functions give fixed
    // answers.
    EXPECT_EQ(dnn_is_gpu_supported(), 0);
    EXPECT_EQ(dnn_is_shared_mem_supported(), 0);
    EXPECT_EQ(dnn_get_egl_ptr(), nullptr);
    EXPECT_EQ(dnn_create_egl(), nullptr);
    EXPECT_STREQ(dnn_get_runtime_version(), "");
    // Memory the library did not allocate is never freed (a stack address
    // would abort under the sanitizers).
    int local = 0;
    dnn_destory_egl(&local);
    dnn_destory_egl(nullptr);
    EXPECT_EQ(local, 0);
    // Unmapping with nulls returns 0.
    EXPECT_EQ(dnn_unmap_output(nullptr, nullptr), 0);
}

} // namespace sdk_capi_test
