// Models and sessions of the public interface: description order, loading
// refusals with their log lines, inputs bound without copies, outputs that
// are views of the session's memory, sessions outliving their model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SdkTestModels.h"
#include "kovaapi/KvApiDnn.h"
#if KOVA_SDK_TEST_ONNX
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/OnnxToKova.h"
#endif

namespace sdk_model_session_test {

using kova::sdktest::LogLines;
using kova::sdktest::Scratch;
using namespace kovaapi;

// The rank is the count of dims given, copied in order: Shape({1, 1, 2, 3}) has rank 4 and dims 1,
// 1, 2, 3.
TensorShape Shape(std::vector<int> dims) {
    TensorShape s;
    s.rank = static_cast<int32_t>(dims.size());
    for (size_t d = 0; d < dims.size(); ++d) s.dims[d] = dims[d];
    return s;
}

// Over 64-byte aligned caller memory.
struct alignas(64) Pixels {
    // The tests use the first 6 bytes as a 1 x 1 x 2 x 3 u8 tensor over this memory. Writing into
    // v changes what the next Run reads.
    uint8_t v[64];
};

// Softmax of each row of w values, in double precision.
std::vector<float> RowSoftmax(const uint8_t* x, int rows, int w) {
    std::vector<float> out(static_cast<size_t>(rows) * w);
    for (int r = 0; r < rows; ++r) {
        // Starting the maximum at 0 is enough because the inputs are unsigned. Subtracting the row
        // maximum keeps exp small without changing the ratios. For row (0, 1, 2), m = 2, the sum
        // of exps is about 1.503 and the result is about 0.090, 0.245, 0.665.
        double m = 0, sum = 0;
        for (int j = 0; j < w; ++j) m = std::max<double>(m, x[r * w + j]);
        for (int j = 0; j < w; ++j) sum += std::exp(x[r * w + j] - m);
        for (int j = 0; j < w; ++j) out[r * w + j] = static_cast<float>(std::exp(x[r * w + j] - m) / sum);
    }
    return out;
}

// The absolute tolerance is 1e-6; the ASSERT stops at the first mismatching element and returns
// only from this helper.
void ExpectNear(const float* got, const std::vector<float>& want) {
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6f) << "element " << i;
}

// Each test writes a fresh cast_softmax model into its own scratch directory. scratch is declared
// before castSoftmax, so it is constructed before Path is called on it.
class SdkModel : public ::testing::Test {
protected:
    Scratch scratch;
    std::string castSoftmax = scratch.Path("cast_softmax.kova");
    // The inputs are passed as zeta then alpha, each 2 x 3. The description test finding alpha at
    // index 0 shows names are sorted rather than kept in the given order.
    void SetUp() override { ASSERT_TRUE(kova::sdktest::WriteCastSoftmax(castSoftmax, {"zeta", "alpha"}, 2, 3)); }
};

// An empty model has zero counts and no names. After loading, the names come out byte-sorted
// ("alpha" before "zeta"), each output being its input's name plus "_prob".
TEST_F(SdkModel, DescriptionListsNamesInByteOrder) {
    dnn::Model model;
    EXPECT_EQ(model.Desc().NumInputs(), 0);
    EXPECT_EQ(model.Desc().NumOutputs(), 0);
    EXPECT_EQ(model.Desc().GetInputName(0), nullptr);

    ASSERT_TRUE(model.Create(castSoftmax.c_str(), dnn::Options()));
    const dnn::ModelDesc& desc = model.Desc();
    ASSERT_EQ(desc.NumInputs(), 2);
    ASSERT_EQ(desc.NumOutputs(), 2);
    EXPECT_STREQ(desc.GetInputName(0), "alpha");
    EXPECT_STREQ(desc.GetInputName(1), "zeta");
    EXPECT_STREQ(desc.GetOutputName(0), "alpha_prob");
    EXPECT_STREQ(desc.GetOutputName(1), "zeta_prob");
    // -1 and 2 lie on either side of the valid indices 0 and 1.
    for (int bad : {-1, 2}) {
        EXPECT_EQ(desc.GetInputName(bad), nullptr) << bad;
        EXPECT_EQ(desc.GetOutputName(bad), nullptr) << bad;
    }
    // The last two dims are the 2 and 3 passed to WriteCastSoftmax.
    const dnn::ModelDesc::TensorDesc* in = desc.GetInputDesc("zeta");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->dataKind, StorageDataKindUInt8);
    ASSERT_EQ(in->shape.rank, 4);
    EXPECT_EQ(in->shape.dims[2], 2);
    EXPECT_EQ(in->shape.dims[3], 3);
    const dnn::ModelDesc::TensorDesc* out = desc.GetOutputDesc("alpha_prob");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->dataKind, StorageDataKindFloat32);
    // Lookups are kept per kind, so an output name is not found among inputs; unknown names and
    // null both give nullptr.
    EXPECT_EQ(desc.GetInputDesc("alpha_prob"), nullptr);
    EXPECT_EQ(desc.GetOutputDesc("nope"), nullptr);
    EXPECT_EQ(desc.GetInputDesc(nullptr), nullptr);
}

// A second load replaces the description: names and counts agree.
TEST_F(SdkModel, SecondCreateReplacesTheDescription) {
    // Loading a one-input model into the same object replaces the whole description, so the stale
    // input zeta is no longer found.
    const std::string other = scratch.Path("other.kova");
    ASSERT_TRUE(kova::sdktest::WriteCastSoftmax(other, {"only"}, 1, 4));
    dnn::Model model;
    ASSERT_TRUE(model.Create(castSoftmax.c_str(), dnn::Options()));
    ASSERT_TRUE(model.Create(other.c_str(), dnn::Options()));
    EXPECT_EQ(model.Desc().NumInputs(), 1);
    EXPECT_STREQ(model.Desc().GetInputName(0), "only");
    EXPECT_EQ(model.Desc().GetInputName(1), nullptr);
    EXPECT_EQ(model.Desc().GetInputDesc("zeta"), nullptr);
    EXPECT_STREQ(model.Desc().GetOutputName(0), "only_prob");

    // A failed load leaves it as it was.
    EXPECT_FALSE(model.Create(scratch.Path("missing.kova").c_str(), dnn::Options()));
    EXPECT_STREQ(model.Desc().GetInputName(0), "only");
}

// Each case records the log lines of a refused Create in order, with their level letter. LastError
// must equal the last E line, and the description must stay empty.
TEST_F(SdkModel, RefusedLoadsAndTheirLogLines) {
    struct Case {
        const char* what;
        bool nullPath;
        bool nullPrefix;
        bool sharedMem;
        std::vector<std::pair<char, std::string>> lines;
    };
    const std::string noGpu = "enableGpuSharedMem is set, but this platform has no GPU to share memory with";
    const Case cases[] = {
        {"shared GPU memory",
         false,
         false,
         true,
         {{'I', "enableGpuSharedMem: 1 enableGpu: 0"}, {'E', "Kova Dnn not include OpenCL or OclPP."}, {'E', noGpu}}},
        {"null path", true, false, false, {{'E', "Model path is null"}}},
        {"null cache prefix", false, true, false, {{'E', "Cache path prefix is null"}}},
    };
    for (const Case& c : cases) {
        dnn::Model model;
        dnn::Options options;
        options.enableGpuSharedMem = c.sharedMem;
        // The default prefix is the empty string; only an explicit null prefix is refused.
        if (c.nullPrefix) options.cachePathPrefix = nullptr;
        LogLines log;
        EXPECT_FALSE(model.Create(c.nullPath ? nullptr : castSoftmax.c_str(), options)) << c.what;
        EXPECT_EQ(log.Lines(), c.lines) << c.what;
        // The cause is the last ERROR line.
        EXPECT_EQ(model.LastError(), c.lines.back().second) << c.what;
        EXPECT_EQ(model.Desc().NumInputs(), 0) << c.what;
    }
}

// Every refusal of a session answers false with LastError naming the
// argument or the cause, logged at ERROR; a success clears it.
TEST_F(SdkModel, SessionRefusalsNameTheirCause) {
    // failed had its Create refused on a missing file and never had Create never called; a session
    // refuses both with the same cause.
    dnn::Model loaded, failed, never;
    ASSERT_TRUE(loaded.Create(castSoftmax.c_str(), dnn::Options()));
    {
        // The failed load's log lines are captured only within this block.
        LogLines log;
        ASSERT_FALSE(failed.Create(scratch.Path("missing.kova").c_str(), dnn::Options()));
    }
    Pixels pixels{};
    TensorCpu in, out;
    ASSERT_TRUE(in.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, pixels.v));
    const std::string notLoaded = "SessionCpu::Create: the model is not loaded (its Create failed or was never called)";

    // fresh is never created successfully, so each of its calls is a refusal before creation;
    // session is created separately on loaded.
    dnn::SessionCpu fresh;
    struct Case {
        const char* what;
        std::function<bool()> call;
        std::string cause;
    };
    dnn::SessionCpu session;
    const Case beforeCreate[] = {
        {"SetInput before Create", [&] { return fresh.SetInput("alpha", in); },
         "SessionCpu::SetInput: input 'alpha' cannot be set before the session is created"},
        {"Create on a model whose Create failed", [&] { return fresh.Create(failed); }, notLoaded},
        {"Create on a model never loaded", [&] { return fresh.Create(never); }, notLoaded},
    };
    // Each refused call answers false, leaves its cause in LastError and logs the same text at
    // level E.
    for (const Case& c : beforeCreate) {
        LogLines log;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(fresh.LastError(), c.cause) << c.what;
        EXPECT_TRUE(log.Has('E', c.cause)) << c.what;
    }

    ASSERT_TRUE(session.Create(loaded));
    const Case cases[] = {
        {"unknown input", [&] { return session.SetInput("gamma", in); },
         "SessionCpu::SetInput: 'gamma' is not an input of the model (its inputs: 'alpha', 'zeta')"},
        {"null input name", [&] { return session.SetInput(nullptr, in); },
         "SessionCpu::SetInput: the input name is null"},
        {"output before the first run", [&] { return session.GetOutput("alpha_prob", out); },
         "SessionCpu::GetOutput: 'alpha_prob' is not available before the first Run"},
        {"null output name", [&] { return session.GetOutput(nullptr, out); },
         "SessionCpu::GetOutput: the output name is null"},
    };
    for (const Case& c : cases) {
        LogLines log;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(session.LastError(), c.cause) << c.what;
        EXPECT_TRUE(log.Has('E', c.cause)) << c.what;
    }
    // A successful call clears LastError to the empty string.
    ASSERT_TRUE(session.SetInput("alpha", in));
    EXPECT_STREQ(session.LastError(), "");
    ASSERT_TRUE(session.SetInput("zeta", in));
    ASSERT_TRUE(session.Run());
    {
        LogLines log;
        // After a Run, asking for an input by the output call is still refused by name.
        EXPECT_FALSE(session.GetOutput("alpha", out)); // an input, not an output
        EXPECT_STREQ(session.LastError(), "SessionCpu::GetOutput: 'alpha' is not an output of the model");
    }
    EXPECT_TRUE(session.GetOutput("alpha_prob", out));
    EXPECT_STREQ(session.LastError(), "");

    // A GPU session refuses Run with a fixed message, without any Create.
    dnn::SessionGpu gpu;
    EXPECT_FALSE(gpu.Run());
    EXPECT_STREQ(gpu.LastError(), "GPU sessions are not available on this platform");
}

// A refusal reaches the caller with its cause: logged at ERROR by the
// engine, and the same lines from LastError.
TEST_F(SdkModel, RefusalsGiveTheirCause) {
    const std::string missing = scratch.Path("missing.kova");
    dnn::Model model;
    {
        LogLines log;
        EXPECT_FALSE(model.Create(missing.c_str(), dnn::Options()));
        // The cause spans two lines, the quoted path followed by the system's reason. The same
        // text appears in LastError and in the E log.
        const std::string want = "Failed to open DNN model file\n'" + missing + "': No such file or directory";
        EXPECT_EQ(model.LastError(), want);
        EXPECT_TRUE(log.Has('E', want));
    }
    ASSERT_TRUE(model.Create(castSoftmax.c_str(), dnn::Options()));
    EXPECT_STREQ(model.LastError(), "");

    dnn::SessionCpu session;
    ASSERT_TRUE(session.Create(model));
    TensorCpu good, wrongKind, wrongRank, zeta;
    // These tensors are created with a null pointer, so each gets its own memory.
    ASSERT_TRUE(good.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, nullptr));
    ASSERT_TRUE(zeta.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, nullptr));
    ASSERT_TRUE(wrongKind.Create(Shape({1, 1, 2, 3}), StorageDataKindFloat32, nullptr));
    ASSERT_TRUE(wrongRank.Create(Shape({1, 2, 3}), StorageDataKindUInt8, nullptr));
    // zeta is bound correctly, so only the tensor bound as alpha can cause each refusal.
    ASSERT_TRUE(session.SetInput("zeta", zeta));
    const struct {
        const TensorCpu* tensor;
        std::string cause;
    } rows[] = {
        {&wrongKind, "failed to set input 'alpha': data kind = fp32, the model takes u8"},
        {&wrongRank, "failed to set input 'alpha': shape = [1, 2, 3], the model takes rank 4 ([1, 1, 2, 3])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cause);
        // SetInput accepts a wrong kind or rank. The mismatch is found only when Run checks the
        // inputs, and its cause is the only E line logged.
        ASSERT_TRUE(session.SetInput("alpha", *row.tensor));
        LogLines log;
        EXPECT_FALSE(session.Run());
        EXPECT_EQ(session.LastError(), row.cause);
        std::vector<std::pair<char, std::string>> errors;
        for (const auto& line : log.Lines())
            if (line.first == 'E') errors.push_back(line);
        EXPECT_EQ(errors, (std::vector<std::pair<char, std::string>>{{'E', row.cause}}));
    }
    // Rebinding alpha with the matching tensor lets Run succeed and clears LastError.
    ASSERT_TRUE(session.SetInput("alpha", good));
    EXPECT_TRUE(session.Run());
    EXPECT_STREQ(session.LastError(), "");
}

// Enabling the GPU still loads the model, and the flags are logged at level I.
TEST_F(SdkModel, LoadLogsTheGpuFlags) {
    dnn::Model model;
    dnn::Options options;
    options.enableGpu = true;
    LogLines log;
    ASSERT_TRUE(model.Create(castSoftmax.c_str(), options));
    EXPECT_TRUE(log.Has('I', "enableGpuSharedMem: 0 enableGpu: 1"));
}

TEST_F(SdkModel, OperatorsOutsideTheSelectionDoNotCompile) {
    const std::string path = scratch.Path("relu.kova");
    // The model holds an operator outside the kernel selection, so compilation must fail.
    ASSERT_TRUE(kova::sdktest::WriteUnsupported(path));
    dnn::Model model;
    LogLines log;
    EXPECT_FALSE(model.Create(path.c_str(), dnn::Options()));
    bool found = false;
    for (const auto& line : log.Lines())
        found = found || line.second.rfind("Failed to create kernel for operator ", 0) == 0;
    EXPECT_TRUE(found);
}

TEST(SdkOptions, DeclaredDefaults) {
    const dnn::Options o;
    EXPECT_EQ(o.numThreads, 1);
    // The default precision level is above 2.
    EXPECT_GT(o.precisionLevel, 2u); // fp32
    EXPECT_EQ(o.runMode, 0u);
    EXPECT_FALSE(o.enableGpu || o.enableCoreml || o.verbose || o.enableGpuSharedMem);
    EXPECT_STREQ(o.cachePathPrefix, "");
    // Model and SessionCpu can be neither copied nor copy-assigned.
    static_assert(!std::is_copy_constructible<dnn::Model>::value && !std::is_copy_assignable<dnn::Model>::value,
                  "a model owns its implementation");
    static_assert(!std::is_copy_constructible<dnn::SessionCpu>::value &&
                      !std::is_copy_assignable<dnn::SessionCpu>::value,
                  "a session owns its implementation");
}

// Cast -> Conv2D 3x3 pad 1 + ReLU -> Conv2DTranspose 2x2 stride 2 on one
// channel image, in double precision.
std::vector<float> ConvNet(const uint8_t* x, int h, int w, const kova::sdktest::ConvNetWeights& wt) {
    // Two feature channels of h x w after ReLU, stored channel by channel.
    std::vector<double> features(static_cast<size_t>(2 * h * w));
    for (int o = 0; o < 2; ++o) {
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                double sum = wt.convBias[o];
                for (int a = 0; a < 3; ++a) {
                    for (int c = 0; c < 3; ++c) {
                        // With pad 1, taps falling outside the image add nothing.
                        const int y = i + a - 1, xx = j + c - 1;
                        if (y >= 0 && y < h && xx >= 0 && xx < w) sum += wt.conv[o * 9 + a * 3 + c] * x[y * w + xx];
                    }
                }
                features[static_cast<size_t>((o * h + i) * w + j)] = std::max(sum, 0.0);
            }
        }
    }
    // In the 2 x 2 stride 2 transposed convolution each output pixel (i, j) reads one input pixel
    // (i / 2, j / 2) and tap (i % 2, j % 2) in each of the 2 channels. For example, output (3, 4)
    // reads features (1, 2) with weight index c x 4 + 2.
    std::vector<float> out(static_cast<size_t>(4 * h * w));
    for (int i = 0; i < 2 * h; ++i) {
        for (int j = 0; j < 2 * w; ++j) {
            double sum = wt.upBias[0];
            for (int c = 0; c < 2; ++c) {
                sum += features[static_cast<size_t>((c * h + i / 2) * w + j / 2)] * wt.up[c * 4 + (i % 2) * 2 + j % 2];
            }
            out[static_cast<size_t>(i * 2 * w + j)] = static_cast<float>(sum);
        }
    }
    return out;
}

// The interface's kernel selection names the channel-blocked ARM
// convolutions and the channel-last transposed one (for this model's
// one-channel output): a Conv2D / Conv2DTranspose model compiles and computes
// the network.
TEST_F(SdkModel, ConvolutionsRunOnTheChannelBlockedArmKernels) {
    const int h = 5, w = 7;
    // There are 18 convolution weights (2 outputs x 3 x 3), 2 convolution biases, 8 transposed
    // weights (2 channels x 2 x 2) and 1 transposed bias, laid out as ConvNet indexes them.
    const kova::sdktest::ConvNetWeights weights = {{0.01f, -0.02f, 0.03f, 0.015f, 0.04f, -0.01f, 0.02f, 0.0f, -0.03f,
                                                    -0.01f, 0.02f, 0.01f, 0.03f, -0.04f, 0.02f, 0.01f, 0.02f, 0.005f},
                                                   {0.1f, -0.2f},
                                                   {0.5f, -0.25f, 0.75f, 1.0f, -0.5f, 0.25f, 0.125f, -1.0f},
                                                   {0.05f}};
    const std::string path = scratch.Path("conv.kova");
    ASSERT_TRUE(kova::sdktest::WriteCastConv(path, h, w, weights));
    dnn::Model model;
    ASSERT_TRUE(model.Create(path.c_str(), dnn::Options()));
    dnn::SessionCpu session;
    ASSERT_TRUE(session.Create(model));
    std::vector<uint8_t> pixels(static_cast<size_t>(h * w));
    // Index times 53 modulo 251 gives values from 0 to 250, which fit in uint8.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 53) % 251);
    TensorCpu in, out;
    ASSERT_TRUE(in.Create(Shape({1, 1, h, w}), StorageDataKindUInt8, nullptr));
    // The tensor owns its memory here, so the pixels are copied in after Create.
    std::memcpy(in.Ptr(), pixels.data(), pixels.size());
    ASSERT_TRUE(session.SetInput("x", in));
    ASSERT_TRUE(session.Run());
    ASSERT_TRUE(session.GetOutput("y", out));
    ASSERT_EQ(out.Shape().rank, 4);
    ASSERT_EQ(out.Shape().dims[2], 2 * h);
    ASSERT_EQ(out.Shape().dims[3], 2 * w);
    const std::vector<float> want = ConvNet(pixels.data(), h, w, weights);
    const float* got = static_cast<const float*>(out.Ptr());
    for (size_t i = 0; i < want.size(); ++i) {
        // The tolerance grows with the magnitude: 1e-5 x (1 + |want|).
        ASSERT_NEAR(got[i], want[i], 1e-5f * (1.0f + std::abs(want[i]))) << "element " << i;
    }
}

TEST_F(SdkModel, SessionRunsWithoutCopies) {
    dnn::SessionCpu session;
    Pixels alpha{}, zeta{};
    const uint8_t alphaValues[6] = {0, 1, 2, 5, 5, 5};
    const uint8_t zetaValues[6] = {3, 1, 4, 1, 5, 9};
    std::memcpy(alpha.v, alphaValues, 6);
    std::memcpy(zeta.v, zetaValues, 6);
    TensorCpu alphaIn, zetaIn;
    ASSERT_TRUE(alphaIn.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, alpha.v));
    ASSERT_TRUE(zetaIn.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, zeta.v));
    // Created over caller memory, the tensor wraps it instead of copying: Ptr is alpha.v itself.
    EXPECT_EQ(alphaIn.Ptr(), alpha.v);
    {
        dnn::Model model;
        // A session refuses a model that was never loaded, and the same session then succeeds once
        // the model is loaded.
        ASSERT_FALSE(session.Create(model)); // never loaded
        ASSERT_TRUE(model.Create(castSoftmax.c_str(), dnn::Options()));
        ASSERT_TRUE(session.Create(model));
    } // the session holds the compiled model

    TensorCpu out;
    EXPECT_FALSE(session.GetOutput("alpha_prob", out)); // before the first run
    ASSERT_TRUE(session.SetInput("alpha", alphaIn));
    ASSERT_TRUE(session.SetInput("zeta", zetaIn));
    ASSERT_TRUE(session.Run());
    ASSERT_TRUE(session.GetOutput("alpha_prob", out));
    EXPECT_EQ(out.DataKind(), StorageDataKindFloat32);
    ASSERT_EQ(out.Shape().rank, 4);
    EXPECT_EQ(out.Shape().dims[2], 2);
    EXPECT_EQ(out.Shape().dims[3], 3);
    const float* view = static_cast<const float*>(out.Ptr());
    ASSERT_NE(view, nullptr);
    // alpha's rows are (0, 1, 2) and (5, 5, 5); the second row gives 1/3 in each place.
    ExpectNear(view, RowSoftmax(alpha.v, 2, 3));
    TensorCpu zetaOut;
    ASSERT_TRUE(session.GetOutput("zeta_prob", zetaOut));
    ExpectNear(static_cast<const float*>(zetaOut.Ptr()), RowSoftmax(zeta.v, 2, 3));

    // New pixels in the bound memory: the next run reads them without
    // another SetInput, and the old output view shows the new values.
    const uint8_t next[6] = {9, 0, 0, 0, 0, 9};
    std::memcpy(alpha.v, next, 6);
    ASSERT_TRUE(session.Run());
    // The output pointer is unchanged by the second Run, so out is a view into the session's
    // memory rather than a copy.
    EXPECT_EQ(out.Ptr(), view);
    ExpectNear(view, RowSoftmax(alpha.v, 2, 3));

    EXPECT_FALSE(session.GetOutput("alpha", out)); // an input, not an output
    EXPECT_FALSE(session.GetOutput(nullptr, out));
    EXPECT_FALSE(session.SetInput(nullptr, alphaIn));
}

// out is read after the session and the model have both been destroyed at the end of the block.
TEST_F(SdkModel, OutputViewOutlivesTheSession) {
    Pixels pixels{};
    for (int i = 0; i < 6; ++i) pixels.v[i] = static_cast<uint8_t>(i);
    TensorCpu in, out;
    ASSERT_TRUE(in.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, pixels.v));
    {
        dnn::Model model;
        ASSERT_TRUE(model.Create(castSoftmax.c_str(), dnn::Options()));
        dnn::SessionCpu session;
        ASSERT_TRUE(session.Create(model));
        ASSERT_TRUE(session.SetInput("alpha", in));
        ASSERT_TRUE(session.SetInput("zeta", in));
        ASSERT_TRUE(session.Run());
        ASSERT_TRUE(session.GetOutput("zeta_prob", out));
    }
    ExpectNear(static_cast<const float*>(out.Ptr()), RowSoftmax(pixels.v, 2, 3));
}

#if KOVA_SDK_TEST_ONNX
// Linking the importer installs it: no call is needed before the first load.
TEST_F(SdkModel, LinkingTheImporterIsEnoughForOnnxFiles) {
    // The importer is found without InstallOnnxImporter having been called in this test.
    EXPECT_NE(kova::dnn::GetOnnxImporter(), nullptr);
    const std::string onnx = kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "cast_softmax.onnx");
    dnn::Model model;
    ASSERT_TRUE(model.Create(onnx.c_str(), dnn::Options())) << model.LastError();
    EXPECT_STREQ(model.Desc().GetInputName(0), "image");
}

// An ONNX file converts (and, with a prefix, is cached) through the same Create.
TEST_F(SdkModel, OnnxFilesLoadThroughCreate) {
    kova::onnxtokova::InstallOnnxImporter();
    const std::string onnx = kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "cast_softmax.onnx");
    const std::string prefix = scratch.Path("cache_");
    // Both passes use the same cache prefix and must give the same names and outputs, so a load
    // with the prefix already used behaves like the first load.
    for (int pass = 0; pass < 2; ++pass) {
        dnn::Model model;
        dnn::Options options;
        options.cachePathPrefix = prefix.c_str();
        ASSERT_TRUE(model.Create(onnx.c_str(), options)) << "pass " << pass;
        ASSERT_STREQ(model.Desc().GetInputName(0), "image");
        ASSERT_STREQ(model.Desc().GetOutputName(0), "prob");
        dnn::SessionCpu session;
        ASSERT_TRUE(session.Create(model));
        Pixels pixels{};
        const uint8_t values[6] = {1, 2, 3, 7, 7, 0};
        std::memcpy(pixels.v, values, 6);
        TensorCpu in, out;
        ASSERT_TRUE(in.Create(Shape({1, 1, 2, 3}), StorageDataKindUInt8, pixels.v));
        ASSERT_TRUE(session.SetInput("image", in));
        ASSERT_TRUE(session.Run());
        ASSERT_TRUE(session.GetOutput("prob", out));
        ExpectNear(static_cast<const float*>(out.Ptr()), RowSoftmax(pixels.v, 2, 3));
    }
}
#endif

// Every SessionGpu call is refused, the platform reports no GPU support, and the log holds exactly
// these three E lines in this order.
TEST(SdkGpu, EveryMemberFails) {
    dnn::SessionGpu gpu;
    dnn::Model model;
    LogLines log;
    EXPECT_FALSE(gpu.Create(model));
    EXPECT_FALSE(gpu.Run());
    EXPECT_FALSE(gpu.SetInput("x", nullptr, 1, 1));
    EXPECT_FALSE(gpu.GetOutput("x", nullptr, 1, 1));
    // data, w and h start at known values, so a refused map call that wrote to them would show.
    void* data = &log;
    int w = 7, h = 8;
    EXPECT_FALSE(gpu.GetOclMapOutput("x", &data, w, h));
    EXPECT_EQ(data, &log);
    EXPECT_EQ(w, 7);
    EXPECT_FALSE(gpu.UnmapOutput("x", nullptr));
    EXPECT_FALSE(dnn::GpuIsSupported());
    const std::vector<std::pair<char, std::string>> want = {{'E', "Kova Dnn not inlcude OpenCL or OclPP."},
                                                            {'E', "Kova Dnn not include OpenCL or OclPP."},
                                                            {'E', "Kova Dnn not include OpenCL or OclPP."}};
    EXPECT_EQ(log.Lines(), want);
    EXPECT_STREQ(GetRuntimeVersion(), "");
}

} // namespace sdk_model_session_test
