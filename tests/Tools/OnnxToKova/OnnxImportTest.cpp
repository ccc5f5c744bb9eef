// The import entry end to end: ONNX files written by make_onnx_import_models.py
// converted through the rounds, loaded by the model loader with the importer
// installed, and run on the reference kernels against NumPy's numbers.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"
#include "CvtOnnxTestUtil.h"
#include "OnnxTestGraph.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_import_test {

// Joins the test data folder fixed at build time (KOVA_TEST_DATA_DIR) to a file name with a '/'.
// For example, "import_cnn.onnx" becomes "<data dir>/import_cnn.onnx". Every ONNX and NumPy
// fixture in these tests is read through it.
std::string DataPath(const std::string& name) {
    return std::string(KOVA_TEST_DATA_DIR) + "/" + name;
}

// A kernel-registration callback in the shape CreateFromFile takes. It registers the reference
// float kernels for the layout given as the template argument and reports that layout back through
// floatLayout. The first and last out-parameters are never touched, and it always returns true.
template<ETensorLayoutKind Layout>
bool RegisterReference(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, Layout, float>::Register(device);
    floatLayout = Layout;
    return true;
}

// Turns a loaded NumPy array into a Float32 CPU tensor of the same shape, so it can be fed as a
// session input. The shape is copied into ints because MakeTensorOf takes a vector of int.
CPUTensor TensorOfNpy(const kova::test::NpyArray& array) {
    std::vector<int> shape(array.shape.begin(), array.shape.end());
    return kova::test::MakeTensorOf<float>(shape, StorageDataKindFloat32, array.As<float>());
}

// Every declared output survives import under its name with its values,
// also where outputs share values (Identities of one tensor, an Identity of
// another output or of the model input, an output another node reads).
TEST(OnnxImport, EveryDeclaredOutputKeepsItsNameAndValues) {
    // The importer has to be installed before CreateFromFile, or the loader has no way to read an
    // .onnx file. The cache tests show that once it is cleared, only a cache entry can answer.
    InstallOnnxImporter();
    kova::test::NpyArray x;
    ASSERT_TRUE(kova::test::LoadNpy(DataPath("import_outputs_x.npy"), x));
    dnn::DnnInferenceModel model;
    {
        // The block limits the captured log to the model's creation, so the warning check sees
        // only what the load itself logged.
        LogLines log;
        const Status status = model.CreateFromFile(DataPath("import_outputs.onnx"), dnn::DnnInferenceOptions(), {},
                                                   nullptr, RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        // Comparing against an empty Names means the load may log no warning line at all.
        EXPECT_EQ(log.Warnings(), Names()) << "no output is renamed";
    }
    dnn::DnnInferenceModelBase::ModelDesc desc;
    ASSERT_TRUE(model.GetModelDesc(desc).IsOk());
    Names described;
    // The outputs are collected in the order the description lists them. The vector comparison
    // below therefore checks that order as well as the six names.
    for (const auto& output : desc.outputs) described.push_back(output.first);
    EXPECT_EQ(described, (Names{"y1", "y2", "y3", "y4", "y5", "y6"}));

    dnn::DnnInferenceSession session;
    ASSERT_TRUE(session.Create(model).IsOk());
    std::map<std::string, CPUTensor> outputs;
    ASSERT_TRUE(session.Run({{"x", TensorOfNpy(x)}}, outputs, false).IsOk());
    for (const char* name : {"y1", "y2", "y3", "y4", "y5", "y6"}) {
        SCOPED_TRACE(name);
        kova::test::NpyArray y;
        // Each output has its own expected file: for example, "y3" reads import_outputs_y3.npy.
        ASSERT_TRUE(kova::test::LoadNpy(DataPath(std::string("import_outputs_") + name + ".npy"), y));
        const std::vector<float> expected = y.As<float>();
        // Checking the count first makes sure at() below cannot throw for an output that is
        // missing.
        ASSERT_EQ(outputs.count(name), 1u);
        const CPUTensor& out = outputs.at(name);
        // The element counts must match before the loop indexes the output by the expected size.
        // Otherwise a short output would be read past its end.
        ASSERT_EQ(out.ElementCount(), static_cast<int64_t>(expected.size()));
        // The values are compared exactly. These outputs only pass values through, so they must
        // equal NumPy's bit for bit.
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(out.DataAs<float>()[k], expected[k]) << k;
    }
}

// A labelled kernel registrar, so the same ONNX file can be run under each kernel setup.
// SCOPED_TRACE names the failing one.
struct LoaderRunCase {
    // The label shown by SCOPED_TRACE when a case fails.
    const char* what;
    // Passed to CreateFromFile as the kernel-registration callback, in the way RegisterReference
    // is used elsewhere.
    dnn::DnnKernelRegistrar kernels;
};

TEST(OnnxImport, LoaderRunsAnOnnxFileAsNumPyComputesIt) {
    InstallOnnxImporter();
    kova::test::NpyArray x, y;
    ASSERT_TRUE(kova::test::LoadNpy(DataPath("import_cnn_x.npy"), x));
    ASSERT_TRUE(kova::test::LoadNpy(DataPath("import_cnn_y.npy"), y));
    const std::vector<float> expected = y.As<float>();
    // There is only one case so far, the channel-last reference kernels. The loop runs unchanged
    // for any case added to the table.
    const LoaderRunCase cases[] = {
        {"channel-last kernels (layouts converted)", RegisterReference<TensorLayoutKindNHWC>},
    };
    for (const LoaderRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        dnn::DnnInferenceModel model;
        Status status;
        {
            LogLines log;
            // The log captures only this creation, so the error check below sees the load's own
            // ERROR lines.
            status = model.CreateFromFile(DataPath("import_cnn.onnx"), dnn::DnnInferenceOptions(), {}, nullptr,
                                          c.kernels, nullptr, nullptr);
            EXPECT_EQ(log.Errors(), Names()) << "a valid ONNX file loads without an ERROR line";
        }
        // The status is checked after the log block ends. An empty error log and a failed status
        // are reported as separate failures.
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(session.Run({{"x", TensorOfNpy(x)}}, outputs, false).IsOk());
        ASSERT_EQ(outputs.count("y"), 1u);
        const CPUTensor& out = outputs.at("y");
        ASSERT_EQ(out.ElementCount(), static_cast<int64_t>(expected.size()));
        // The values are compared within an absolute 1e-6, not exactly as in the output-naming
        // test, because this network computes with its weights rather than passing values through.
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(out.DataAs<float>()[k], expected[k], 1e-6) << k;
    }
}

// A file that is neither a .kova file nor an ONNX model: the importer's
// refusal is the answer, logged once by the loader.
TEST(OnnxImport, LoaderRefusesAFileOfNeitherFormat) {
    InstallOnnxImporter();
    // A scratch folder for the test; Path builds a file name inside it.
    ScopedDumpDir dir("loader_neither");
    const std::string path = dir.Path("neither.onnx");
    // The stream is a temporary, so the bytes are flushed and the file is closed at the end of
    // this statement, before the loader opens it.
    std::ofstream(path, std::ios::binary) << "not a model, not even protobuf\xff\xff";
    dnn::DnnInferenceModel model;
    LogLines log;
    const Status status = model.CreateFromFile(path, dnn::DnnInferenceOptions(), {}, nullptr,
                                               RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
    EXPECT_FALSE(status.IsOk());
    // The status's last description is only the short headline. The single ERROR line adds the
    // path and the reason on a second line, which is what the next check spells out.
    EXPECT_EQ(status.LastDesc(), "Failed to parse OnnxModel");
    EXPECT_EQ(log.Errors(), Names{"Failed to parse OnnxModel\n'" + path + "' does not parse as an ONNX model"})
        << status.FullDesc();
}

// The converted model with the given options; fails the test when the import fails.
dnn::DnnModel Import(const std::string& file, const OnnxToKovaOptions& options) {
    // The import uses EXPECT, not ASSERT, because gtest's ASSERT can only return from void
    // functions. On failure the test is marked failed and the model is still returned, possibly
    // empty.
    dnn::DnnModel model;
    const Status status = OnnxToKova(DataPath(file), model, options);
    EXPECT_TRUE(status.IsOk()) << status.FullDesc();
    return model;
}

// Finds the first operator called opName that has more than `position` weights, and returns the
// read-only operand its weight entry points at. An operator with that name but too few weights is
// passed over and the search goes on. Returns nullptr when nothing matches.
const dnn::DnnReadOnlyOperand* WeightOf(const dnn::DnnModel& model, const std::string& opName, size_t position) {
    for (const dnn::DnnOperator& op : model.operators) {
        if (op.name != opName || position >= op.weights.size()) continue;
        // Operator weights are stored as indices into model.readOnlyOperands, so at() resolves the
        // index and throws if it is out of range.
        return &model.readOnlyOperands.at(static_cast<size_t>(op.weights[position]));
    }
    return nullptr;
}

// The options these tests take as the loader's, with quantize and keepNames turned on. Each test
// copies them and changes only the fields it is about.
OnnxToKovaOptions LoaderOptions() {
    OnnxToKovaOptions options;
    options.quantize = true;
    options.keepNames = true;
    return options;
}

TEST(OnnxImport, TheLoadersOptionsKeepNamesAndFloatWeights) {
    // With keepNames on, the operators keep the ONNX node names, in the order the file gives them.
    const dnn::DnnModel model = Import("import_weights.onnx", LoaderOptions());
    Names names;
    for (const dnn::DnnOperator& op : model.operators) names.push_back(op.name);
    EXPECT_EQ(names, (Names{"conv", "gemm", "matmul"}));
    // Even with quantize on, every constant keeps a name and stays Float32 and not quantised,
    // unless int8Weights or fp16Weights is also set (see the next tests).
    for (const dnn::DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        EXPECT_FALSE(operand.name.empty());
        EXPECT_EQ(operand.tensorParams.dataKind, StorageDataKindFloat32) << operand.name;
        EXPECT_EQ(operand.tensorParams.isQuantized, 0) << operand.name;
    }
}

TEST(OnnxImport, WithoutKeepNamesOnlyModelInputsAndOutputsKeepTheirNames) {
    // This starts from the loader's options so that keepNames is the only difference from the
    // previous test.
    OnnxToKovaOptions options = LoaderOptions();
    options.keepNames = false;
    const dnn::DnnModel model = Import("import_cnn.onnx", options);
    ASSERT_EQ(model.inputs.size(), 1u);
    ASSERT_EQ(model.outputs.size(), 1u);
    for (const dnn::DnnOperator& op : model.operators) EXPECT_TRUE(op.name.empty()) << op.name;
    for (const dnn::DnnReadOnlyOperand& operand : model.readOnlyOperands) EXPECT_TRUE(operand.name.empty());
    for (size_t i = 0; i < model.readWriteOperands.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string& name = model.readWriteOperands[i].name;
        // model.inputs and model.outputs hold indices into readWriteOperands. This is how operand
        // i is matched to the single input and the single output.
        if (index == model.inputs[0]) {
            EXPECT_EQ(name, "x");
        } else if (index == model.outputs[0]) {
            EXPECT_EQ(name, "y");
        } else {
            // Every intermediate tensor loses its name without keepNames.
            EXPECT_TRUE(name.empty()) << name;
        }
    }
}

std::vector<float> FloatValues(const dnn::DnnReadOnlyOperand& operand) {
    const float* p = static_cast<const float*>(operand.data.Data());
    return std::vector<float>(p, p + operand.tensorParams.ElementCount());
}

// Int8 weights dequantise to the original values within half a step of their
// own scale; the scales run along the axis the option names.
TEST(OnnxImport, Int8WeightsArePerAxisAndDequantiseToTheOriginals) {
    // Each case ties an operator's first weight to its float original and to the quantisation
    // layout the importer must produce for it.
    struct Case {
        const char* op;
        const char* original; // NumPy file of the float weight
        // The axis the importer records. It can be negative, so it is not used for indexing here.
        int axis;
        // The number of scale and zero-point pairs, which is also the size of the weight along
        // axisDim.
        int scales;
        // A non-negative dimension index into the NumPy shape, used to compute the stride below.
        int axisDim; // the dimension of the weight's shape the scales run along
    };
    const Case cases[] = {
        {"conv", "import_weights_conv_w.npy", 1, 3, 1},
        {"gemm", "import_weights_gemm_w.npy", -2, 16, 0},
        {"matmul", "import_weights_matmul_w.npy", -2, 64, 1},
    };
    OnnxToKovaOptions options = LoaderOptions();
    // Int8 weights are switched on over the loader options. Only the first weight of each operator
    // is expected to become int8.
    options.int8Weights = true;
    const dnn::DnnModel model = Import("import_weights.onnx", options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const dnn::DnnReadOnlyOperand* weight = WeightOf(model, c.op, 0);
        ASSERT_NE(weight, nullptr);
        kova::test::NpyArray original;
        ASSERT_TRUE(kova::test::LoadNpy(DataPath(c.original), original));
        const std::vector<float> expected = original.As<float>();
        const dnn::DnnTensorParams& params = weight->tensorParams;
        ASSERT_EQ(params.dataKind, StorageDataKindInt8);
        ASSERT_EQ(params.isQuantized, 1);
        EXPECT_EQ(params.quantParams.axis, c.axis);
        // This is an ASSERT because the loop below indexes scales and zero points up to c.scales -
        // 1.
        ASSERT_EQ(params.quantParams.numScaleAndZeroPoints, c.scales);
        EXPECT_EQ(params.quantParams.range.bitDepth, 8);
        // The 8-bit range is signed, so its lower bound is -128.
        EXPECT_EQ(params.quantParams.range.QMin(), -128);
        ASSERT_EQ(params.ElementCount(), static_cast<int64_t>(expected.size()));
        // The ranks must agree, because inner below is computed from the NumPy shape and applied
        // to the stored elements in the same order.
        ASSERT_EQ(original.shape.size(), static_cast<size_t>(params.logicShape.Size()));

        // Element e lies on channel (e / inner) % scales of the scale axis.
        int64_t inner = 1;
        // inner is the product of the dimensions after axisDim, that is, how many consecutive
        // elements share one channel. For a [16, 8] weight with axisDim 0, inner is 8, and element
        // 20 lies on channel (20 / 8) % 16 = 2.
        for (size_t d = static_cast<size_t>(c.axisDim) + 1; d < original.shape.size(); ++d) inner *= original.shape[d];
        const int8_t* q = static_cast<const int8_t*>(weight->data.Data());
        const float* scales = params.quantParams.ScalesData();
        const int8_t* zeros = params.quantParams.ZeroPointsData();
        for (size_t e = 0; e < expected.size(); ++e) {
            const int ch = static_cast<int>((static_cast<int64_t>(e) / inner) % c.scales);
            // The dequantised value is (q - zeroPoint) * scale, using the pair for the element's
            // channel.
            const float back = (static_cast<float>(q[e]) - zeros[ch]) * scales[ch];
            // Rounding to the nearest step is off by at most half a scale. The extra 1e-6 absorbs
            // float rounding in the subtraction and the multiply.
            ASSERT_NEAR(back, expected[e], 0.5f * scales[ch] + 1e-6f) << "element " << e;
        }
    }
    // The biases (the second of two weights) stay float.
    EXPECT_EQ(WeightOf(model, "conv", 1)->tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(WeightOf(model, "gemm", 1)->tensorParams.dataKind, StorageDataKindFloat32);
}

// FP16 conversion is checked bit for bit against NumPy's float16 files. The cases also cover fp16
// together with int8, where int8 takes the weight and fp16 takes the bias.
TEST(OnnxImport, Fp16WeightsRoundAsNumPyDoesAndLeaveInt8WeightsAlone) {
    struct Case {
        const char* what;
        bool int8Weights;
        const char* op;
        size_t position;
        // When this is null, only the stored data kind is checked, and the loop continues with the
        // next case.
        const char* expected; // fp16 NumPy file, or null when the weight must stay s8
    };
    const Case cases[] = {
        {"fp16 only: the Gemm weight", false, "gemm", 0, "import_weights_gemm_w_f16.npy"},
        {"fp16 only: the Conv bias", false, "conv", 1, "import_weights_conv_b_f16.npy"},
        {"int8 and fp16: the Conv weight stays s8", true, "conv", 0, nullptr},
        {"int8 and fp16: the Conv bias becomes fp16", true, "conv", 1, "import_weights_conv_b_f16.npy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnnxToKovaOptions options = LoaderOptions();
        options.fp16Weights = true;
        // Each case imports again with its own combination of options, because the two flags
        // interact.
        options.int8Weights = c.int8Weights;
        const dnn::DnnModel model = Import("import_weights.onnx", options);
        const dnn::DnnReadOnlyOperand* weight = WeightOf(model, c.op, c.position);
        ASSERT_NE(weight, nullptr);
        if (c.expected == nullptr) {
            EXPECT_EQ(weight->tensorParams.dataKind, StorageDataKindInt8);
            continue;
        }
        kova::test::NpyArray half;
        ASSERT_TRUE(kova::test::LoadNpy(DataPath(c.expected), half));
        // The halves are read as raw uint16 so the comparison is on bit patterns. Rounding must
        // then match NumPy exactly, down to the sign of zero.
        const std::vector<uint16_t> bits = half.As<uint16_t>();
        ASSERT_EQ(weight->tensorParams.dataKind, StorageDataKindFloat16);
        ASSERT_EQ(weight->tensorParams.ElementCount(), static_cast<int64_t>(bits.size()));
        // The buffer must hold at least 2 bytes per element, so that the reads through `stored`
        // below stay inside it.
        ASSERT_GE(weight->data.Size(), bits.size() * 2);
        const uint16_t* stored = static_cast<const uint16_t*>(weight->data.Data());
        for (size_t e = 0; e < bits.size(); ++e) ASSERT_EQ(stored[e], bits[e]) << "element " << e;
    }
}

// Writes `graph` as an ONNX file (opset 13) at `path`.
void WriteOnnx(const std::string& path, GraphBuilder& g) {
    // Copies the builder's graph into a model with one opset entry: the default ONNX domain "" at
    // version 13. The ASSERT only returns from this function, so a failed write does not stop the
    // caller.
    onnx::ModelProto proto;
    *proto.mutable_graph() = g.Graph();
    auto* opset = proto.add_opset_import();
    opset->set_domain("");
    opset->set_version(13);
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(proto.SerializeToOstream(&out));
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OnnxImport, TheModelDirectoryEndsAtTheLastSeparatorOfAPathWithASlash) {
    struct Case {
        // The folder is made with a relative path, so it and the model file land in the process's
        // current directory.
        const char* folder; // created in the scratch folder ("" for none)
        const char* path;
        const char* directory;
    };
    // Only '/' counts as a separator. "back\\slash.onnx" has no directory, and in "x\\y/net.onnx"
    // the directory runs up to and including the last '/', giving "x\\y/".
    const Case cases[] = {
        {"models", "models/net.onnx", "models/"},
        {"", "back\\slash.onnx", ""},
        {"x\\y", "x\\y/net.onnx", "x\\y/"},
        {"", "plain.onnx", ""},
    };
    ScopedDumpDir dir("import_paths");
    // Every case loads the same valid model bytes, so only the path changes between cases.
    const std::string bytes = ReadAll(DataPath("import_cnn.onnx"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The folder must be created before the file can be written into it. mkdir fails if the
        // folder already exists.
        if (*c.folder != '\0') { ASSERT_EQ(mkdir(c.folder, 0755), 0); }
        std::ofstream(c.path, std::ios::binary) << bytes;
        OnnxConverter converter(false);
        // The model is built with the converter's table mOpNumFixedInputs, so the converter has to
        // be constructed first.
        OnnxModel model(false, converter.mOpNumFixedInputs);
        const Status status = LoadOnnxModel(c.path, model, OnnxSimplifyOptions());
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        // The directory keeps its trailing '/' and is empty when the path has none.
        EXPECT_EQ(model.mModelDir, c.directory);
    }
}

// The import's own text comes last; the converter's cause stays ahead of it.
TEST(OnnxImport, AFailedConversionKeepsTheConvertersCause) {
    ScopedDumpDir dir("import_failure");
    GraphBuilder g;
    g.Input("x", {1, 4});
    // An operator type the converter does not know, which makes the conversion itself fail.
    g.Node("NoSuchOp", {"x"}, {"y"}, "odd");
    g.Output("y");
    WriteOnnx(dir.Path("odd.onnx"), g);
    dnn::DnnModel model;
    const Status status = OnnxToKova(dir.Path("odd.onnx"), model, LoaderOptions());
    ASSERT_FALSE(status.IsOk());
    // Exactly two items: the converter's cause at index 0 and the import's own failure last.
    ASSERT_EQ(status.ItemCount(), 2u);
    EXPECT_EQ(status.Desc(0), "[OnnxCvt] Unsupported node type: NoSuchOp (node 'odd')");
    // The last item's code is the converter's kind of failure (illegal parameters), while its text
    // is the import's headline.
    EXPECT_EQ(status.LastCode(), StatusCodeDnnIllegalParams);
    EXPECT_EQ(status.LastDesc(), "[ONNX] Failed to convert ONNX model to Kova model");

    // A file that does not exist fails with the model I/O code instead.
    const Status missing = OnnxToKova(dir.Path("absent.onnx"), model, LoaderOptions());
    EXPECT_EQ(missing.LastCode(), StatusCodeDnnModelIO);
}

// Values the model's 32-bit records cannot hold are refused with a message
// that names them; none is cut down to one that fits (an axis of -2^62 once
// became 0, an input size of 2^32 + 4 became 4).
TEST(OnnxImport, ValuesBeyondTheRecordsAreRefusedNotTruncated) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas below capture anything,
        // and a lambda without captures converts to one.
        void (*build)(GraphBuilder& g);
        const char* message; // in the status or in an ERROR line
    };
    const Case cases[] = {
        {"Concat axis -2^62",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             // -(1LL << 62) is -4611686018427387904, the value the message must name.
             AttrInt(g.Node("Concat", {"x", "x"}, {"y"}, "concat"), "axis", -(1LL << 62));
         },
         "Attribute: axis value -4611686018427387904 is outside [-2147483648, 2147483647]"},
        {"Softmax axis 2^32 (an attribute that may be absent)",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             AttrInt(g.Node("Softmax", {"x"}, {"y"}, "softmax"), "axis", 1LL << 32);
         },
         "Attribute: axis value 4294967296 is outside [-2147483648, 2147483647]"},
        {"Gather axis 2^31",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.Int64Init("i", {0}, {1});
             // 1LL << 31 is 2147483648, one past the largest 32-bit value, 2147483647, so this is
             // the smallest axis that is refused.
             AttrInt(g.Node("Gather", {"x", "i"}, {"y"}, "gather"), "axis", 1LL << 31);
         },
         "Attribute: axis value 2147483648 is outside [-2147483648, 2147483647]"},
        {"Transpose perm beyond 32 bits",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             // The first perm entry, 2^32 + 1 = 4294967297, is the one reported.
             AttrInts(g.Node("Transpose", {"x"}, {"y"}, "transpose"), "perm", {(1LL << 32) + 1, 0});
         },
         "_Op_Transpose: perm value 4294967297 is outside the 32-bit range"},
        {"input size 2^32 + 4",
         [](GraphBuilder& g) {
             g.Input("x", {1, (1LL << 32) + 4});
             g.Node("Relu", {"x"}, {"y"}, "relu");
         },
         "[ONNX] Input x dimension 1 is 4294967300, beyond the 32-bit range"},
        {"an initializer that a node also produces",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.FloatInit("r", {1, 2, 3, 4}, {1, 4});
             // Relu writes into "r", the name the initializer already uses, so the tensor has two
             // definitions.
             g.Node("Relu", {"x"}, {"r"}, "relu");
             g.Node("Add", {"x", "r"}, {"y"}, "add");
         },
         "[ONNX] Tensor r is both an initializer and a node output"},
    };
    ScopedDumpDir dir("import_out_of_range");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        c.build(g);
        g.Output("y");
        // Each case overwrites the same file, so the importer reads only the current case's graph.
        WriteOnnx(dir.Path("odd.onnx"), g);
        LogLines log;
        dnn::DnnModel model;
        const Status status = OnnxToKova(dir.Path("odd.onnx"), model, LoaderOptions());
        ASSERT_FALSE(status.IsOk());
        // The refusal may come back in the status or only as a logged ERROR line. The status text
        // and every error line are joined so that a single search covers both.
        std::string said = status.FullDesc();
        for (const std::string& line : log.Errors()) said += "\n" + line;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
}

// An axis that fits the record but not the tensor's rank is refused when the
// model loads; no operator reads before or past the shape.
TEST(OnnxImport, AxesOutsideTheRankAreRefusedWhenTheModelLoads) {
    struct Case {
        const char* what;
        void (*build)(GraphBuilder& g);
        // When this is empty, only the failing load is checked. Otherwise the text has to appear
        // in one of the ERROR lines.
        const char* error; // an ERROR line holding this text ("": the load fails)
    };
    const Case cases[] = {
        {"Concat axis 2 of rank 2",
         [](GraphBuilder& g) { AttrInt(g.Node("Concat", {"x", "x"}, {"y"}, "concat"), "axis", 2); }, "axis 2 is outside the rank 2 of its input"},
        {"Concat axis -3 of rank 2",
         [](GraphBuilder& g) { AttrInt(g.Node("Concat", {"x", "x"}, {"y"}, "concat"), "axis", -3); }, ""},
        {"Softmax axis 2 of rank 2",
         [](GraphBuilder& g) { AttrInt(g.Node("Softmax", {"x"}, {"y"}, "softmax"), "axis", 2); }, "axis 2 is outside the rank 2 of its input"},
        {"Gather axis 2 of rank 2",
         [](GraphBuilder& g) {
             g.Int64Init("i", {0}, {1});
             AttrInt(g.Node("Gather", {"x", "i"}, {"y"}, "gather"), "axis", 2);
         }, "axis 2 is outside the rank 2 of its input"},
        {"Split axis -3 of rank 2",
         [](GraphBuilder& g) {
             onnx::NodeProto* node = g.Node("Split", {"x"}, {"y", "z"}, "split");
             AttrInt(node, "axis", -3);
             AttrInts(node, "split", {1, 3});
         }, ""},
        {"Split sizes (1, 2) of an axis of 4",
         [](GraphBuilder& g) {
             onnx::NodeProto* node = g.Node("Split", {"x"}, {"y", "z"}, "split");
             AttrInt(node, "axis", 1);
             AttrInts(node, "split", {1, 2});
         },
         "split sizes add up to 3, the axis holds 4"},
        {"Split sizes (3, 3) of an axis of 4",
         [](GraphBuilder& g) {
             onnx::NodeProto* node = g.Node("Split", {"x"}, {"y", "z"}, "split");
             AttrInt(node, "axis", -1);
             AttrInts(node, "split", {3, 3});
         },
         "split sizes add up to 6, the axis holds 4"},
        {"Split sizes from a constant (1, 1) of an axis of 2",
         [](GraphBuilder& g) {
             // The sizes here come from an int64 constant input, not an attribute. 1 + 2 = 3 is
             // checked against the 2 elements of axis 0.
             g.Int64Init("sizes", {1, 2}, {2});
             AttrInt(g.Node("Split", {"x", "sizes"}, {"y", "z"}, "split"), "axis", 0);
         },
         "split sizes add up to 3, the axis holds 2"},
        {"Flatten axis 3 of rank 2",
         [](GraphBuilder& g) { AttrInt(g.Node("Flatten", {"x"}, {"y"}, "flatten"), "axis", 3); }, ""},
        {"Transpose perm (0, 5) of rank 2",
         [](GraphBuilder& g) { AttrInts(g.Node("Transpose", {"x"}, {"y"}, "transpose"), "perm", {0, 5}); }, ""},
        {"ArgMax axis 2 of rank 2",
         [](GraphBuilder& g) { AttrInt(g.Node("ArgMax", {"x"}, {"y"}, "argmax"), "axis", 2); }, "axis 2 is outside the rank 2 of its input"},
        {"Unsqueeze axis 4 of rank 2",
         [](GraphBuilder& g) {
             // For rank 2 the Unsqueeze output has rank 3, so axis 4 is past it.
             g.Int64Init("axes", {4}, {1});
             g.Node("Unsqueeze", {"x", "axes"}, {"y"}, "unsqueeze");
         }, ""},
    };
    InstallOnnxImporter();
    ScopedDumpDir dir("import_axes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // Each case's builder adds only its node and any constants. The input "x" of shape [2, 4]
        // and the output "y" are the same for all cases.
        g.Input("x", {2, 4});
        c.build(g);
        g.Output("y");
        WriteOnnx(dir.Path("axis.onnx"), g);
        LogLines log;
        dnn::DnnInferenceModel model;
        const Status status = model.CreateFromFile(dir.Path("axis.onnx"), dnn::DnnInferenceOptions(), {}, nullptr,
                                                   RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
        EXPECT_FALSE(status.IsOk());
        // When no error text is given, the failed status checked above is the whole test.
        if (*c.error == '\0') continue;
        std::string errors;
        // The error lines are joined so that a single search finds the text in any of them.
        for (const std::string& line : log.Errors()) errors += line + "\n";
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

// The counterpart of the refusals above: sizes that add up to the axis, as
// an attribute or a constant input, split as NumPy's split does.
TEST(OnnxImport, SplitSizesThatAddUpToTheAxisLoadAndRun) {
    InstallOnnxImporter();
    ScopedDumpDir dir("import_split");
    // x is 0..7 laid out as [2, 4], so row 0 is 0 1 2 3 and row 1 is 4 5 6 7.
    const std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7};
    // The same split of sizes (1, 3) along the last axis is built once as an attribute and once as
    // an int64 constant input.
    for (bool asInput : {false, true}) {
        SCOPED_TRACE(asInput ? "constant input" : "attribute");
        GraphBuilder g;
        g.Input("x", {2, 4});
        onnx::NodeProto* node = nullptr;
        if (asInput) {
            // The constant's values are {1, 3}, in a tensor of shape [2].
            g.Int64Init("sizes", {1, 3}, {2});
            node = g.Node("Split", {"x", "sizes"}, {"y", "z"}, "split");
        } else {
            node = g.Node("Split", {"x"}, {"y", "z"}, "split");
            AttrInts(node, "split", {1, 3});
        }
        // Axis -1 is axis 1 of [2, 4], whose 4 elements the sizes 1 + 3 cover exactly.
        AttrInt(node, "axis", -1);
        g.Output("y");
        g.Output("z");
        WriteOnnx(dir.Path("split.onnx"), g);
        dnn::DnnInferenceModel model;
        const Status status = model.CreateFromFile(dir.Path("split.onnx"), dnn::DnnInferenceOptions(), {}, nullptr,
                                                   RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(
            session.Run({{"x", kova::test::MakeTensorOf<float>({2, 4}, StorageDataKindFloat32, x)}}, outputs, false)
                .IsOk());
        ASSERT_EQ(outputs.count("y"), 1u);
        ASSERT_EQ(outputs.count("z"), 1u);
        // numpy.split(x, [1], axis=-1) of x = arange(8).reshape(2, 4)
        const std::vector<float> y(outputs.at("y").DataAs<float>(), outputs.at("y").DataAs<float>() + 2);
        const std::vector<float> z(outputs.at("z").DataAs<float>(), outputs.at("z").DataAs<float>() + 6);
        EXPECT_EQ(y, (std::vector<float>{0, 4}));
        EXPECT_EQ(z, (std::vector<float>{1, 2, 3, 5, 6, 7}));
    }
}

// The logic shape of the model's first output, found by its index into readWriteOperands. at()
// throws if the model has no output.
std::vector<int> OutputShape(const dnn::DnnModel& model) {
    const auto& shape = model.readWriteOperands.at(static_cast<size_t>(model.outputs.at(0))).tensorParams.logicShape;
    return std::vector<int>(shape.Data(), shape.Data() + shape.Size());
}

// x -> Relu -> y, written into the scratch folder: x is [1, 3, 4, 4], or
// [N, 3, H, W] with `open` sizes.
std::string WriteReluModel(const ScopedDumpDir& dir, bool open) {
    // The input is declared as [1, 3, 4, 4]. With `open`, dims 0, 2 and 3 get the symbolic names
    // N, H and W and dim 1 stays fixed at 3. The refusals in the next test quote these names.
    GraphBuilder g;
    g.Input("x", {1, 3, 4, 4});
    if (open) {
        // The dims are edited in the builder's graph before WriteOnnx copies it, so the written
        // file carries the symbolic sizes.
        auto* shape = g.Graph().mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
        shape->mutable_dim(0)->set_dim_param("N");
        shape->mutable_dim(2)->set_dim_param("H");
        shape->mutable_dim(3)->set_dim_param("W");
    }
    g.Node("Relu", {"x"}, {"y"}, "relu");
    g.Output("y");
    const std::string path = dir.Path(open ? "relu_open.onnx" : "relu.onnx");
    WriteOnnx(path, g);
    return path;
}

TEST(OnnxImport, NamedShapesAndFilesFixTheInputWhileConverting) {
    ScopedDumpDir dir("import_inputs");
    const std::string fixed = WriteReluModel(dir, false);
    const std::string open = WriteReluModel(dir, true);
    {
        SCOPED_TRACE("a shape by name; unknown names and a 9-size shape are skipped");
        LogLines log;
        dnn::DnnModel model;
        // "nobody" names no tensor and "y" is an output, not an input. Both are passed over, and
        // only "x" fixes the open N, H and W.
        const ShapeMap shapes = {{"x", {2, 3, 5, 6}}, {"nobody", {1}}, {"y", {1, 1}}};
        ASSERT_TRUE(OnnxToKova(open, model, shapes, LoaderOptions()).IsOk());
        EXPECT_EQ(OutputShape(model), (std::vector<int>{2, 3, 5, 6}));
        // The skipped names log no ERROR line.
        EXPECT_TRUE(log.Errors().empty());

        // A 9-dimension shape for the rank-4 input is ignored with an error. The import still
        // succeeds with the file's own [1, 3, 4, 4]. The log is the one captured above, and that
        // import logged no error.
        ASSERT_TRUE(OnnxToKova(fixed, model, ShapeMap{{"x", {1, 1, 1, 1, 1, 1, 1, 1, 1}}}, LoaderOptions()).IsOk());
        EXPECT_EQ(OutputShape(model), (std::vector<int>{1, 3, 4, 4}));
        EXPECT_NE(std::find(log.Errors().begin(), log.Errors().end(), "Invalid tensor shape for x"),
                  log.Errors().end());
    }
    {
        SCOPED_TRACE("a NumPy file by name; a file that does not load is logged and skipped");
        // 2 * 3 * 2 * 7 = 84 ones. Only the shape of the saved file matters here.
        const std::vector<float> values(2 * 3 * 2 * 7, 1.0f);
        const CPUTensor tensor = kova::test::MakeTensorOf<float>({2, 3, 2, 7}, StorageDataKindFloat32, values);
        const int sizes[] = {2, 3, 2, 7};
        ASSERT_TRUE(
            unpy::SaveTensor(tensor.Data(), dir.Path("x.npy").c_str(), 4, sizes, nullptr, StorageDataKindFloat32));
        dnn::DnnModel model;
        ASSERT_TRUE(OnnxToKova(open, model, PathMap{{"x", dir.Path("x.npy")}}, LoaderOptions()).IsOk());
        EXPECT_EQ(OutputShape(model), (std::vector<int>{2, 3, 2, 7}));

        LogLines log;
        // Text that is not a NumPy file. The import still succeeds with the fixed model's declared
        // shape and logs which file could not be loaded.
        std::ofstream(dir.Path("broken.npy")) << "not a NumPy file";
        ASSERT_TRUE(OnnxToKova(fixed, model, PathMap{{"x", dir.Path("broken.npy")}}, LoaderOptions()).IsOk());
        EXPECT_NE(std::find(log.Errors().begin(), log.Errors().end(),
                            "Failed to load x tensor from " + dir.Path("broken.npy")),
                  log.Errors().end());
    }
    {
        SCOPED_TRACE("enumerated shapes by name give the model extension");
        dnn::DnnModel model;
        // Two enumerated shapes for x. The test expects a custom operator appended at the end and
        // an output shape that is the last one listed, [1, 3, 8, 8].
        const ShapeListMap lists = {{"x", {{1, 3, 4, 4}, {1, 3, 8, 8}}}};
        ASSERT_TRUE(OnnxToKova(fixed, model, ShapeMap(), lists, LoaderOptions()).IsOk());
        ASSERT_FALSE(model.operators.empty());
        EXPECT_EQ(model.operators.back().kind, dnn::OperatorKindCustom);
        EXPECT_EQ(OutputShape(model), (std::vector<int>{1, 3, 8, 8}));
    }
    {
        SCOPED_TRACE("tensors by name share the caller's memory and set the shape");
        // The tensor's contents do not matter; only its shape [1, 3, 3, 9] is expected to reach
        // the output.
        const CPUTensor tensor = kova::test::MakeTensor({1, 3, 3, 9}, StorageDataKindFloat32);
        dnn::DnnModel model;
        ASSERT_TRUE(
            onnxtokova::OnnxToKova(open, model, TensorMap{{"x", tensor}}, TensorListMap(), LoaderOptions()).IsOk());
        EXPECT_EQ(OutputShape(model), (std::vector<int>{1, 3, 3, 9}));
    }
}

// A given tensor fixes only the sizes the file leaves open; an open size
// other than the first must be given.
TEST(OnnxImport, GivenShapesMustFitTheSizesTheFileFixes) {
    ScopedDumpDir dir("import_fixed");
    const std::string fixed = WriteReluModel(dir, false);
    const std::string open = WriteReluModel(dir, true);
    const struct {
        const char* what;
        std::string path;
        ShapeMap shapes;
        // An empty refusal means the import must succeed; otherwise it is the exact last
        // description expected.
        std::string refusal; // "": imports
    } cases[] = {
        {"another size where the file fixes one",
         fixed,
         {{"x", {2, 3, 5, 6}}},
         "[ONNX] Input x is given the shape [2, 3, 5, 6], but the model fixes it to [1, 3, 4, 4] (only its open "
         "sizes may be given)"},
        {"another rank",
         fixed,
         {{"x", {48}}},
         "[ONNX] Input x is given the shape [48], but the model fixes it to [1, 3, 4, 4] (only its open sizes may "
         "be given)"},
        {"a fixed size of the open model",
         open,
         {{"x", {1, 4, 5, 6}}},
         "[ONNX] Input x is given the shape [1, 4, 5, 6], but the model fixes it to [N, 3, H, W] (only its open "
         "sizes may be given)"},
        {"open sizes not given",
         open,
         {},
         "[ONNX] Input x leaves size 2 of [N, 3, H, W] open: its tensor must be given to import it"},
        {"the same sizes", fixed, {{"x", {1, 3, 4, 4}}}, ""},
    };
    // Each case gets a fresh model and log. The refusal is compared with the status's last
    // description only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines log;
        dnn::DnnModel model;
        const Status status = OnnxToKova(c.path, model, c.shapes, LoaderOptions());
        if (c.refusal.empty()) {
            EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        } else {
            EXPECT_EQ(status.LastDesc(), c.refusal);
        }
    }

    // An input without a shape has every size open, its rank too: a given
    // tensor decides it, and without one the input cannot be imported.
    GraphBuilder g;
    // The input is added by hand with an element type but no shape, so neither its rank nor its
    // sizes are known.
    onnx::ValueInfoProto* input = g.Graph().add_input();
    input->set_name("x");
    input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    g.Node("Relu", {"x"}, {"y"}, "relu");
    g.Output("y");
    WriteOnnx(dir.Path("shapeless.onnx"), g);
    LogLines log;
    dnn::DnnModel model;
    // Without a given tensor the import is refused with this exact text.
    EXPECT_EQ(OnnxToKova(dir.Path("shapeless.onnx"), model, ShapeMap(), LoaderOptions()).LastDesc(),
              "[ONNX] Input x declares no shape: its tensor must be given to import it");
    // A rank-2 shape decides both the rank and the sizes, and Relu passes [2, 5] through to the
    // output.
    ASSERT_TRUE(OnnxToKova(dir.Path("shapeless.onnx"), model, ShapeMap{{"x", {2, 5}}}, LoaderOptions()).IsOk());
    EXPECT_EQ(OutputShape(model), (std::vector<int>{2, 5}));
}

// Node inputs that name no tensor and constant Gather indices outside the
// data are refused while importing, naming the node; they used to fail only
// when the model ran.
TEST(OnnxImport, UndefinedInputsAndOutOfRangeIndicesAreRefused) {
    ScopedDumpDir dir("import_refusals");
    struct Case {
        const char* what;
        // std::function is used here, although these lambdas capture nothing as well.
        std::function<void(GraphBuilder&)> build;
        std::string refusal; // the status's text, or a logged line
    };
    const Case cases[] = {
        {"a name nothing defines",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             g.Node("Add", {"x", "ghost"}, {"y"}, "add");
         },
         "[ONNX] Node 'add' (Add) reads 'ghost', which no model input, initializer or node defines"},
        {"an unnamed node",
         [](GraphBuilder& g) {
             g.Input("x", {1, 4});
             // The node name is cleared, so the message has to identify the node by its index [0]
             // and mark it as unnamed.
             g.Node("Relu", {"ghost"}, {"y"})->clear_name();
         },
         "[ONNX] Node [0] (Relu, unnamed) reads 'ghost', which no model input, initializer or node defines"},
        {"an index past the end",
         [](GraphBuilder& g) {
             g.Input("x", {2, 3});
             // The indices {0, 3}, in a tensor of shape [2]. Axis 1 of [2, 3] accepts -3 to 2, so
             // 3 is one past the end.
             g.Int64Init("i", {0, 3}, {2});
             onnx::AttributeProto* axis = g.Node("Gather", {"x", "i"}, {"y"}, "pick")->add_attribute();
             axis->set_name("axis");
             axis->set_type(onnx::AttributeProto::INT);
             axis->set_i(1);
         },
         "Node[0]_Op_Gather 'pick': index 3 is outside [-3, 3) along axis 1 of its data"},
        {"an index before the start",
         [](GraphBuilder& g) {
             g.Input("x", {2, 3});
             // Axis 0 of [2, 3] holds 2, so the valid range is [-2, 2) and -3 is one before it.
             g.Int64Init("i", {-3}, {1});
             g.Node("Gather", {"x", "i"}, {"y"}, "pick");
         },
         "Node[0]_Op_Gather 'pick': index -3 is outside [-2, 2) along axis 0 of its data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        c.build(g);
        g.Output("y");
        WriteOnnx(dir.Path("refused.onnx"), g);
        LogLines log;
        dnn::DnnModel model;
        const Status status = OnnxToKova(dir.Path("refused.onnx"), model, LoaderOptions());
        EXPECT_FALSE(status.IsOk());
        // The status's description lines are searched as text, while a logged line has to match
        // exactly.
        const std::string text = status.DescLines();
        // A refusal passes if it either appears as a whole ERROR line or is contained in the
        // status text.
        const bool logged = std::find(log.Errors().begin(), log.Errors().end(), c.refusal) != log.Errors().end();
        EXPECT_TRUE(logged || text.find(c.refusal) != std::string::npos) << text;
    }
}

// The model loader's cache of converted models, named by the ONNX file's SHA-1.
class OnnxLoaderCacheTest : public ::testing::Test {
protected:
    // Reads the expected hash of the ONNX fixture, which the cache entry names are built from. A
    // full hex SHA-1 has 40 characters.
    void SetUp() override {
        InstallOnnxImporter();
        std::ifstream(DataPath("import_cnn.sha1")) >> mSha1;
        ASSERT_EQ(mSha1.size(), 40u);
    }
    // Some tests clear the importer to force cache-only loads, so it is installed again here,
    // leaving later tests with an importer.
    void TearDown() override { InstallOnnxImporter(); }

    // Loads the CNN fixture with cachePath set as a prefix. The entry is written as the prefix,
    // followed by the hash, a suffix and ".kova".
    Status Load(const std::string& cachePrefix, bool enableGpu = false) {
        dnn::DnnInferenceOptions options;
        options.cachePath = cachePrefix;
        options.enableGpu = enableGpu;
        dnn::DnnInferenceModel model;
        return model.CreateFromFile(DataPath("import_cnn.onnx"), options, {}, nullptr,
                                    RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
    }
    // For example, the prefix "cache_" in the scratch folder with suffix "_0" gives
    // "<dir>/cache_<sha1>_0.kova".
    std::string CacheFile(const ScopedDumpDir& dir, const char* suffix) const {
        return dir.Path("cache_" + mSha1 + suffix + ".kova");
    }

    // The fixture's hash, loaded in SetUp.
    std::string mSha1;
};

TEST_F(OnnxLoaderCacheTest, TheConvertedModelIsCachedAndReusedWithoutTheImporter) {
    struct Case {
        const char* what;
        bool enableGpu;
        const char* suffix;
        const char* other;
    };
    // Without the GPU flag the entry ends in "_0"; with it, in "_1". Each case also checks that
    // the other entry was not written.
    const Case cases[] = {
        {"CPU", false, "_0", "_1"},
        {"GPU flag", true, "_1", "_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDumpDir dir("loader_cache");
        // Installed again on each pass, because the previous pass cleared it.
        InstallOnnxImporter();
        ASSERT_TRUE(Load(dir.Path("cache_"), c.enableGpu).IsOk());
        ASSERT_TRUE(dir.Exists("cache_" + mSha1 + c.suffix + ".kova"));
        EXPECT_FALSE(dir.Exists("cache_" + mSha1 + c.other + ".kova"));
        dnn::DnnModel cached;
        // The entry is a model file that loads as such, with the fixture's single output.
        ASSERT_TRUE(cached.LoadBin(CacheFile(dir, c.suffix).c_str(), true));
        EXPECT_EQ(cached.outputs.size(), 1u);

        // Without an importer only the cache can answer.
        dnn::SetOnnxImporter(nullptr);
        const Status again = Load(dir.Path("cache_"), c.enableGpu);
        EXPECT_TRUE(again.IsOk()) << again.FullDesc();
        // A prefix with no entry leaves nothing that can answer without the importer, so this load
        // must fail.
        const Status elsewhere = Load(dir.Path("other_"), c.enableGpu);
        EXPECT_FALSE(elsewhere.IsOk());
    }
}

TEST_F(OnnxLoaderCacheTest, ACorruptCacheIsConvertedAgainAndOverwritten) {
    ScopedDumpDir dir("loader_cache_corrupt");
    const std::string file = CacheFile(dir, "_0");
    // A file under the exact entry name, whose content is not a model. The load must convert again
    // and replace it.
    std::ofstream(file, std::ios::binary) << "KOVA but not a model";
    ASSERT_TRUE(Load(dir.Path("cache_")).IsOk());
    dnn::DnnModel cached;
    // Loading the file as a model succeeds only if the load above rewrote it.
    EXPECT_TRUE(cached.LoadBin(file.c_str(), true)) << "the cache file was rewritten";
}

TEST_F(OnnxLoaderCacheTest, ACacheThatCannotBeWrittenIsOnlyAWarning) {
    struct Case {
        const char* what;
        bool noRoom; // a file size limit: the entry opens, its writes fail
        const char* warning;
    };
    const Case cases[] = {
        {"no such folder", false, "Failed to open the Kova model cache file "},
        {"no room to write", true, "Failed to save the Kova model cache "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDumpDir dir("loader_cache_unwritable");
        // Without noRoom the prefix points into a folder that does not exist, so the entry cannot
        // even be opened. With noRoom the folder exists and the size limit makes the writes fail.
        const std::string prefix = dir.Path(c.noRoom ? "cache_" : "missing/cache_");
        // The entry is written under another name and renamed, so the
        // writes are made to fail by a file size limit.
        struct rlimit saved {};
        // The current file size limit is saved so it can be restored right after the load.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // SIGXFSZ is ignored, so a write past the limit fails with an error instead of the default
        // action, which ends the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        Status status;
        LogLines log;
        {
            struct rlimit small = saved;
            // Only the noRoom case lowers the soft limit, to 64 bytes. The other case sets the
            // limit it already had.
            if (c.noRoom) small.rlim_cur = 64;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            status = Load(prefix);
            // The limit and the handler are restored straight after the load, so the checks below
            // run without them.
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
            std::signal(SIGXFSZ, oldHandler);
        }
        EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        // The warning names the file and the cause.
        const auto warned = std::find_if(log.Warnings().begin(), log.Warnings().end(), [&](const std::string& line) {
            // rfind(text, 0) == 0 tests whether the line starts with the warning text followed by
            // the prefix, since the entry's path begins with that prefix.
            return line.rfind(c.warning + prefix, 0) == 0;
        });
        ASSERT_NE(warned, log.Warnings().end());
        // The rest of the line has to give the cause: a write failure, or the error text for a
        // missing folder.
        EXPECT_NE(warned->find(c.noRoom ? ": writing it failed: " : ": No such file or directory"), std::string::npos)
            << *warned;
        // A failed write leaves neither an entry nor its temporary file.
        if (c.noRoom) { EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.Path("") + "')\"").c_str()), 0); }
    }
}

// y = x * w with w in the external file w.bin next to the model.
void WriteExternalMulModel(const std::string& folder, const std::vector<float>& weights) {
    // The folder must not exist yet, because mkdir fails otherwise.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    GraphBuilder g;
    g.Input("x", {1, 4});
    onnx::TensorProto* w = g.Graph().add_initializer();
    w->set_name("w");
    w->set_data_type(onnx::TensorProto::FLOAT);
    w->add_dims(1);
    w->add_dims(4);
    // The weight's values are not in the model file. The "location" entry names w.bin, given
    // relative to the model's folder.
    w->set_data_location(onnx::TensorProto::EXTERNAL);
    auto* location = w->add_external_data();
    location->set_key("location");
    location->set_value("w.bin");
    g.Node("Mul", {"x", "w"}, {"y"}, "mul");
    g.Output("y");
    WriteOnnx(folder + "/model.onnx", g);
    // The 4 floats are written as raw bytes, 4 bytes each, in the host's byte order.
    std::ofstream(folder + "/w.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(weights.data()), static_cast<std::streamsize>(weights.size() * 4));
}

// Two folders hold the same model.onnx byte for byte with different
// external weights. Through one cache prefix each load must still compute
// with its own weights: the entry's key covers the external data, so the
// entry the other folder made is converted again, not served.
TEST_F(OnnxLoaderCacheTest, TheSameOnnxBytesWithOtherExternalDataAreNotServedFromTheCache) {
    ScopedDumpDir dir("loader_cache_external");
    const std::vector<float> x = {1.0f, -2.0f, 0.5f, 3.0f};
    const std::map<std::string, std::vector<float>> weights = {
        {"a", {1.0f, 2.0f, 3.0f, 4.0f}},
        {"b", {-1.0f, 0.25f, 10.0f, 2.0f}},
    };
    for (const auto& folder : weights) WriteExternalMulModel(dir.Path(folder.first), folder.second);
    // Both files are identical, so a cache key built from the model file's bytes alone would match
    // in both folders.
    ASSERT_EQ(ReadAll(dir.Path("a/model.onnx")), ReadAll(dir.Path("b/model.onnx")));

    dnn::DnnInferenceOptions options;
    options.cachePath = dir.Path("cache_");
    // Loads one folder's model through the shared prefix, runs it and copies the 4 outputs into y.
    // An ASSERT inside returns only from this lambda.
    const auto run = [&](const std::string& folder, std::vector<float>& y) {
        dnn::DnnInferenceModel model;
        const Status status = model.CreateFromFile(dir.Path(folder + "/model.onnx"), options, {}, nullptr,
                                                   RegisterReference<TensorLayoutKindNHWC>, nullptr, nullptr);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(
            session.Run({{"x", kova::test::MakeTensorOf<float>({1, 4}, StorageDataKindFloat32, x)}}, outputs, false)
                .IsOk());
        ASSERT_EQ(outputs.count("y"), 1u);
        y.assign(outputs.at("y").DataAs<float>(), outputs.at("y").DataAs<float>() + 4);
    };
    // The folders alternate, so every load after the first finds an entry that the other folder
    // wrote.
    for (const char* folder : {"a", "b", "a", "b"}) {
        SCOPED_TRACE(folder);
        std::vector<float> y;
        LogLines log;
        run(folder, y);
        // The result is exact for each weight set. For "b" with x = (1, -2, 0.5, 3), that is -1,
        // -0.5, 5 and 6.
        for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(y[k], x[k] * weights.at(folder)[k]) << k;
    }

    // The entry serves the folder that made it last, without the importer.
    dnn::SetOnnxImporter(nullptr);
    std::vector<float> y;
    run("b", y);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(y[k], x[k] * weights.at("b")[k]) << k;
}
} // namespace onnx_import_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
