// The node tests' tensor-file reader: every data type in raw bytes and in
// its typed value list matches the values NumPy wrote beside it, and damaged
// or hostile files are refused before anything is allocated for them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OnnxTensorFile.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace onnx_tensor_file_test {

// Resolves a name inside the test data directory.
std::string DataFile(const std::string& name) {
    return TestDataPath(KOVA_TEST_DATA_DIR, name);
}

struct ReadCase {
    const char* name;
};

class OnnxTensorFileRead : public ::testing::TestWithParam<ReadCase> {};

// For each case, loads the NumPy array written beside the .pb file, converts the .pb, and compares
// kind, rank, each dim, element count and then the raw bytes.
TEST_P(OnnxTensorFileRead, MatchesNumPy) {
    const std::string name = GetParam().name;
    NpyArray expected;
    ASSERT_TRUE(LoadNpy(DataFile(name + ".npy"), expected));
    onnx::TensorProto proto;
    ASSERT_TRUE(ReadOnnxTensorProto(DataFile(name + ".pb"), proto).IsOk());
    CPUTensor t;
    const Status s = OnnxTensorToCpu(proto, t);
    ASSERT_TRUE(s.IsOk()) << s.FullDesc();
    // KindOfDtype maps the NumPy dtype string to the storage kind the converter should produce.
    EXPECT_EQ(t.DataKind(), KindOfDtype(expected.dtype));
    ASSERT_EQ(t.Rank(), static_cast<int>(expected.shape.size()));
    for (int i = 0; i < t.Rank(); ++i) EXPECT_EQ(t.Shape()[i], expected.shape[static_cast<size_t>(i)]);
    ASSERT_EQ(t.ElementCount(), expected.ElementCount());
    // An empty array stops after the shape checks, since there are no bytes to compare.
    if (expected.bytes.empty()) return;
    ASSERT_TRUE(t.IsCreated());
    // Exactly as many bytes as NumPy wrote are compared, so the tensor's data must be dense and in
    // NumPy's element layout.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(t.Data()),
                                   static_cast<const uint8_t*>(t.Data()) + expected.bytes.size()),
              expected.bytes);
}

// Each type appears with raw bytes and with its typed list. raw_scalar covers a proto with no
// dims, and raw_empty covers a zero-size dim.
INSTANTIATE_TEST_SUITE_P(Kinds, OnnxTensorFileRead,
                         ::testing::Values(ReadCase{"raw_f32"}, ReadCase{"raw_f16"}, ReadCase{"raw_f64"},
                                           ReadCase{"raw_i64"}, ReadCase{"raw_i8"}, ReadCase{"raw_bool"},
                                           ReadCase{"raw_scalar"}, ReadCase{"raw_empty"}, ReadCase{"typed_f32"},
                                           ReadCase{"typed_f16"}, ReadCase{"typed_i32"}, ReadCase{"typed_i64"},
                                           ReadCase{"typed_u8"}, ReadCase{"typed_i16"}, ReadCase{"typed_bool"},
                                           ReadCase{"typed_u32"}, ReadCase{"typed_f64"}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A BOOL tensor's raw byte may hold any value: the library's booleans are 0 or 1.
TEST(OnnxTensorFile, RawBooleansBecomeZeroOrOne) {
    onnx::TensorProto proto;
    proto.set_data_type(onnx::TensorProto::BOOL);
    proto.add_dims(4);
    // An explicit length keeps the embedded zero byte in the string.
    proto.set_raw_data(std::string("\x00\x02\xff\x01", 4));
    CPUTensor t;
    ASSERT_TRUE(OnnxTensorToCpu(proto, t).IsOk());
    EXPECT_EQ(ValuesOf<uint8_t>(t), (std::vector<uint8_t>{0, 1, 1, 1}));
}

// A case name plus a function that damages a FLOAT proto named "t".
struct BadTensor {
    const char* what;
    void (*make)(onnx::TensorProto&);
};

class OnnxTensorFileRefuses : public ::testing::TestWithParam<BadTensor> {};

// Every case must return an error and also leave the tensor uncreated. This shows that each
// refusal happens before Create.
TEST_P(OnnxTensorFileRefuses, HostileTensor) {
    onnx::TensorProto proto;
    proto.set_name("t");
    proto.set_data_type(onnx::TensorProto::FLOAT);
    GetParam().make(proto);
    CPUTensor t;
    const Status s = OnnxTensorToCpu(proto, t);
    EXPECT_FALSE(s.IsOk());
    EXPECT_FALSE(t.IsCreated());
}

INSTANTIATE_TEST_SUITE_P(Cases, OnnxTensorFileRefuses,
                         ::testing::Values(
                             // Raw bytes one short of the shape: a read past the data.
                             BadTensor{"RawTooShort",
                                       [](onnx::TensorProto& p) {
                                           // Two floats need 8 bytes, so 7 fails the raw size
                                           // check.
                                           p.add_dims(2);
                                           p.set_raw_data(std::string(7, '\0'));
                                       }},
                             BadTensor{"RawTooLong",
                                       [](onnx::TensorProto& p) {
                                           // 9 bytes against the 8 needed is refused just like too
                                           // few.
                                           p.add_dims(2);
                                           p.set_raw_data(std::string(9, '\0'));
                                       }},
                             BadTensor{"TypedTooFew",
                                       [](onnx::TensorProto& p) {
                                           // Three elements with one typed value are refused by
                                           // the count comparison.
                                           p.add_dims(3);
                                           p.add_float_data(1);
                                       }},
                             // A header claiming 2^48 elements over a few bytes must not allocate.
                             BadTensor{"HugeClaim",
                                       [](onnx::TensorProto& p) {
                                           // 65536 cubed is 2^48. The overflow test refuses at the
                                           // second dim, before any allocation.
                                           for (int i = 0; i < 3; ++i) p.add_dims(65536);
                                           p.set_raw_data(std::string(16, '\0'));
                                       }},
                             BadTensor{"SizeOver32Bits",
                                       [](onnx::TensorProto& p) {
                                           // 2^32 exceeds int32 max and is refused by the
                                           // per-dimension range check.
                                           p.add_dims(int64_t(1) << 32);
                                           p.set_raw_data(std::string(4, '\0'));
                                       }},
                             BadTensor{"NegativeSize",
                                       [](onnx::TensorProto& p) {
                                           // A negative size is refused by the same per-dimension
                                           // check.
                                           p.add_dims(-1);
                                           p.set_raw_data(std::string(4, '\0'));
                                       }},
                             BadTensor{"NineDimensions",
                                       [](onnx::TensorProto& p) {
                                           // Nine dims exceed MaxTensorDim.
                                           for (int i = 0; i < 9; ++i) p.add_dims(1);
                                           p.set_raw_data(std::string(4, '\0'));
                                       }},
                             BadTensor{"StringType",
                                       [](onnx::TensorProto& p) {
                                           // Refused either way: if a kind were found,
                                           // TypedValueCount still returns -1 for STRING, and
                                           // string_data is never read.
                                           p.set_data_type(onnx::TensorProto::STRING);
                                           p.add_dims(1);
                                           p.add_string_data("a");
                                       }},
                             BadTensor{"UnknownType", [](onnx::TensorProto& p) { p.set_data_type(99); }},
                             BadTensor{"ExternalData",
                                       [](onnx::TensorProto& p) {
                                           p.add_dims(1);
                                           // The external location is refused before the dims or
                                           // any data are looked at.
                                           p.set_data_location(onnx::TensorProto::EXTERNAL);
                                           auto* e = p.add_external_data();
                                           e->set_key("location");
                                           e->set_value("/etc/passwd");
                                       }},
                             // A type whose values live in a list the proto lacks for it.
                             BadTensor{"NoData", [](onnx::TensorProto& p) { p.add_dims(1); }}),
                         [](const ::testing::TestParamInfo<BadTensor>& info) { return std::string(info.param.what); });

// Gives each test a fresh temporary folder and removes it afterwards.
class OnnxTensorFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "kova_tensor_file_XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(mFolder, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = mFolder + "/" + name;
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string mFolder;
};

// Cut anywhere, a good file either fails to parse or is refused as a tensor.
TEST_F(OnnxTensorFileOnDisk, TruncatedFilesAreRefused) {
    std::ifstream in(DataFile("raw_f32.pb"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards that the source file is large enough for the cuts to cover its header and data.
    ASSERT_GT(bytes.size(), 96u);
    // Tries every prefix length from 1 to size - 1, overwriting the same cut.pb each time.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        const std::string path = Write("cut.pb", bytes.substr(0, cut));
        onnx::TensorProto proto;
        CPUTensor t;
        // Conversion runs only if parsing succeeds. A prefix that parses but stops before the raw
        // data has no raw bytes and an empty typed list, so its count mismatch refuses it.
        const bool ok = ReadOnnxTensorProto(path, proto).IsOk() && OnnxTensorToCpu(proto, t).IsOk();
        EXPECT_FALSE(ok) << "cut at " << cut;
    }
}

TEST_F(OnnxTensorFileOnDisk, MissingFolderAndGarbageAreRefused) {
    onnx::TensorProto proto;
    // A missing file fails to open.
    EXPECT_FALSE(ReadOnnxTensorProto(mFolder + "/absent.pb", proto).IsOk());
    // The folder path itself is not a regular file.
    EXPECT_FALSE(ReadOnnxTensorProto(mFolder, proto).IsOk());
    // Bytes that do not form a valid protobuf message fail to parse.
    EXPECT_FALSE(ReadOnnxTensorProto(Write("garbage.pb", std::string("\xff\xff\xff\xff\xff\x0f", 6)), proto).IsOk());
}

} // namespace onnx_tensor_file_test
} // namespace test
} // namespace kova
