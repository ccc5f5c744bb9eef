// Read-only operands from ONNX tensors: raw bytes, typed lists, external
// files, and the malformed and hostile forms of each.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "Foundation/KvFloat.h"
#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_tensor_data_test {

// The two status codes the tests expect. FailureCode is for malformed tensors and for bad external
// locations or ranges. ModelIOCode is for a missing location entry or a file that cannot be
// opened.
const uint32_t FailureCode = 0x80020001u;
const uint32_t ModelIOCode = 0x80020003u;

// Builds a tensor header with a name, type and dims but no data. A dims list of {} makes a scalar.
onnx::TensorProto Tensor(const std::string& name, int type, const std::vector<int64_t>& dims) {
    onnx::TensorProto tensor;
    tensor.set_name(name);
    tensor.set_data_type(type);
    for (int64_t d : dims) tensor.add_dims(d);
    return tensor;
}

// Copies size bytes of any buffer into a string, the form that raw_data and the external files
// take.
std::string Bytes(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// Keeps status and operand together, so failing cases can also check that the operand got no data.
struct Converted {
    Status status;
    dnn::DnnReadOnlyOperand operand;
};

// Each call builds a new OnnxModel, so nothing carries over between conversions. modelDir is where
// external locations are resolved; an empty one means the working directory, as the last test
// shows.
Converted Convert(const onnx::TensorProto& tensor, const std::string& modelDir = "") {
    OnnxModel model(false, FixedInputTable());
    model.mModelDir = modelDir;
    Converted result;
    result.status = model.ConvertToReadOnlyOperand(result.operand, tensor, "");
    return result;
}

template<typename T>
std::vector<T> ValuesOf(const dnn::DnnReadOnlyOperand& operand) {
    // Views the buffer as T; the count is the byte size over sizeof(T), so 24 bytes read as 6
    // floats. A null buffer gives an empty vector.
    const T* data = static_cast<const T*>(operand.data.Data());
    return data ? std::vector<T>(data, data + operand.data.Size() / sizeof(T)) : std::vector<T>();
}

std::vector<int> ShapeOf(const dnn::DnnReadOnlyOperand& operand) {
    // Copies the logic shape into ints for comparison.
    const auto& shape = operand.tensorParams.logicShape;
    return std::vector<int>(shape.begin(), shape.end());
}

TEST(OnnxTensorData, RawAndTypedData) {
    {
        // No dims makes a scalar: the shape has zero entries, yet the buffer holds one 4-byte
        // value.
        onnx::TensorProto t = Tensor("s", onnx::TensorProto::FLOAT, {});
        t.add_float_data(2.5f);
        Converted c = Convert(t);
        ASSERT_TRUE(c.status.IsOk());
        EXPECT_EQ(c.operand.name, "s");
        EXPECT_EQ(c.operand.tensorParams.logicShape.Size(), 0);
        EXPECT_EQ(c.operand.data.Size(), 4u);
        EXPECT_EQ(ValuesOf<float>(c.operand), (std::vector<float>{2.5f}));
        // The data buffer must start on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.operand.data.Data()) % 64, 0u);
    }
    {
        const float values[6] = {1, 2, 3, 4, 5, 6};
        onnx::TensorProto t = Tensor("w", onnx::TensorProto::FLOAT, {2, 3});
        // 2 x 3 floats need 24 raw bytes, exactly what is given.
        t.set_raw_data(Bytes(values, sizeof(values)));
        Converted c = Convert(t);
        ASSERT_TRUE(c.status.IsOk());
        EXPECT_EQ(c.operand.tensorParams.dataKind, StorageDataKindFloat32);
        EXPECT_EQ(ShapeOf(c.operand), (std::vector<int>{2, 3}));
        EXPECT_EQ(ValuesOf<float>(c.operand), std::vector<float>(values, values + 6));
    }
    {
        onnx::TensorProto t = Tensor("b", onnx::TensorProto::INT8, {3});
        // The raw bytes are read as signed, so the middle byte gives -1.
        t.set_raw_data(std::string("\x01\xff\x7f", 3));
        Converted c = Convert(t);
        ASSERT_TRUE(c.status.IsOk());
        EXPECT_EQ(c.operand.tensorParams.dataKind, StorageDataKindInt8);
        EXPECT_EQ(ValuesOf<int8_t>(c.operand), (std::vector<int8_t>{1, -1, 127}));
    }
    {
        // BOOL is stored with the unsigned 8-bit kind.
        onnx::TensorProto t = Tensor("bool", onnx::TensorProto::BOOL, {2});
        t.set_raw_data(std::string("\x01\x00", 2));
        Converted c = Convert(t);
        ASSERT_TRUE(c.status.IsOk());
        EXPECT_EQ(c.operand.tensorParams.dataKind, StorageDataKindUInt8);
    }
    {
        onnx::TensorProto t = Tensor("h", onnx::TensorProto::FLOAT16, {2});
        // FLOAT16 values come one per int32_data entry and are stored as 16-bit words.
        t.add_int32_data(15360);
        t.add_int32_data(16384);
        Converted c = Convert(t);
        ASSERT_TRUE(c.status.IsOk());
        EXPECT_EQ(c.operand.tensorParams.dataKind, StorageDataKindFloat16);
        EXPECT_EQ(ValuesOf<uint16_t>(c.operand), (std::vector<uint16_t>{0x3C00, 0x4000})); // 1.0, 2.0
    }
    {
        onnx::TensorProto t = Tensor("l", onnx::TensorProto::INT64, {2});
        t.add_int64_data(-5);
        // A value above 32 bits shows that int64_data is not narrowed.
        t.add_int64_data(1LL << 40);
        onnx::TensorProto d = Tensor("d", onnx::TensorProto::DOUBLE, {1});
        d.add_double_data(0.125);
        onnx::TensorProto i = Tensor("i", onnx::TensorProto::INT32, {1});
        i.add_int32_data(-7);
        EXPECT_EQ(ValuesOf<int64_t>(Convert(t).operand), (std::vector<int64_t>{-5, 1LL << 40}));
        EXPECT_EQ(ValuesOf<double>(Convert(d).operand), (std::vector<double>{0.125}));
        EXPECT_EQ(ValuesOf<int32_t>(Convert(i).operand), (std::vector<int32_t>{-7}));
    }
}

TEST(OnnxTensorData, EmptyTensorKeepsOnlyItsName) {
    // A zero dim makes the element count 0. The test expects success with a warning, the name
    // kept, no data and a data kind of 0.
    onnx::TensorProto t = Tensor("e", onnx::TensorProto::FLOAT, {2, 0});
    AllLogLines log;
    Converted c = Convert(t);
    EXPECT_TRUE(c.status.IsOk());
    EXPECT_EQ(c.operand.name, "e");
    EXPECT_FALSE(c.operand.data.HasData());
    EXPECT_EQ(c.operand.tensorParams.dataKind, 0);
    EXPECT_EQ(log.Warnings(), (Names{"[ONNX] Invalid size for tensor: e"}));
}

TEST(OnnxTensorData, MalformedTensorsAreErrors) {
    // Each of these used to give an operand without data and success; the
    // converters then read a weight that is not there.
    const float six[6] = {};
    const struct {
        const char* what;
        onnx::TensorProto tensor;
        const char* error;
    } cases[] = {
        {"raw short",
         [&] {
             auto t = Tensor("w", onnx::TensorProto::FLOAT, {2, 3});
             // Only 20 of the 24 bytes that 2 x 3 floats need.
             t.set_raw_data(Bytes(six, 20));
             return t;
         }(),
         "[ONNX] Tensor w holds 20 bytes of raw data instead of 24"},
        {"raw double size",
         [&] {
             auto t = Tensor("w", onnx::TensorProto::FLOAT, {2, 3});
             // 48 bytes, twice the needed size: surplus is refused as well as shortfall.
             t.set_raw_data(Bytes(six, 24) + Bytes(six, 24));
             return t;
         }(),
         "[ONNX] Tensor w holds 48 bytes of raw data instead of 24"},
        {"typed count",
         [] {
             auto t = Tensor("w", onnx::TensorProto::FLOAT, {3});
             t.add_float_data(1.0f);
             return t;
         }(),
         "[ONNX] Tensor w holds 1 values instead of 3"},
        {"no data at all", Tensor("w", onnx::TensorProto::INT64, {2}), "[ONNX] Tensor w holds 0 values instead of 2"},
        {"int8 in int32_data",
         [] {
             // INT8 given through int32_data is refused: for this type only raw data is taken, and
             // the message names the type by its number.
             auto t = Tensor("w", onnx::TensorProto::INT8, {1});
             t.add_int32_data(3);
             return t;
         }(),
         "[ONNX] Tensor w of data type 3 has no raw data"},
        {"string", Tensor("w", onnx::TensorProto::STRING, {1}), "[ONNX] Invalid data type for tensor: w"},
        {"undefined type", Tensor("w", onnx::TensorProto::UNDEFINED, {1}), "[ONNX] Invalid data type for tensor: w"},
        {"unknown type", Tensor("w", 99, {1}), "[ONNX] Invalid data type for tensor: w"},
        {"nine dims", Tensor("w", onnx::TensorProto::FLOAT, {1, 1, 1, 1, 1, 1, 1, 1, 1}),
         "[ONNX] Tensor w has 9 dimensions, at most 8 are supported"},
        {"size above 32 bits", Tensor("w", onnx::TensorProto::UINT8, {1LL << 31}), "[ONNX] Tensor w is too large"},
        {"count overflow", Tensor("w", onnx::TensorProto::FLOAT, {2147483647, 2147483647, 2147483647}),
         "[ONNX] Tensor w is too large"},
        {"bytes overflow", Tensor("w", onnx::TensorProto::DOUBLE, {2147483647, 2147483647, 4}),
         "[ONNX] Tensor w is too large"},
    };
    // Every case must fail with FailureCode and its exact message, and leave no data. In the last
    // three cases only the dims matter. 1 << 31 one-byte values are already too large. In the last
    // two, the byte size runs past 64 bits, so the product must not wrap to a small value.
    for (const auto& c : cases) {
        AllLogLines log;
        Converted result = Convert(c.tensor);
        EXPECT_EQ(result.status.LastCode().Value(), FailureCode) << c.what;
        EXPECT_EQ(result.status.LastDesc(), c.error) << c.what;
        EXPECT_FALSE(result.operand.data.HasData()) << c.what;
    }
}

TEST(OnnxTensorData, HugeDeclaredSizeAllocatesNothing) {
    // 4 GiB declared over 4 bytes of data: refused before any allocation
    // (the sanitizer build fails an allocation of that size).
    onnx::TensorProto t = Tensor("w", onnx::TensorProto::FLOAT, {1 << 30});
    // Four bytes against 1 << 30 floats, a declared size of 4294967296 bytes. The message shows
    // the size is computed in 64 bits.
    t.set_raw_data(std::string(4, '\0'));
    EXPECT_EQ(Convert(t).status.LastDesc(), "[ONNX] Tensor w holds 4 bytes of raw data instead of 4294967296");
    // 2^33 int64 values are declared beside one given value, and this is refused too.
    onnx::TensorProto typed = Tensor("w", onnx::TensorProto::INT64, {1 << 30, 8});
    typed.add_int64_data(1);
    EXPECT_FALSE(Convert(typed).status.IsOk());
}

// A scratch folder with a model folder inside and a file outside it.
class OnnxExternalData : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so each test gets its own scratch tree.
        mRoot = std::string(KOVA_TEST_BINARY_DIR) + "/external-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears any folder left under the same name before it is created again.
        std::system(("rm -rf '" + mRoot + "'").c_str());
        ASSERT_EQ(mkdir(mRoot.c_str(), 0755), 0);
        // Ends in a slash, so messages join it directly to a file name.
        mModelDir = mRoot + "/models/";
        ASSERT_EQ(mkdir(mModelDir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((mModelDir + "sub").c_str(), 0755), 0);
        // Forty floats: element i is i * 0.5, giving 0, 0.5, ..., 19.5.
        for (int i = 0; i < 40; ++i) mValues.push_back(static_cast<float>(i) * 0.5f);
        // w.bin holds all 160 bytes and sub/v.bin the first 16. secret.bin, outside the models
        // folder, holds the same 160, so a location that reached it would read real data.
        Write(mModelDir + "w.bin", Bytes(mValues.data(), mValues.size() * 4));
        Write(mModelDir + "sub/v.bin", Bytes(mValues.data(), 16));
        Write(mRoot + "/secret.bin", Bytes(mValues.data(), mValues.size() * 4));
    }
    // Removes the whole scratch tree, links and FIFO included.
    void TearDown() override { std::system(("rm -rf '" + mRoot + "'").c_str()); }

    static void Write(const std::string& path, const std::string& bytes) {
        // Binary and truncating, so each file holds exactly the given bytes.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // A FLOAT tensor of `count` elements with the given external entries.
    static onnx::TensorProto External(int64_t count, const std::vector<std::pair<std::string, std::string>>& entries) {
        // Marks the data as external; each pair becomes one key/value entry, in the given order.
        onnx::TensorProto t = Tensor("w", onnx::TensorProto::FLOAT, {count});
        t.set_data_location(onnx::TensorProto::EXTERNAL);
        for (const auto& entry : entries) {
            auto* kv = t.add_external_data();
            kv->set_key(entry.first);
            kv->set_value(entry.second);
        }
        return t;
    }

    std::string mRoot;
    std::string mModelDir;
    std::vector<float> mValues;
};

TEST_F(OnnxExternalData, ReadsFromTheModelsFolder) {
    // Offset 16 skips four floats, so elements 4 to 7 are read. The checksum entry does not cause
    // a failure.
    Converted c = Convert(External(4, {{"location", "w.bin"}, {"offset", "16"}, {"checksum", "abc"}}), mModelDir);
    ASSERT_TRUE(c.status.IsOk()) << c.status.FullDesc();
    EXPECT_EQ(ValuesOf<float>(c.operand), std::vector<float>(mValues.begin() + 4, mValues.begin() + 8));
    EXPECT_EQ(ShapeOf(c.operand), (std::vector<int>{4}));

    // A length of 16, the size of 4 floats, is accepted.
    c = Convert(External(4, {{"location", "sub/v.bin"}, {"length", "16"}}), mModelDir);
    ASSERT_TRUE(c.status.IsOk()) << c.status.FullDesc();
    EXPECT_EQ(ValuesOf<float>(c.operand), std::vector<float>(mValues.begin(), mValues.begin() + 4));

    // A symbolic link that stays inside the folder is followed.
    ASSERT_EQ(symlink("w.bin", (mModelDir + "inside.bin").c_str()), 0);
    // inside.bin points to w.bin in the same folder, so all 40 values are read through it.
    c = Convert(External(40, {{"location", "inside.bin"}}), mModelDir);
    ASSERT_TRUE(c.status.IsOk()) << c.status.FullDesc();
    EXPECT_EQ(ValuesOf<float>(c.operand), mValues);
}

TEST_F(OnnxExternalData, LocationMustStayInsideTheModelsFolder) {
    // link.bin points to secret.bin outside the folder, and up points to the root folder itself.
    ASSERT_EQ(symlink((mRoot + "/secret.bin").c_str(), (mModelDir + "link.bin").c_str()), 0);
    ASSERT_EQ(symlink(mRoot.c_str(), (mModelDir + "up").c_str()), 0);
    const struct {
        std::string location;
        std::string error;
    } cases[] = {
        {mRoot + "/secret.bin", "must be a relative path inside the model's folder: " + mRoot + "/secret.bin"},
        {"../secret.bin", "must be a relative path inside the model's folder: ../secret.bin"},
        {"sub/../../secret.bin", "must be a relative path inside the model's folder: sub/../../secret.bin"},
        {"..\\secret.bin", "must be a relative path inside the model's folder: ..\\secret.bin"},
        {"", "must be a relative path inside the model's folder: "},
        {"link.bin", "leads outside the model's folder: link.bin"},
        {"up/secret.bin", "leads outside the model's folder: up/secret.bin"},
    };
    // Absolute paths, .. steps, a backslash form and an empty name are refused by their text. The
    // two links pass that check and are refused once resolved, as leading outside.
    for (const auto& c : cases) {
        Converted result = Convert(External(40, {{"location", c.location}}), mModelDir);
        EXPECT_EQ(result.status.LastCode().Value(), FailureCode) << c.location;
        EXPECT_EQ(result.status.LastDesc(), "[ONNX] External data location of tensor w " + c.error) << c.location;
        EXPECT_FALSE(result.operand.data.HasData());
    }
}

TEST_F(OnnxExternalData, RangeMustLieInsideTheFileAndMatchTheTensor) {
    const struct {
        int64_t count;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string error;
    } cases[] = {
        {4, {{"location", "w.bin"}, {"offset", "150"}}, "[ONNX] External data of tensor w lies beyond the end of "},
        {4,
         {{"location", "w.bin"}, {"offset", "9223372036854775807"}},
         "[ONNX] External data of tensor w lies beyond the end of "},
        {41, {{"location", "w.bin"}}, "[ONNX] External data of tensor w lies beyond the end of "},
        {4, {{"location", "w.bin"}, {"length", "8"}}, "[ONNX] External data of tensor w holds 8 bytes instead of 16"},
        {4,
         {{"location", "w.bin"}, {"length", "160"}},
         "[ONNX] External data of tensor w holds 160 bytes instead of 16"},
        {4,
         {{"location", "w.bin"}, {"offset", "-4"}},
         "[ONNX] External data of tensor w has an invalid offset or length"},
        {4,
         {{"location", "w.bin"}, {"offset", "12abc"}},
         "[ONNX] External data of tensor w has an invalid offset or length"},
        {4, {{"location", "w.bin"}, {"hash", "0"}}, "[ONNX] External data of tensor w has an invalid key: hash"},
    };
    // w.bin holds 160 bytes. Offset 150 plus 16 bytes passes its end, as do the largest int64
    // offset and 41 floats (164 bytes). A length must equal the tensor's 16 bytes exactly, even
    // when the file has more. A negative or non-numeric offset is refused, and so is an unknown
    // key.
    for (const auto& c : cases) {
        AllLogLines log;
        Converted result = Convert(External(c.count, c.entries), mModelDir);
        EXPECT_EQ(result.status.LastCode().Value(), FailureCode) << c.error;
        // Only the prefix is compared, since some messages go on past it.
        EXPECT_EQ(result.status.LastDesc().substr(0, c.error.size()), c.error);
        EXPECT_FALSE(result.operand.data.HasData());
    }
}

TEST_F(OnnxExternalData, MissingLocationOrFile) {
    AllLogLines log;
    // With no entries at all the code is ModelIOCode, and the same text is also logged as an error
    // line after a colon and a space.
    Converted c = Convert(External(4, {}), mModelDir);
    EXPECT_EQ(c.status.LastCode().Value(), ModelIOCode);
    EXPECT_EQ(c.status.LastDesc(), "ONNX must have location key");
    EXPECT_EQ(log.Errors(), (Names{": ONNX must have location key"}));

    // Entries present but no location give a different message, one that names the tensor.
    c = Convert(External(4, {{"offset", "0"}}), mModelDir);
    EXPECT_EQ(c.status.LastCode().Value(), ModelIOCode);
    EXPECT_EQ(c.status.LastDesc(), "No location kv for external data of tensor: w");

    c = Convert(External(4, {{"location", "missing.bin"}}), mModelDir);
    EXPECT_EQ(c.status.LastCode().Value(), ModelIOCode);
    EXPECT_EQ(c.status.LastDesc(), "Failed to open external file: " + mModelDir + "missing.bin");

    // A folder of that name exists but cannot be opened as a file.
    c = Convert(External(4, {{"location", "sub"}}), mModelDir); // a folder
    EXPECT_EQ(c.status.LastCode().Value(), ModelIOCode);
    EXPECT_EQ(c.status.LastDesc(), "Failed to open external file: " + mModelDir + "sub");
}

// Files that are no regular files are refused before anything opens them: a
// FIFO without a writer would otherwise hold the load forever.
TEST_F(OnnxExternalData, OnlyRegularFilesAreRead) {
    // A FIFO in the models folder and a link to it. Both must fail with the open error, the link
    // even after it is followed.
    ASSERT_EQ(mkfifo((mModelDir + "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.bin", (mModelDir + "link.bin").c_str()), 0);
    for (const char* location : {"pipe.bin", "link.bin"}) {
        SCOPED_TRACE(location);
        AllLogLines log;
        Converted c = Convert(External(4, {{"location", location}}), mModelDir);
        EXPECT_EQ(c.status.LastCode().Value(), ModelIOCode);
        // rfind at position 0 checks that the message starts with the prefix.
        EXPECT_EQ(c.status.LastDesc().rfind("Failed to open external file: ", 0), 0u) << c.status.LastDesc();
    }
}

TEST_F(OnnxExternalData, EmptyModelFolderIsTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The model folder becomes the working directory, so the empty folder argument resolves there.
    ASSERT_EQ(chdir(mModelDir.c_str()), 0);
    Converted inside = Convert(External(2, {{"location", "w.bin"}}), "");
    Converted outside = Convert(External(2, {{"location", "../secret.bin"}}), "");
    // The old directory is restored before any assertion, so a failed ASSERT cannot leave the
    // process inside the folder that TearDown deletes.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(inside.status.IsOk()) << inside.status.FullDesc();
    EXPECT_EQ(ValuesOf<float>(inside.operand), std::vector<float>(mValues.begin(), mValues.begin() + 2));
    // ../secret.bin is still refused when the folder is empty.
    EXPECT_FALSE(outside.status.IsOk());
}

} // namespace onnx_tensor_data_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
