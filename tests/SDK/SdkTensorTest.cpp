// Tensors of the public interface: creation over caller memory or own
// memory, shared copies, and .npy files NumPy wrote in every byte and
// element order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Support/KvTestNpy.h"
#include "SdkTestModels.h"
#include "kovaapi/KvApiTensor.h"

namespace sdk_tensor_test {

using namespace kovaapi;

// Sets rank to the vector's length and copies each entry into dims. CreateRefusals builds its
// rank-9 case from eight entries and then overwrites rank, instead of passing nine entries here.
TensorShape Shape(std::vector<int> dims) {
    TensorShape s;
    s.rank = static_cast<int32_t>(dims.size());
    for (size_t d = 0; d < dims.size(); ++d) s.dims[d] = dims[d];
    return s;
}

// Reads the whole file as raw bytes. A missing file leaves the stream unopened, so the iterator
// range is empty and so is the result.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// An address is aligned when it is a multiple of 64. The 64-aligned buffer in CreateRefusals plus
// 4 leaves a remainder of 4 and fails this check.
bool IsAligned64(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 64 == 0;
}

TEST(SdkTensor, FreshTensorIsEmpty) {
    TensorCpu t;
    EXPECT_EQ(t.Ptr(), nullptr);
    EXPECT_EQ(t.Shape().rank, 0);
    EXPECT_EQ(t.DataKind(), StorageDataKindAny);
}

// Each case breaks exactly one rule of Create. Before each attempt, the tensor is rebuilt as a
// filled 3-element int8 tensor. The failed Create must then leave its shape, kind, pointer and
// saved contents untouched.
TEST(SdkTensor, CreateRefusals) {
    // Static storage outlives every case, and the 64-byte alignment makes the plain buffer valid,
    // so only the offset memory + 4 is misaligned.
    alignas(64) static uint8_t memory[256];
    struct Case {
        const char* what;
        TensorShape shape;
        EStorageDataKind kind;
        void* data;
    };
    TensorShape rank9 = Shape({1, 1, 1, 1, 1, 1, 1, 1});
    rank9.rank = 9;
    // The element-count case is 65536 * 65536 = 2^32 elements. The kind case casts a raw value
    // into the enum.
    const Case cases[] = {
        {"rank 9", rank9, StorageDataKindFloat32, nullptr},
        {"rank -1", Shape({}), StorageDataKindFloat32, nullptr},
        {"kind any", Shape({2}), StorageDataKindAny, nullptr},
        {"kind any float", Shape({2}), StorageDataKindAnyFloat, memory},
        {"unaligned caller memory", Shape({2, 3}), StorageDataKindFloat32, memory + 4},
        {"negative dimension", Shape({2, -3}), StorageDataKindFloat32, nullptr},
        {"more than 2^31 - 1 elements", Shape({65536, 65536}), StorageDataKindUInt8, nullptr},
        {"kind beyond fp64", Shape({2}), static_cast<EStorageDataKind>(13), nullptr},
    };
    // The folder is shared by all cases, and kept.npy is overwritten on each pass.
    kova::sdktest::Scratch scratch;
    const std::string saved = scratch.Path("kept.npy");
    for (Case c : cases) {
        // Shape cannot produce a negative rank, so this case is patched by name. The loop variable
        // is a copy, so the cases array keeps rank 0.
        if (std::string(c.what) == "rank -1") c.shape.rank = -1;
        TensorCpu t;
        ASSERT_TRUE(t.Create(Shape({3}), StorageDataKindInt8, nullptr));
        int8_t* before = static_cast<int8_t*>(t.Ptr());
        before[0] = 5, before[1] = -6, before[2] = 7;
        EXPECT_FALSE(t.Create(c.shape, c.kind, c.data)) << c.what;
        // The public shape and kind stay as they were, and so does the
        // engine side: the same memory, and a Save of the old tensor.
        EXPECT_EQ(t.Shape().rank, 1) << c.what;
        EXPECT_EQ(t.DataKind(), StorageDataKindInt8) << c.what;
        EXPECT_EQ(t.Ptr(), before) << c.what;
        // Going through Save and Load checks the engine-side state, not only the cached public
        // getters.
        ASSERT_TRUE(t.Save(saved.c_str())) << c.what;
        TensorCpu back;
        ASSERT_TRUE(back.Load(saved.c_str())) << c.what;
        ASSERT_EQ(back.Shape().rank, 1) << c.what;
        ASSERT_EQ(back.Shape().dims[0], 3) << c.what;
        ASSERT_EQ(back.DataKind(), StorageDataKindInt8) << c.what;
        const int8_t* values = static_cast<const int8_t*>(back.Ptr());
        EXPECT_EQ(values[0], 5) << c.what;
        EXPECT_EQ(values[1], -6) << c.what;
        EXPECT_EQ(values[2], 7) << c.what;
    }
}

// 2x3 fp32 needs 24 bytes and 5 fp32 needs 20, so the second Create fits in the first block. 64x64
// fp32 needs 16384 bytes, which forces a new block that is also 64-aligned.
TEST(SdkTensor, OwnMemoryIsAlignedAndReusedWhenItFits) {
    TensorCpu t;
    ASSERT_TRUE(t.Create(Shape({2, 3}), StorageDataKindFloat32, nullptr));
    void* first = t.Ptr();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsAligned64(first));
    EXPECT_EQ(t.Shape().rank, 2);
    EXPECT_EQ(t.DataKind(), StorageDataKindFloat32);
    ASSERT_TRUE(t.Create(Shape({5}), StorageDataKindFloat32, nullptr)); // smaller: same block
    EXPECT_EQ(t.Ptr(), first);
    ASSERT_TRUE(t.Create(Shape({64, 64}), StorageDataKindFloat32, nullptr)); // larger: a new block
    EXPECT_NE(t.Ptr(), first);
    EXPECT_TRUE(IsAligned64(t.Ptr()));

    // A zero dimension means zero elements. No memory is held, but the shape with its zero is
    // still kept.
    ASSERT_TRUE(t.Create(Shape({4, 0}), StorageDataKindFloat32, nullptr));
    EXPECT_EQ(t.Ptr(), nullptr);
    EXPECT_EQ(t.Shape().dims[1], 0);
}

// Create with caller memory stores that pointer itself. Copy construction and assignment then hand
// on the same pointer, shape and kind.
TEST(SdkTensor, CallerMemoryIsWrappedAndCopiesShareIt) {
    alignas(64) float memory[6] = {1, 2, 3, 4, 5, 6};
    TensorCpu t;
    ASSERT_TRUE(t.Create(Shape({2, 3}), StorageDataKindFloat32, memory));
    EXPECT_EQ(t.Ptr(), memory);

    TensorCpu copy(t);
    EXPECT_EQ(copy.Ptr(), memory);
    EXPECT_EQ(copy.Shape().dims[1], 3);
    TensorCpu assigned;
    ASSERT_TRUE(assigned.Create(Shape({1}), StorageDataKindUInt8, nullptr));
    // Assigning replaces the tensor's own uint8 block with t's view of the caller memory, kind
    // included.
    assigned = t;
    EXPECT_EQ(assigned.Ptr(), memory);
    EXPECT_EQ(assigned.DataKind(), StorageDataKindFloat32);

    // Own memory: a copy writes into the same block, and keeps it after the original goes.
    TensorCpu* own = new TensorCpu();
    ASSERT_TRUE(own->Create(Shape({4}), StorageDataKindInt32, nullptr));
    // The copy shares the block, not the bytes: writing through shared changes what own reads.
    // After own is deleted, shared still reads 77, so the block is not freed with the original.
    TensorCpu shared(*own);
    static_cast<int32_t*>(shared.Ptr())[3] = 77;
    EXPECT_EQ(static_cast<int32_t*>(own->Ptr())[3], 77);
    delete own;
    EXPECT_EQ(static_cast<int32_t*>(shared.Ptr())[3], 77);
}

// Files NumPy wrote: the values arrive in C order and the processor's byte order.
TEST(SdkTensor, LoadsNumPyFilesInEveryOrder) {
    struct Case {
        const char* name;
        EStorageDataKind kind;
    };
    // Each name selects three files: NAME.npy, NAME.want.bin with the expected bytes, and
    // NAME.shape.txt with whitespace-separated dimensions. f32_empty has an empty .want.bin.
    const Case cases[] = {
        {"f32_big_endian", StorageDataKindFloat32},
        {"u16_big_endian", StorageDataKindUInt16},
        {"f64_big_endian_fortran", StorageDataKindFloat64},
        {"s32_fortran", StorageDataKindInt32},
        {"f16_fortran_2x3", StorageDataKindFloat16},
        {"u8_plain", StorageDataKindUInt8},
        {"s64_one", StorageDataKindInt64},
        {"f32_empty", StorageDataKindFloat32},
    };
    for (const Case& c : cases) {
        const std::string base = kova::test::TestDataPath(KOVA_TEST_DATA_DIR, c.name);
        const std::vector<uint8_t> want = ReadBytes(base + ".want.bin");
        const std::vector<uint8_t> shapeBytes = ReadBytes(base + ".shape.txt");
        std::istringstream shapeText(std::string(shapeBytes.begin(), shapeBytes.end()));
        std::vector<int> dims;
        // Reads integers until extraction fails, so an empty shape file yields rank 0.
        for (int d; shapeText >> d;) dims.push_back(d);

        TensorCpu t;
        ASSERT_TRUE(t.Load((base + ".npy").c_str())) << c.name;
        EXPECT_EQ(t.DataKind(), c.kind) << c.name;
        ASSERT_EQ(t.Shape().rank, static_cast<int>(dims.size())) << c.name;
        for (size_t d = 0; d < dims.size(); ++d) EXPECT_EQ(t.Shape().dims[d], dims[d]) << c.name;
        // An empty expected file means zero elements. Load then holds no memory, just as Create
        // does with a zero dimension.
        if (want.empty()) {
            EXPECT_EQ(t.Ptr(), nullptr) << c.name;
            continue;
        }
        ASSERT_NE(t.Ptr(), nullptr) << c.name;
        EXPECT_TRUE(IsAligned64(t.Ptr())) << c.name;
        // Only want.size() bytes are compared, so a tensor's size must already agree through the
        // shape checks above.
        EXPECT_EQ(std::memcmp(t.Ptr(), want.data(), want.size()), 0) << c.name;

        // Saved again and read back by the tests' own reader: the same array, C order.
        kova::sdktest::Scratch scratch;
        const std::string saved = scratch.Path("saved.npy");
        // Save writes C order, so the reader's bytes must equal the .want.bin contents even for
        // files that were Fortran-order or big-endian.
        ASSERT_TRUE(t.Save(saved.c_str())) << c.name;
        kova::test::NpyArray back;
        ASSERT_TRUE(kova::test::LoadNpy(saved, back)) << c.name;
        EXPECT_EQ(back.bytes, want) << c.name;
    }
}

// The element at (i, j) of a 2 x 3 Fortran-order array is stored at j * 2 + i.
TEST(SdkTensor, FortranOrderElementPositions) {
    TensorCpu f16;
    ASSERT_TRUE(f16.Load(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "f16_fortran_2x3.npy").c_str()));
    // arange(6).reshape(2, 3): row-major values 0..5 as fp16 bits.
    const uint16_t want[6] = {0x0000, 0x3C00, 0x4000, 0x4200, 0x4400, 0x4500};
    // The 12 bytes compared are the six fp16 values in row order. Load has therefore reordered the
    // Fortran-order data into C order.
    EXPECT_EQ(std::memcmp(f16.Ptr(), want, sizeof(want)), 0);
}

TEST(SdkTensor, EmptyArraysSaveAndBrokenFilesFail) {
    kova::sdktest::Scratch scratch;
    TensorCpu empty;
    // A [0] tensor saves as a file whose shape is (0,) with no data bytes.
    ASSERT_TRUE(empty.Create(Shape({0}), StorageDataKindFloat32, nullptr));
    const std::string path = scratch.Path("empty.npy");
    ASSERT_TRUE(empty.Save(path.c_str()));
    kova::test::NpyArray back;
    ASSERT_TRUE(kova::test::LoadNpy(path, back));
    EXPECT_EQ(back.shape, std::vector<int64_t>{0});
    EXPECT_TRUE(back.bytes.empty());

    TensorCpu never;
    EXPECT_FALSE(never.Save(scratch.Path("never.npy").c_str())); // one element, no memory

    // A truncated file fails and leaves the tensor as it was.
    const std::vector<uint8_t> whole = ReadBytes(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "f32_big_endian.npy"));
    const std::string cut = scratch.Path("cut.npy");
    // The temporary ofstream writes the file minus its last five bytes and is closed at the end of
    // the statement, before Load opens the file.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), whole.size() - 5);
    TensorCpu t;
    ASSERT_TRUE(t.Create(Shape({2}), StorageDataKindUInt8, nullptr));
    // Three failed loads follow: a short file, a file that does not exist, and a null path. None
    // of them may change the rank-1 uint8 tensor.
    EXPECT_FALSE(t.Load(cut.c_str()));
    EXPECT_FALSE(t.Load(scratch.Path("missing.npy").c_str()));
    EXPECT_FALSE(t.Load(nullptr));
    EXPECT_EQ(t.Shape().rank, 1);
    EXPECT_EQ(t.DataKind(), StorageDataKindUInt8);

    // A rank-0 array (NumPy's shape "()") loads as a scalar.
    TensorCpu scalar;
    // Unlike a zero dimension, rank 0 holds one element, so the pointer is non-null and the value
    // is read directly.
    ASSERT_TRUE(scalar.Load(kova::test::TestDataPath(KOVA_TEST_DATA_DIR, "s64_scalar.npy").c_str()));
    EXPECT_EQ(scalar.Shape().rank, 0);
    EXPECT_EQ(scalar.DataKind(), StorageDataKindInt64);
    ASSERT_NE(scalar.Ptr(), nullptr);
    EXPECT_EQ(*static_cast<const int64_t*>(scalar.Ptr()), -5);
}

} // namespace sdk_tensor_test
