// Reading ONNX model files, the tensor map and the constant readers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "OnnxTestGraph.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_load_test {

// The status code value that the loader's open and parse failures report, as the tests below
// compare it.
const uint32_t ModelIOCode = 0x80020003u;

// With an empty name the result is the binary directory with a trailing slash. One test uses that
// as a path that exists but is not a regular file.
std::string TempPath(const std::string& name) {
    return std::string(KOVA_TEST_BINARY_DIR) + "/" + name;
}

// Opens in binary mode and truncates, so the bytes land unchanged and any earlier content is gone.
// An empty string leaves an empty file.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes. If the file does not open, the result is empty, which the size
// check further down catches.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(OnnxLoad, ModelFileMadeByOnnxIsParsedAndSimplified) {
    // Layer normalisation then GELU, as onnx.helper writes them: both fuse,
    // the replaced nodes are gone and the others keep their order.
    onnx::ModelProto model;
    LogLines log;
    // The file overload, run with default simplify options.
    Status status = LoadAndSimplifyOnnxModelProto(std::string(KOVA_TEST_DATA_DIR) + "/layer_norm_gelu.onnx", model,
                                                  OnnxSimplifyOptions());
    ASSERT_TRUE(status.IsOk()) << status.FullDesc();
    const onnx::GraphProto& graph = model.graph();
    // GELU and LayerNorm come after the nodes that were kept, although GELU consumes the
    // LayerNorm's output "ln". The expected order is the pass's output order, not data-flow order.
    EXPECT_EQ(OpTypes(graph), (Names{"Constant", "Relu", "GELU", "LayerNorm"}));
    const onnx::NodeProto& gelu = graph.node(2);
    EXPECT_EQ(ToNames(gelu.input()), (Names{"ln"}));
    EXPECT_EQ(ToNames(gelu.output()), (Names{"gelu"}));
    const onnx::NodeProto& layerNorm = graph.node(3);
    EXPECT_EQ(layerNorm.name(), "LayerNorm_0");
    EXPECT_EQ(ToNames(layerNorm.input()), (Names{"x", "gamma", "beta"}));
    EXPECT_EQ(ToNames(layerNorm.output()), (Names{"ln"}));
    // The fused LayerNorm gets its attributes as typed values, read back with GetNodeAttr.
    EXPECT_FLOAT_EQ(OnnxSimplifyPass::GetNodeAttr<float>(&layerNorm, "eps"), 1e-5f);
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&layerNorm, "startAxis"), -1);
    EXPECT_EQ(OnnxSimplifyPass::GetNodeAttr<long long>(&layerNorm, "endAxis"), 2147483647);
    // The constants stay for the later stages.
    EXPECT_EQ(graph.initializer_size(), 6);
    // The info line is matched exactly, including the space before the closing bracket.
    EXPECT_NE(std::find(log.Info().begin(), log.Info().end(),
                        "FuseGELU with [gelu_div gelu_erf gelu_add gelu_mul gelu_half ]"),
              log.Info().end());
}

TEST(OnnxLoad, FileThatDoesNotOpenOrParseIsRefused) {
    onnx::ModelProto model;
    const std::string missing = TempPath("no-such-model.onnx");
    Status status = LoadAndSimplifyOnnxModelProto(missing, model, OnnxSimplifyOptions());
    EXPECT_EQ(status.LastCode().Value(), ModelIOCode);
    // The message ends with the system's error text for the failed open.
    EXPECT_EQ(status.LastDesc(), "Failed to open file: " + missing + ": No such file or directory");
    // Only a regular file opens: a FIFO without a writer is refused at once,
    // a folder too.
    const std::string fifo = TempPath("fifo.onnx");
    // Removes a FIFO left by an earlier run, since mkfifo fails when the path already exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, TempPath("")}) {
        status = LoadAndSimplifyOnnxModelProto(path, model, OnnxSimplifyOptions());
        EXPECT_EQ(status.LastDesc(), "Failed to open file: " + path + ": not a regular file");
    }
    // Removes the FIFO so the next run starts clean.
    std::remove(fifo.c_str());

    // The valid model supplies the bytes for the truncated case.
    const std::string valid = ReadFile(std::string(KOVA_TEST_DATA_DIR) + "/layer_norm_gelu.onnx");
    ASSERT_GT(valid.size(), 100u);
    // Each broken input goes through both overloads, from the file and from memory. Both must
    // report the same parse failure.
    const struct {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"garbage", std::string("\x0a\xff\xff\xff\xff\x0f junk", 12)},
        {"wrong wire type", std::string("\x3f\x01\x02\x03", 4)},
    };
    for (const auto& file : broken) {
        const std::string path = TempPath(std::string("broken-") + file.what + ".onnx");
        WriteFile(path, file.bytes);
        onnx::ModelProto parsed;
        status = LoadAndSimplifyOnnxModelProto(path, parsed, OnnxSimplifyOptions());
        EXPECT_EQ(status.LastCode().Value(), ModelIOCode) << file.what;
        EXPECT_EQ(status.LastDesc(), "Failed to parse OnnxModel") << file.what;
        onnx::ModelProto fromMemory;
        status = LoadAndSimplifyOnnxModelProto(file.bytes.data(), file.bytes.size(), fromMemory, OnnxSimplifyOptions());
        EXPECT_EQ(status.LastDesc(), "Failed to parse OnnxModel") << file.what;
    }
}

// An empty file, or one that parses without a graph, is no ONNX model.
TEST(OnnxLoad, FileWithoutAGraphIsRefused) {
    // An empty input parses as an empty protobuf message, so this fails on the missing graph, not
    // at parsing.
    const std::string path = TempPath("empty.onnx");
    WriteFile(path, "");
    onnx::ModelProto model;
    LogLines log;
    const Status status = LoadAndSimplifyOnnxModelProto(path, model, OnnxSimplifyOptions());
    EXPECT_EQ(status.LastCode().Value(), ModelIOCode);
    // The refusal quotes the path.
    EXPECT_EQ(status.LastDesc(), "'" + path + "' holds no ONNX graph");
}

// Opsets above the importer's highest and nodes of domains it does not know
// are refused, naming the opset or the node.
TEST(OnnxLoad, UnknownDomainsAndNewerOpsetsAreRefused) {
    // An empty refusal means the load must succeed.
    const struct {
        const char* what;
        const char* domain;
        const char* nodeDomain;
        int64_t version;
        std::string refusal; // "": loads
    } cases[] = {
        {"opset 99", "", "", 99,
         "[ONNX] The model imports opset 99 of the default domain; the importer reads opsets up to 18"},
        {"the highest opset", "ai.onnx", "", kMaxOnnxOpsetVersion, ""},
        {"a custom domain's own opset", "com.example", "", 99, ""},
        {"a node of another domain", "", "com.example", 13,
         "[ONNX] Node 'relu' (Relu) is of domain com.example, which the importer does not know"},
        {"a node of the default domain by name", "", "ai.onnx", 13, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        g.Input("x", {1, 4});
        // The node's domain is set per case; "" means the default domain.
        g.Node("Relu", {"x"}, {"y"}, "relu")->set_domain(c.nodeDomain);
        g.Output("y");
        onnx::ModelProto proto;
        *proto.mutable_graph() = g.Graph();
        auto* opset = proto.add_opset_import();
        opset->set_domain(c.domain);
        opset->set_version(c.version);
        const std::string bytes = proto.SerializeAsString();
        onnx::ModelProto parsed;
        // The model is serialized and loaded through the memory overload, so no file is involved.
        const Status status = LoadAndSimplifyOnnxModelProto(bytes.data(), bytes.size(), parsed, OnnxSimplifyOptions());
        if (c.refusal.empty()) {
            EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        } else {
            EXPECT_EQ(status.LastDesc(), c.refusal);
        }
    }
}

TEST(OnnxLoad, TensorMapHoldsInitializersThenConstantValues) {
    GraphBuilder b;
    b.FloatInit("w", {1.0f});
    b.FloatInit("shared", {2.0f});
    b.FloatConstant("shared", 3.0f); // replaces the initializer's entry
    onnx::NodeProto* other = b.Node("Constant", {}, {"c"});
    other->add_attribute()->set_name("value_float"); // not "value": an empty tensor
    b.Node("Constant", {}, {});                      // no output: no entry
    const OnnxTensorMap tensors = BuildOnnxTensorMap(b.Graph());
    // Three entries remain: w, shared and c. The output-less Constant adds none.
    ASSERT_EQ(tensors.size(), 3u);
    float value = 0;
    // GetNodeAttrFloat reads the first value of the tensor the map points to.
    EXPECT_TRUE(GetNodeAttrFloat(value, *tensors.at("w")));
    EXPECT_EQ(value, 1.0f);
    EXPECT_TRUE(GetNodeAttrFloat(value, *tensors.at("shared")));
    EXPECT_EQ(value, 3.0f);
    // A size of 0 shows that c maps to an empty tensor.
    EXPECT_EQ(tensors.at("c")->ByteSizeLong(), 0u);
}

TEST(OnnxLoad, MarkedNodesAreDroppedAndTheRestKeepTheirOrder) {
    // The Relu6 fusion marks two nodes; the loader drops exactly those, and
    // the Relu that no Clip follows stays.
    onnx::ModelProto model;
    // Needed so the serialized model carries an IR version.
    model.set_ir_version(8);
    GraphBuilder b;
    b.FloatInit("zero", {0.0f});
    b.FloatInit("six", {6.0f});
    b.Node("Relu", {"x"}, {"r"}, "relu");
    b.Node("Clip", {"r", "zero", "six"}, {"c"}, "clip");
    b.Node("Sigmoid", {"c"}, {"s"}, "keep1");
    b.Node("Relu", {"s"}, {"r2"}, "relu2");
    b.Node("Tanh", {"r2"}, {"y"}, "keep2");
    *model.mutable_graph() = b.Graph();
    std::string bytes;
    model.SerializeToString(&bytes);
    onnx::ModelProto loaded;
    ASSERT_TRUE(LoadAndSimplifyOnnxModelProto(bytes.data(), bytes.size(), loaded, OnnxSimplifyOptions()).IsOk());
    Names names;
    for (const auto& node : loaded.graph().node()) names.push_back(node.name());
    // The fused Relu6_0 comes last, and the two kept initializers stay in the graph.
    EXPECT_EQ(names, (Names{"keep1", "relu2", "keep2", "Relu6_0"}));
    EXPECT_EQ(loaded.graph().initializer_size(), 2);
}

onnx::TensorProto Tensor(int type) {
    onnx::TensorProto tensor;
    tensor.set_data_type(type);
    return tensor;
}

// Each handled type is read from raw_data and from its typed list. In every failing case the
// expected value is 0.0f while value starts at 99.0f, so a failed read must also write 0.
TEST(OnnxLoad, FirstValueReadsEveryHandledTypeInBothForms) {
    const struct {
        const char* what;
        onnx::TensorProto tensor;
        bool ok;
        float value;
    } cases[] = {
        {"float raw",
         [] {
             auto t = Tensor(1);
             t.set_raw_data(std::string("\x00\x00\xc0\x40", 4));
             return t;
         }(),
         true, 6.0f},
        {"int32 raw",
         [] {
             auto t = Tensor(6);
             t.set_raw_data(std::string("\xfe\xff\xff\xff", 4));
             return t;
         }(),
         true, -2.0f},
        {"int64 raw",
         [] {
             auto t = Tensor(7);
             t.set_raw_data(std::string("\x03\0\0\0\0\0\0\0", 8));
             return t;
         }(),
         true, 3.0f},
        {"fp16 raw",
         [] {
             auto t = Tensor(10);
             t.set_raw_data(std::string("\x00\x3c", 2));
             return t;
         }(),
         true, 1.0f},
        {"double raw",
         [] {
             auto t = Tensor(11);
             t.set_raw_data(std::string("\0\0\0\0\0\0\xe0\x3f", 8));
             return t;
         }(),
         true, 0.5f},
        {"float list",
         [] {
             auto t = Tensor(1);
             t.add_float_data(0.25f);
             return t;
         }(),
         true, 0.25f},
        {"fp16 in int32_data",
         [] {
             auto t = Tensor(10);
             t.add_int32_data(0x3C00);
             return t;
         }(),
         true, 1.0f},
        {"int64 list",
         [] {
             auto t = Tensor(7);
             t.add_int64_data(6);
             return t;
         }(),
         true, 6.0f},
        {"double list",
         [] {
             auto t = Tensor(11);
             t.add_double_data(2.0);
             return t;
         }(),
         true, 2.0f},
        {"int64 with 4 raw bytes",
         [] {
             auto t = Tensor(7);
             t.set_raw_data(std::string(4, '\1'));
             return t;
         }(),
         false, 0.0f},
        {"empty raw data",
         [] {
             auto t = Tensor(1);
             t.set_raw_data("");
             return t;
         }(),
         false, 0.0f},
        {"empty list", Tensor(1), false, 0.0f},
    };
    for (const auto& c : cases) {
        // The sentinel shows whether the reader wrote to value.
        float value = 99.0f;
        EXPECT_EQ(GetNodeAttrFloat(value, c.tensor), c.ok) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(OnnxLoad, FirstValueOfAnUnreadTypeFailsInsteadOfReadingZero) {
    // Answering 0 with success would let a UINT8 tensor pass for a Clip
    // bound of 0 and change what the model computes.
    onnx::TensorProto tensor = Tensor(2);
    tensor.set_raw_data(std::string("\x07", 1));
    LogLines log;
    float value = 99.0f;
    EXPECT_FALSE(GetNodeAttrFloat(value, tensor));
    // Even here value is reset to 0, and the single error names the numeric type.
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(log.Errors(), (Names{"Unsupported data type: 2"}));
}

TEST(OnnxLoad, IntegerValueSetReadsInt32AndInt64) {
    std::set<int> values;
    onnx::TensorProto int64s = Tensor(7);
    // Duplicates collapse in the set, and it comes out sorted.
    for (int64_t v : {1, -1, 5}) int64s.add_int64_data(v);
    EXPECT_TRUE(GetNodeAttrValueSet(values, int64s));
    EXPECT_EQ(values, (std::set<int>{-1, 1, 5}));

    LogLines log;
    values.clear();
    onnx::TensorProto tooWide = Tensor(7);
    tooWide.add_int64_data(2);
    // 1 << 32 does not fit in an int, so reading stops with false and logs one error.
    tooWide.add_int64_data(int64_t(1) << 32);
    EXPECT_FALSE(GetNodeAttrValueSet(values, tooWide));
    EXPECT_EQ(values, (std::set<int>{2})); // the values before the bad one stay
    EXPECT_EQ(log.Errors(), (Names{"can't convert for kvInt64 to kvInt32"}));

    onnx::TensorProto ragged = Tensor(6);
    // Six raw bytes are not a whole number of int32 values, so the read fails. It logs no error,
    // as the count of one below shows.
    ragged.set_raw_data(std::string(6, '\0'));
    EXPECT_FALSE(GetNodeAttrValueSet(values, ragged));
    onnx::TensorProto int32s = Tensor(6);
    int32s.set_raw_data(std::string("\x02\0\0\0\xfd\xff\xff\xff", 8));
    values.clear();
    EXPECT_TRUE(GetNodeAttrValueSet(values, int32s));
    EXPECT_EQ(values, (std::set<int>{-3, 2}));
    EXPECT_EQ(log.Errors().size(), 1u);

    // A float tensor is refused with an error naming type 1.
    EXPECT_FALSE(GetNodeAttrValueSet(values, Tensor(1)));
    EXPECT_EQ(log.Errors().back(), "Unsupported data type: 1");
}

TEST(OnnxLoad, NodeAttributeFloatOrDefault) {
    onnx::NodeProto node;
    AttrFloat(&node, "alpha", 0.2f);
    // The attribute is added twice. The reader returns the first match, 0.2, and a missing name
    // returns the given default.
    AttrFloat(&node, "alpha", 0.7f);
    EXPECT_EQ(GetNodeAttr(node, "alpha", 1.0f), 0.2f);
    EXPECT_EQ(GetNodeAttr(node, "beta", 1.5f), 1.5f);
}

} // namespace onnx_load_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
