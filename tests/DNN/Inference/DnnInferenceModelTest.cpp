// Loading a model: .kova files (intact, truncated, hostile), streams, ONNX
// files through a stand-in importer with the converted-model cache (name,
// reuse, corrupt cache, GPU flag, prefix without "/", empty file), the
// inference options turned into compilation and execution options, the
// registration callbacks, and the model description.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvStream.h"
#include "InferenceTestModels.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_inference_model_test {

constexpr uint32_t kNotInitialized = 0x80020001;
constexpr uint32_t kModelIO = 0x80020003;
constexpr uint32_t kKernelRegistration = 0x8002000F;

// Bytes that are no .kova file; their SHA-1, computed with Python's hashlib:
// hashlib.sha1(b'\x08\x07\x12\x04kova-test onnx bytes').hexdigest()
const std::vector<uint8_t> kOnnxBytes = [] {
    const char text[] = "\x08\x07\x12\x04kova-test onnx bytes";
    return std::vector<uint8_t>(text, text + sizeof text - 1);
}();
const char kOnnxSha1[] = "df1b33098ef01aca85b3792ab95a6904902f5bbc";

// A stand-in for the ONNX importer: counts its calls, records what it was
// given and answers with a small chain model.
struct FakeImporter {
    static int calls;
    static std::string lastPath;
    static OnnxToKovaOptions lastOptions;
    static size_t lastInputCount;
    static bool fail;
    static OnnxDataFiles dataFiles; // reported as read

    static Status Convert(const std::string& path, DnnModel& model, const OnnxInputTensors& inputs,
                          const OnnxEnumeratedInputTensors& enumerated, const OnnxToKovaOptions& options,
                          OnnxDataFiles* read) {
        ++calls;
        if (read) *read = dataFiles;
        lastPath = path;
        lastOptions = options;
        lastInputCount = inputs.size() + enumerated.size();
        if (fail) return KV_STATUS(StatusCodeDnnModelIO, "stand-in conversion failed");
        model = AffineChain(2);
        return Status();
    }
};
int FakeImporter::calls = 0;
std::string FakeImporter::lastPath;
OnnxToKovaOptions FakeImporter::lastOptions;
size_t FakeImporter::lastInputCount = 0;
bool FakeImporter::fail = false;
OnnxDataFiles FakeImporter::dataFiles;

// A cache entry starts with the converted graph exactly as SaveBin writes it.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

class DnnInferenceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeImporter::calls = 0;
        FakeImporter::fail = false;
        FakeImporter::dataFiles.clear();
        SetOnnxImporter(&FakeImporter::Convert);
        ASSERT_FALSE(scratch.Folder().empty());
    }
    void TearDown() override { SetOnnxImporter(nullptr); }

    Status Load(const std::string& path, const DnnInferenceOptions& opts) {
        return model.CreateFromFile(path, opts, {}, nullptr, RegisterTestKernels, nullptr, nullptr);
    }

    ScratchFolder scratch;
    DnnInferenceModel model;
    DnnInferenceOptions options;
};

TEST_F(DnnInferenceModelTest, LoadsAKovaFileAndDescribesIt) {
    const std::string path = scratch.Path("chain.kova");
    ASSERT_TRUE(WriteFile(path, ModelBytes(AffineChain(3))));
    ASSERT_TRUE(Load(path, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, 0);
    ASSERT_TRUE(model.GetImpl());
    EXPECT_TRUE(model.GetImpl()->mCompilation.IsCreatedFromModel());
    EXPECT_EQ(model.GetImpl()->mDevice.GetCpuImpl()->GetDnnImplKind(), DnnImplKindArm);

    DnnInferenceModelBase::ModelDesc desc;
    ASSERT_TRUE(model.GetModelDesc(desc).IsOk());
    ASSERT_EQ(desc.inputs.size(), 1u);
    ASSERT_EQ(desc.outputs.size(), 1u);
    const auto& in = desc.inputs.at("in");
    EXPECT_EQ(in.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(std::vector<int>(in.shape.begin(), in.shape.end()), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(desc.outputs.count("out"), 1u);
}

TEST_F(DnnInferenceModelTest, DamagedFilesFailWithTheirMessage) {
    const std::vector<uint8_t> good = ModelBytes(AffineChain(2));
    ASSERT_GT(good.size(), 64u);
    std::vector<uint8_t> hostileCount = good;
    // Every byte after the header set to 0xFF: counts far beyond the file.
    std::memset(hostileCount.data() + 8, 0xFF, hostileCount.size() - 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut after the header", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"hostile counts", hostileCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch.Path("damaged.kova");
        ASSERT_TRUE(WriteFile(path, c.bytes));
        LogCapture log;
        const Status status = Load(path, options);
        EXPECT_EQ(status.LastCode().Value(), kModelIO);
        EXPECT_EQ(status.LastDesc(), "Failed to load Kova model file");
        EXPECT_EQ(FakeImporter::calls, 0) << "a .kova header is never taken for ONNX";
    }
}

// The first four bytes pick the reader, and only the reader that takes the
// file speaks: ONNX bytes convert without an ERROR line; a file with the
// .kova magic stays with the .kova reader, which names its fault (a version
// it does not read is no ONNX file); bytes that are neither get the
// importer's refusal. A refused load then logs its status once, the
// loader's text before its cause.
TEST_F(DnnInferenceModelTest, TheMagicPicksTheReaderAndOnlyThatReaderLogs) {
    const std::string path = scratch.Path("model.bin");
    std::vector<uint8_t> otherVersion = ModelBytes(AffineChain(2));
    ASSERT_GT(otherVersion.size(), 8u);
    otherVersion[4] ^= 0x40; // the version field follows the magic
    const std::vector<uint8_t> threeMagicBytes = {'K', 'O', 'V'};
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool importerFails;
        int importerCalls;
        const char* status; // nullptr: loads
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"ONNX bytes", kOnnxBytes, false, 1, nullptr, {}},
        {".kova magic, other version",
         otherVersion,
         false,
         0,
         "Failed to load Kova model file",
         {"Illegal parameter: Incorrect model format version",
          "Failed to load Kova model file\n'" + path + "' (see the model reader's message above)"}},
        {"three bytes of the magic",
         threeMagicBytes,
         true,
         1,
         "stand-in conversion failed",
         {"stand-in conversion failed"}},
        {"neither format", text, true, 1, "stand-in conversion failed", {"stand-in conversion failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(path, c.bytes));
        FakeImporter::calls = 0;
        FakeImporter::fail = c.importerFails;
        LogCapture log;
        const Status status = Load(path, options);
        EXPECT_EQ(FakeImporter::calls, c.importerCalls);
        if (c.status == nullptr) {
            EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        } else {
            EXPECT_EQ(status.LastDesc(), c.status);
        }
        EXPECT_EQ(log.Errors(), c.errors);
    }
}

TEST_F(DnnInferenceModelTest, MissingFileAndStreams) {
    {
        // The fixed text, and the file with the system's reason as its cause.
        LogCapture log;
        Status status = Load(scratch.Path("absent.kova"), options);
        EXPECT_EQ(status.LastCode().Value(), kModelIO);
        EXPECT_EQ(status.LastDesc(), "Failed to open DNN model file");
        const std::string lines =
            "Failed to open DNN model file\n'" + scratch.Path("absent.kova") + "': No such file or directory";
        EXPECT_EQ(status.DescLines(), lines);
        EXPECT_EQ(log.SingleError(), lines);
    }
    Status status;

    const std::vector<uint8_t> good = ModelBytes(AffineChain(2));
    KvStream::SequentialInputMem whole;
    ASSERT_TRUE(whole.Open(good.data(), good.size()));
    EXPECT_TRUE(model.Create(whole, options, nullptr, RegisterTestKernels, nullptr, nullptr).IsOk());

    KvStream::SequentialInputMem cut;
    ASSERT_TRUE(cut.Open(good.data(), good.size() - 3));
    LogCapture log;
    status = model.Create(cut, options, nullptr, RegisterTestKernels, nullptr, nullptr);
    EXPECT_EQ(status.LastCode().Value(), kModelIO);
    EXPECT_EQ(status.LastDesc(), "Failed to load Kova model stream");
}

TEST_F(DnnInferenceModelTest, OnnxFileConvertsOnceThenLoadsTheCache) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Folder() + "/";
    const std::string cache = scratch.Path(std::string(kOnnxSha1) + "_0.kova");

    {
        LogCapture log;
        ASSERT_TRUE(Load(onnx, options).IsOk());
        // A file that is not a .kova file is no error of the .kova reader.
        EXPECT_EQ(log.Errors(), std::vector<std::string>());
    }
    EXPECT_EQ(FakeImporter::calls, 1);
    EXPECT_EQ(FakeImporter::lastPath, onnx);
    EXPECT_TRUE(FakeImporter::lastOptions.quantize);
    EXPECT_TRUE(FakeImporter::lastOptions.keepNames);
    EXPECT_FALSE(FakeImporter::lastOptions.int7Range || FakeImporter::lastOptions.fp16Weights ||
                 FakeImporter::lastOptions.int8Weights || FakeImporter::lastOptions.dumpDot ||
                 FakeImporter::lastOptions.verbose);
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{std::string(kOnnxSha1) + "_0.kova", "net.onnx"}));
    // The cache holds the converted graph as converted, followed by its key.
    EXPECT_TRUE(StartsWith(ReadFile(cache), ModelBytes(AffineChain(2))));

    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, 1) << "the second load must read the cache";

    // The GPU flag names another cache file.
    options.enableGpu = true;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, 2);
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{std::string(kOnnxSha1) + "_0.kova",
                                                         std::string(kOnnxSha1) + "_1.kova", "net.onnx"}));
}

TEST_F(DnnInferenceModelTest, CorruptCacheIsReplacedByAFreshConversion) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Folder() + "/";
    const std::string cache = scratch.Path(std::string(kOnnxSha1) + "_0.kova");
    std::vector<uint8_t> corrupt = ModelBytes(AffineChain(2));
    corrupt.resize(corrupt.size() / 3);
    ASSERT_TRUE(WriteFile(cache, corrupt));

    LogCapture log;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, 1);
    EXPECT_TRUE(StartsWith(ReadFile(cache), ModelBytes(AffineChain(2))));
    EXPECT_EQ(log.Warnings().size(), 1u);
}

// An entry serves only the model that made it: one changed byte anywhere in
// it, a changed external data file, other conversion inputs or an entry cut
// short each make the loader convert again, with a WARNING, and replace it.
TEST_F(DnnInferenceModelTest, ACacheEntryServesOnlyTheModelThatMadeIt) {
    const std::string onnx = scratch.Path("net.onnx");
    const std::string weights = scratch.Path("w.bin");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    ASSERT_TRUE(WriteFile(weights, {1, 2, 3, 4}));
    FakeImporter::dataFiles = {"w.bin"};
    options.cachePath = scratch.Folder() + "/";
    const std::string cache = scratch.Path(std::string(kOnnxSha1) + "_0.kova");
    ASSERT_TRUE(Load(onnx, options).IsOk());
    const std::vector<uint8_t> entry = ReadFile(cache);
    const size_t graphSize = ModelBytes(AffineChain(2)).size();
    ASSERT_GT(entry.size(), graphSize + 60);

    const auto flipped = [&entry](size_t at) {
        std::vector<uint8_t> bytes = entry;
        bytes[at] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> entry;
        std::vector<uint8_t> weights;
        bool withInputShape;
    };
    const std::vector<uint8_t> sameWeights = {1, 2, 3, 4};
    const Case cases[] = {
        {"a byte of the graph", flipped(graphSize / 2), sameWeights, false},
        {"the last byte of the graph", flipped(graphSize - 1), sameWeights, false},
        {"a byte of the data file's name", flipped(graphSize + 8), sameWeights, false},
        {"a byte of the key", flipped(entry.size() - 60), sameWeights, false},
        {"a byte of the checksum", flipped(entry.size() - 40), sameWeights, false},
        {"the trailer size", flipped(entry.size() - 12), sameWeights, false},
        {"the tag", flipped(entry.size() - 1), sameWeights, false},
        {"cut short", std::vector<uint8_t>(entry.begin(), entry.end() - 1), sameWeights, false},
        {"the graph alone", std::vector<uint8_t>(entry.begin(), entry.begin() + graphSize), sameWeights, false},
        {"other external data", entry, {1, 2, 3, 5}, false},
        {"longer external data", entry, {1, 2, 3, 4, 0}, false},
        {"another input shape", entry, sameWeights, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(cache, c.entry));
        ASSERT_TRUE(WriteFile(weights, c.weights));
        const int before = FakeImporter::calls;
        LogCapture log;
        std::map<std::string, CPUTensor> shapes;
        if (c.withInputShape) shapes["in"].SetShape(TensorShape({1, 2, 3, 4}));
        ASSERT_TRUE(model.CreateFromFile(onnx, options, shapes, nullptr, RegisterTestKernels, nullptr, nullptr)
                        .IsOk());
        EXPECT_EQ(FakeImporter::calls, before + 1) << "the entry must not be used";
        ASSERT_EQ(log.Warnings().size(), 1u);
        EXPECT_NE(log.Warnings()[0].find("converting again"), std::string::npos) << log.Warnings()[0];
        // The fresh entry serves the next identical load.
        ASSERT_TRUE(model.CreateFromFile(onnx, options, shapes, nullptr, RegisterTestKernels, nullptr, nullptr)
                        .IsOk());
        EXPECT_EQ(FakeImporter::calls, before + 1);
    }
    // Written under a temporary name and renamed: nothing else is left.
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{std::string(kOnnxSha1) + "_0.kova", "net.onnx", "w.bin"}));

    // An external data file that is no longer a regular file gives no key.
    ASSERT_EQ(std::remove(weights.c_str()), 0);
    ASSERT_EQ(mkfifo(weights.c_str(), 0600), 0);
    const int before = FakeImporter::calls;
    LogCapture log;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, before + 1);
}

TEST_F(DnnInferenceModelTest, CachePathIsAPrefixNotAFolder) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Path("model-");
    LogCapture log;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"model-" + std::string(kOnnxSha1) + "_0.kova", "net.onnx"}));
    EXPECT_EQ(DnnInferenceModelBase::CacheFileName("/c/p", kOnnxSha1, true),
              "/c/p" + std::string(kOnnxSha1) + "_1.kova");
}

TEST_F(DnnInferenceModelTest, WithoutCachePathEveryLoadConverts) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    LogCapture log;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(FakeImporter::calls, 2);
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"net.onnx"}));
}

TEST_F(DnnInferenceModelTest, EmptyAndUnconvertibleOnnxFiles) {
    const std::string empty = scratch.Path("empty.onnx");
    ASSERT_TRUE(WriteFile(empty, {}));
    LogCapture log;

    // An empty file is neither format, with or without a cache: it is named.
    for (const std::string& cachePath : {scratch.Folder() + "/", std::string()}) {
        options.cachePath = cachePath;
        Status status = Load(empty, options);
        EXPECT_EQ(status.LastCode().Value(), kModelIO);
        EXPECT_EQ(status.DescLines(), "Failed to read DNN model file\n'" + empty + "' is empty");
        EXPECT_EQ(FakeImporter::calls, 0);
    }

    // Without a cache the file goes straight to the importer, whose failure
    // is the answer; no cache file is written for a failed conversion.
    options.cachePath.clear();
    FakeImporter::fail = true;
    const std::string garbage = scratch.Path("garbage.onnx");
    ASSERT_TRUE(WriteFile(garbage, {1, 2, 3}));
    Status status = Load(garbage, options);
    EXPECT_EQ(FakeImporter::calls, 1);
    EXPECT_EQ(status.LastDesc(), "stand-in conversion failed");
    ASSERT_EQ(std::remove(garbage.c_str()), 0);

    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Folder() + "/";
    EXPECT_FALSE(Load(onnx, options).IsOk());
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"empty.onnx", "net.onnx"}));

    // A build without the importer refuses ONNX files, saying what to link.
    SetOnnxImporter(nullptr);
    status = Load(onnx, options);
    EXPECT_EQ(status.LastCode().Value(), kModelIO);
    EXPECT_EQ(status.LastDesc(), "ONNX import is not available");
    EXPECT_EQ(status.DescLines(), "ONNX import is not available\n'" + onnx +
                                      "' is not a .kova file, and this program has no ONNX importer (link "
                                      "kova_onnx; Kova::kova_onnx when installed)");
}

TEST_F(DnnInferenceModelTest, UnwritableCacheOnlyWarns) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Path("no-such-folder/");
    LogCapture log;
    ASSERT_TRUE(Load(onnx, options).IsOk());
    const std::string cache = options.cachePath + kOnnxSha1 + "_0.kova";
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_EQ(log.Warnings()[0].rfind("Failed to open the Kova model cache file " + cache + ".tmp-", 0), 0u)
        << log.Warnings()[0];
    EXPECT_NE(log.Warnings()[0].find(": No such file or directory"), std::string::npos) << log.Warnings()[0];
    EXPECT_FALSE(model.LastCacheUse().written);
    EXPECT_NE(model.LastCacheUse().notWritten.find("No such file or directory"), std::string::npos);
}

// Only a regular file loads: a FIFO without a writer is refused at once
// (opening it would wait for a writer), and so is a folder.
TEST_F(DnnInferenceModelTest, OnlyRegularFilesOpen) {
    const std::string fifo = scratch.Path("pipe.kova");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, scratch.Folder()}) {
        LogCapture log;
        const Status status = Load(path, options);
        EXPECT_EQ(status.DescLines(), "Failed to open DNN model file\n'" + path + "': not a regular file");
        EXPECT_EQ(FakeImporter::calls, 0);
    }
}

// What a load did with the cache, for the caller to report: written, hit,
// or converted again with the reason the entry did not serve.
TEST_F(DnnInferenceModelTest, TheCacheUseSaysWhatHappened) {
    const std::string onnx = scratch.Path("net.onnx");
    ASSERT_TRUE(WriteFile(onnx, kOnnxBytes));
    options.cachePath = scratch.Folder() + "/";
    const std::string cache = scratch.Path(std::string(kOnnxSha1) + "_0.kova");
    const auto use = [this] { return model.LastCacheUse(); };
    LogCapture log;

    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_EQ(use().file, cache);
    EXPECT_TRUE(use().written && !use().hit && use().convertedAgain.empty());
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_TRUE(use().hit && !use().written);

    const struct {
        const char* what;
        std::vector<int> shape; // given for "in" while converting; empty: none
        std::vector<uint8_t> entry;
        std::string reason;
    } cases[] = {
        {"another input shape", {1, 2, 3, 4}, {}, "was made for other input shapes"},
        {"an entry cut short", {}, {1, 2, 3}, "is damaged or of an older format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.entry.empty()) {
            ASSERT_TRUE(WriteFile(cache, c.entry));
        }
        std::map<std::string, CPUTensor> shapes;
        if (!c.shape.empty()) shapes["in"].SetShape(TensorShape({c.shape[0], c.shape[1], c.shape[2], c.shape[3]}));
        ASSERT_TRUE(model.CreateFromFile(onnx, options, shapes, nullptr, RegisterTestKernels, nullptr, nullptr).IsOk());
        EXPECT_EQ(use().convertedAgain, cache + " " + c.reason);
        EXPECT_TRUE(use().written && !use().hit);
        EXPECT_EQ(log.Warnings().back(), "The Kova model cache file " + cache + " " + c.reason + "; converting again");
    }
    // A .kova file and a load without a cache prefix leave it empty.
    options.cachePath.clear();
    ASSERT_TRUE(Load(onnx, options).IsOk());
    EXPECT_TRUE(use().file.empty() && !use().written && !use().hit);
}

// Options -> compilation options, with the fp16 answer of the registration.
TEST_F(DnnInferenceModelTest, ComputeTypeThreadsAndFlagsFollowTheOptions) {
    struct Case {
        int precision;
        bool fp16;
        int runMode;
        int threads;
        EStorageDataKind compute;
        int compiledThreads;
        bool execFlag1;
        bool execFlag2;
    };
    const Case cases[] = {
        {2, true, 0, 3, StorageDataKindFloat16, 3, true, true},
        {1, true, 1, 2, StorageDataKindFloat16, 2, true, true},
        {0, true, 2, 1, StorageDataKindFloat16, 1, false, true},
        {3, true, 0, 4, StorageDataKindFloat32, 4, true, true},
        {2, false, 3, 2, StorageDataKindFloat32, 2, false, true},
        {4, true, 4, 6, StorageDataKindFloat32, 1, false, false},
    };
    const DnnModel chain = AffineChain(2);
    for (const Case& c : cases) {
        SCOPED_TRACE("precision " + std::to_string(c.precision) + ", runMode " + std::to_string(c.runMode));
        options.precisionLevel = c.precision;
        options.runMode = c.runMode;
        options.threadCount = c.threads;
        options.verboseTuning = c.precision == 3;
        options.modelSpecName = "GPT2";
        ASSERT_TRUE(model
                        .Create(chain, options, nullptr, c.fp16 ? RegisterTestKernelsFp16 : RegisterTestKernels,
                                nullptr, nullptr)
                        .IsOk());
        const DnnCompilationOptions& compiled = model.GetImpl()->mCompilation.Options();
        EXPECT_EQ(compiled.computeDataKind, c.compute);
        EXPECT_EQ(compiled.threadCount, c.compiledThreads);
        EXPECT_EQ(compiled.precisionAbove1, c.precision > 1);
        EXPECT_EQ(compiled.precisionIs4, c.precision == 4);
        EXPECT_EQ(compiled.allowAllConvAlgorithms, c.precision != 1);
        EXPECT_EQ(compiled.allowApproximateActivations, c.precision < 4);
        EXPECT_EQ(compiled.verboseTuning, c.precision == 3);
        EXPECT_TRUE(compiled.enableAutoLayouts);
        EXPECT_FALSE(compiled.enableGraphOptimizations);
        EXPECT_TRUE(compiled.enableMemoryPlanning);
        EXPECT_EQ(compiled.quantizationMode, 0);
        EXPECT_EQ(compiled.modelSpec.modelFamily, 1);
        const DnnExecutionOptions& exec = model.GetImpl()->mExecutionOptions;
        EXPECT_EQ(exec.deviceFlag1, c.execFlag1);
        EXPECT_EQ(exec.deviceFlag2, c.execFlag2);
        EXPECT_FALSE(exec.fpExceptEnabled);
        EXPECT_EQ(exec.deviceInt, 0);
    }
}

// The order the callbacks run in, seen from inside them.
std::vector<std::string> gCallbackOrder;
bool RecordingCpuRegistration(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                              bool& fp16) {
    gCallbackOrder.push_back("cpu int8=" + std::to_string(int8Layout) + " float=" + std::to_string(floatLayout) +
                             " fp16=" + std::to_string(fp16));
    return RegisterTestKernels(device, int8Layout, floatLayout, fp16);
}
void RecordingCustomRegistration(DnnCpuDevice&) {
    gCallbackOrder.push_back("custom");
}
bool RefusingRegistration(DnnCpuDevice&, ETensorLayoutKind&, ETensorLayoutKind&, bool&) {
    return false;
}
bool NeverCalled(DnnCpuDevice&, ETensorLayoutKind&, ETensorLayoutKind&, bool&) {
    gCallbackOrder.push_back("never");
    return false;
}

TEST_F(DnnInferenceModelTest, RegistrationCallbacks) {
    const DnnModel chain = AffineChain(1);
    gCallbackOrder.clear();
    ASSERT_TRUE(
        model.Create(chain, options, RecordingCustomRegistration, RecordingCpuRegistration, NeverCalled, NeverCalled)
            .IsOk());
    EXPECT_EQ(gCallbackOrder, (std::vector<std::string>{
                                  "cpu int8=" + std::to_string(TensorLayoutKindNHWCc4) + " float=0 fp16=0", "custom"}));

    Status status = model.Create(chain, options, nullptr, RefusingRegistration, nullptr, nullptr);
    EXPECT_EQ(status.LastCode().Value(), kKernelRegistration);
    EXPECT_EQ(status.LastDesc(), "Failed to register CPU kernels");

    // No kernels at all: the compilation's failure comes back unchanged, and
    // its log line gives the cause after the fixed text.
    LogCapture log;
    status = model.Create(chain, options, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(status.IsOk());
    EXPECT_EQ(log.Errors().back(), "Failed to create DNN compilation\n" + status.DescLines());
    EXPECT_EQ(status.DescLines().rfind("Failed to create kernel for Op[0]\nfailed to create a kernel for ", 0), 0u)
        << status.DescLines();
}

TEST_F(DnnInferenceModelTest, DescriptionNeedsALoad) {
    DnnInferenceModelBase::ModelDesc desc;
    const Status status = model.GetModelDesc(desc);
    EXPECT_EQ(status.LastCode().Value(), kNotInitialized);
    EXPECT_EQ(status.LastDesc(), "Session not initialized");
}

TEST_F(DnnInferenceModelTest, LoadingRegistersTheModelExtension) {
    {
        std::lock_guard<std::mutex> lock(DnnOperator::mMutex);
        DnnOperator::CustomOpCreators().erase(CustomOpTypeIDModelExt);
    }
    EXPECT_FALSE(Load(scratch.Path("absent.kova"), options).IsOk());
    std::lock_guard<std::mutex> lock(DnnOperator::mMutex);
    EXPECT_EQ(DnnOperator::CustomOpCreators().count(CustomOpTypeIDModelExt), 1u);
}

} // namespace dnn_inference_model_test
} // namespace test
} // namespace dnn
} // namespace kova
