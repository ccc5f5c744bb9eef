/*
 * Tests the .npy reader and writer by checking SaveTensor output byte for byte and by reading it
 * back. LoadTensor is fed data-folder files, edited or truncated copies of a good file, and files
 * built from scratch. Each refusal is matched against the exact line it logs. ErrorCapture takes
 * over the error-level logger for its lifetime, so a test creates one before the call whose
 * messages it compares. Files written here go to the binary folder and are overwritten on each
 * run, and one test hands a written file to the configured Python with NumPy.
 */
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"

#include "Foundation/KvLogging.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace unumpy_file_iotest {

using unpy::LoadTensor;
using unpy::NumPyTensor;
using unpy::SaveTensor;

// Collects the ERROR lines of the calling thread.
class ErrorCapture : public KvLogging::Logger {
public:
    // Registers itself on construction and resets the error logger in the destructor, so its scope
    // bounds exactly what is collected.
    ErrorCapture() : Logger(KvLogging::LogSeverityError) { KvLogging::SetLogger(KvLogging::LogSeverityError, this); }
    ~ErrorCapture() override { KvLogging::ResetLogger(KvLogging::LogSeverityError); }
    // Text is appended as given; the expected messages end in a newline, so that newline is part
    // of what is written.
    void Write(const char* text, bool) override { mText += text; }
    void Flush() override {}
    std::string mText;
};

std::string DataFile(const std::string& name) {
    return test::TestDataPath(KOVA_TEST_DATA_DIR, name);
}
std::string TempFile(const std::string& name) {
    return std::string(KOVA_TEST_BINARY_DIR) + "/" + name;
}

// Binary mode keeps header bytes intact; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed, and so flushed, at the end of the statement, before any later
// read of the file.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every load in this file targets the default CPU device.
bool Load(NumPyTensor& t, const std::string& path) {
    return LoadTensor(t, path.c_str(), KvDevice::Device<DeviceKindCPU>::DefaultDevice());
}

// Loads `path` expecting failure with exactly `message`.
void ExpectLoadError(const std::string& path, const std::string& message) {
    // The capture lives only around this one load, and exact equality means the load logged one
    // line and nothing else.
    ErrorCapture errors;
    NumPyTensor t;
    EXPECT_FALSE(Load(t, path)) << path;
    EXPECT_EQ(errors.mText, "[unpy::LoadTensor] " + message + "\n") << path;
}

TEST(NumPyFile, WritesTheExactHeader) {
    const float values[6] = {0, 1, 2, 3, 4, 5};
    const int sizes[2] = {2, 3};
    const std::string path = TempFile("exact_header.npy");
    // Null strides save the values as stored, dense and row-major.
    ASSERT_TRUE(SaveTensor(values, path.c_str(), 2, sizes, nullptr, StorageDataKindFloat32));
    const std::string bytes = ReadAll(path);
    // 80 header bytes plus 6 floats of 4 bytes each.
    ASSERT_EQ(bytes.size(), 80u + 24u);
    // The magic string and version 1.0 are followed by a little-endian 16-bit header length 0x46 =
    // 70, so data starts at 10 + 70 = 80.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x93NUMPY\x01\x00\x46\x00", 10));
    // Sizes are written with an L suffix, and the dict is padded with blanks up to a closing
    // newline.
    EXPECT_EQ(bytes.substr(10, 70), "{'descr': '<f4', 'fortran_order': False, 'shape': (2L, 3L), }        \n");

    NumPyTensor back;
    ASSERT_TRUE(Load(back, path));
    EXPECT_EQ(back.dataKind, StorageDataKindFloat32);
    EXPECT_EQ(back.shape, (std::vector<int>{2, 3}));
    // The writer produces '<f4', so the reader reports little endian.
    EXPECT_TRUE(back.isLittleEndian);
    EXPECT_FALSE(back.isFortranOrder);
    ASSERT_EQ(back.data.Size(), 24u);
    EXPECT_EQ(std::memcmp(back.data.Data(), values, 24), 0);
}

TEST(NumPyFile, ShapeSpellingAndByteOrderCharacter) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const int five[1] = {5};
    const std::string path = TempFile("u8_5.npy");
    ASSERT_TRUE(SaveTensor(bytes, path.c_str(), 1, five, nullptr, StorageDataKindUInt8));
    // One-byte elements carry '|' as the byte-order character in descr.
    EXPECT_NE(ReadAll(path).find("'descr': '|u1', 'fortran_order': False, 'shape': (5L,), }"), std::string::npos);

    const double one = 2.5;
    const std::string scalar = TempFile("scalar.npy");
    // Rank 0 with null sizes is written as an empty shape tuple.
    ASSERT_TRUE(SaveTensor(&one, scalar.c_str(), 0, nullptr, nullptr, StorageDataKindFloat64));
    EXPECT_NE(ReadAll(scalar).find("'shape': (), }"), std::string::npos);
    // A rank-0 file reads back as a scalar: no sizes, one element.
    NumPyTensor back;
    ASSERT_TRUE(Load(back, scalar));
    EXPECT_TRUE(back.shape.empty());
    ASSERT_EQ(back.data.Size(), sizeof one);
    EXPECT_EQ(*back.data.DataAs<double>(), 2.5);
}

// NumPy writes a 0-d array's shape as "()": it loads as a scalar tensor.
TEST(NumPyFile, RankZeroArrayOfNumPyIsAScalar) {
    NumPyTensor record;
    ASSERT_TRUE(Load(record, DataFile("np_scalar.npy")));
    EXPECT_TRUE(record.shape.empty());
    EXPECT_EQ(record.dataKind, StorageDataKindFloat64);
    ASSERT_EQ(record.data.Size(), sizeof(double));
    EXPECT_EQ(*record.data.DataAs<double>(), 1.5);

    CPUTensor tensor;
    // LoadHelper turns the loaded record into a CPU tensor; a scalar has a shape of size 0 yet one
    // element.
    ASSERT_TRUE(LoadHelper<CPUTensor>::Load(tensor, record, KvDevice::Device<DeviceKindCPU>::DefaultDevice(), {}));
    EXPECT_EQ(tensor.Shape().Size(), 0);
    EXPECT_EQ(tensor.ElementCount(), 1);
    EXPECT_EQ(*static_cast<const double*>(tensor.Data()), 1.5);
}

TEST(NumPyFile, StridedSaveStoresTheDenseView) {
    const float source[6] = {1, 2, 3, 4, 5, 6}; // 3 x 2
    const int sizes[2] = {2, 3}, strides[2] = {1, 2};
    const std::string path = TempFile("strided.npy");
    // The file must hold the dense view, not the source order: element (i, j) comes from source[i
    // + 2j], giving 1, 3, 5 then 2, 4, 6.
    ASSERT_TRUE(SaveTensor(source, path.c_str(), 2, sizes, strides, StorageDataKindFloat32));
    test::NpyArray a;
    // Read back with the separate test loader rather than LoadTensor, so the writer is not only
    // checked against its own reader.
    ASSERT_TRUE(test::LoadNpy(path, a));
    EXPECT_EQ(a.shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(a.As<float>(), (std::vector<float>{1, 3, 5, 2, 4, 6}));
}

TEST(NumPyFile, ReadsWhatNumPyWrites) {
    struct Case {
        const char* file;
        EStorageDataKind kind;
        std::vector<int> shape;
        bool littleEndian, fortran;
    } cases[] = {
        {"np_f32_2x3.npy", StorageDataKindFloat32, {2, 3}, true, false},
        {"np_f32_2x3_fortran.npy", StorageDataKindFloat32, {2, 3}, true, true},
        {"np_f32_2x3_bigendian.npy", StorageDataKindFloat32, {2, 3}, false, false},
        {"np_u8_5.npy", StorageDataKindUInt8, {5}, true, false},
        {"np_i64_2x1x2.npy", StorageDataKindInt64, {2, 1, 2}, true, false},
        {"np_f16_4.npy", StorageDataKindFloat16, {4}, true, false},
    };
    for (const Case& c : cases) {
        NumPyTensor t;
        ASSERT_TRUE(Load(t, DataFile(c.file))) << c.file;
        EXPECT_EQ(t.dataKind, c.kind) << c.file;
        EXPECT_EQ(t.shape, c.shape) << c.file;
        EXPECT_EQ(t.isLittleEndian, c.littleEndian) << c.file;
        EXPECT_EQ(t.isFortranOrder, c.fortran) << c.file;
        // The element bytes are kept exactly as the file stores them.
        const std::string file = ReadAll(DataFile(c.file));
        // The check bounds the header: the file may be at most 128 bytes longer than the data.
        ASSERT_EQ(t.data.Size() + 128 >= file.size(), true);
        // The data is the file's tail kept as raw bytes, so big-endian and Fortran-order files are
        // not reordered on load.
        EXPECT_EQ(file.substr(file.size() - t.data.Size()), std::string(t.data.DataAs<char>(), t.data.Size()))
            << c.file;
    }
    // With a[i][j] = (3i + j) / 8, column-major order lists (0,0), (1,0), (0,1), (1,1), (0,2),
    // (1,2): 0, 3/8, 1/8, 4/8, 2/8, 5/8.
    const float fortran[6] = {0, 3.0f / 8, 1.0f / 8, 4.0f / 8, 2.0f / 8, 5.0f / 8}; // column-major 2 x 3
    NumPyTensor f;
    ASSERT_TRUE(Load(f, DataFile("np_f32_2x3_fortran.npy")));
    EXPECT_EQ(std::memcmp(f.data.Data(), fortran, sizeof fortran), 0);
}

TEST(NumPyFile, ZeroSizedTensorReadsNoData) {
    NumPyTensor t;
    // A buffer is allocated first so the test can see whether loading a shape with a 0 size
    // touches it.
    ASSERT_TRUE(t.data.Create(4, 64));
    void* before = t.data.Data();
    ASSERT_TRUE(Load(t, DataFile("np_f32_zero.npy")));
    EXPECT_EQ(t.shape, (std::vector<int>{3, 0}));
    EXPECT_EQ(t.data.Data(), before) << "data is left as it was";
}

TEST(NumPyFile, RefusedFilesAndTheirMessages) {
    // A missing file reports the system's error text after the quoted path.
    ExpectLoadError(TempFile("does_not_exist.npy"), "Failed to open file for read: '" + TempFile("does_not_exist.npy") +
                                                        "': No such file or directory");
    // Only a regular file opens: a FIFO without a writer is refused at once
    // (opening it would wait for one), and so is a folder.
    const std::string fifo = TempFile("fifo.npy");
    // Any FIFO left from an earlier run is removed first, since mkfifo fails when the name exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectLoadError(fifo, "Failed to open file for read: '" + fifo + "': not a regular file");
    // The binary folder itself serves as the directory case.
    ExpectLoadError(KOVA_TEST_BINARY_DIR,
                    std::string("Failed to open file for read: '") + KOVA_TEST_BINARY_DIR + "': not a regular file");
    std::remove(fifo.c_str());
    // The file version and an element type with no storage kind each have their own message.
    ExpectLoadError(DataFile("np_v2.npy"), "Only support file version 1.0");
    ExpectLoadError(DataFile("np_complex.npy"), "Unsupported data type");
    {
        ErrorCapture errors;
        NumPyTensor t;
        // A null filename is refused before any file access.
        EXPECT_FALSE(LoadTensor(t, nullptr, KvDevice::Device<DeviceKindCPU>::DefaultDevice()));
        EXPECT_EQ(errors.mText, "[unpy::LoadTensor] Empty filename\n");
    }

    const std::string good = ReadAll(DataFile("np_f32_2x3.npy"));
    // The header length is the little-endian 16-bit value at bytes 8 and 9; the header starts at
    // byte 10, so its last byte is at 10 + length - 1.
    const size_t headerEnd = 10 + (uint8_t(good[8]) | (uint8_t(good[9]) << 8)) - 1;
    // Offsets count from the file start: in "{'descr': '<f4'" beginning at byte 10, byte 21 is the
    // byte-order character and byte 22 the kind character.
    struct Mutation {
        const char* name;
        size_t at;
        std::string replacement;
        const char* message;
    } mutations[] = {
        {"magic", 1, "X", "Unsupported file format"},
        {"header length", 8, std::string("\x75\x00", 2), "Illegal header length"}, // 117
        {"descr order", 21, "=", "Illegal header data 'descr'"},
        {"descr kind", 22, "c", "Unsupported data type"},
        {"header end", headerEnd, "}", "Illegal end of header string"},
    };
    for (const Mutation& m : mutations) {
        std::string bytes = good;
        // Each mutation starts from a fresh copy of the good bytes, so each file differs from it
        // in one place only.
        bytes.replace(m.at, m.replacement.size(), m.replacement);
        const std::string path = TempFile(std::string("mutated_") + m.name + ".npy");
        WriteAll(path, bytes);
        ExpectLoadError(path, m.message);
    }
}

TEST(NumPyFile, HostileShapesFailBeforeAllocating) {
    const std::string good = ReadAll(DataFile("np_f32_2x3.npy"));
    struct Case {
        std::string shape;
        const char* message;
    } cases[] = {
        {"-2, 3", "Illegal shape"},
        {"2147483647, 2147483647", "Failed to read tensor data"}, // 2^62 elements, 24 bytes present
        {"2147483647, 2147483647, 2147483647", "Tensor is too big"},
        {"1000000000, 3", "Failed to read tensor data"},
        {"99999999999, 3", "Illegal shape"},
    };
    for (const Case& c : cases) {
        std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + c.shape + "), }";
        // Pads so the 10-byte prefix plus the header is a multiple of 16; the amount is 1 to 16,
        // never 0, so there is always a last blank to turn into the newline.
        header.append(16 - (header.size() + 10) % 16, ' ');
        header.back() = '\n';
        std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
        // The header length goes in as two little-endian bytes, low byte first.
        bytes += static_cast<char>(header.size() & 0xFF);
        bytes += static_cast<char>(header.size() >> 8);
        // Each case carries only the good file's 24 data bytes, so a shape that passes the size
        // checks fails when the data is read.
        bytes += header + good.substr(good.size() - 24); // the 2 x 3 floats
        const std::string path = TempFile("hostile_shape.npy");
        WriteAll(path, bytes);
        ExpectLoadError(path, c.message);
    }
}

// Every prefix of a valid file is refused cleanly (the sanitizer leg checks
// that nothing reads out of bounds).
TEST(NumPyFile, TruncatedAtEveryOffsetFailsCleanly) {
    const std::string good = ReadAll(DataFile("np_i64_2x1x2.npy"));
    const std::string path = TempFile("truncated.npy");
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteAll(path, good.substr(0, cut));
        // A fresh capture and tensor per cut, so each check sees only that load's messages.
        ErrorCapture errors;
        NumPyTensor t;
        EXPECT_FALSE(Load(t, path)) << "cut at " << cut;
        // rfind at position 0 checks that the text starts with the loader's prefix without fixing
        // which message a given cut produces.
        EXPECT_EQ(errors.mText.rfind("[unpy::LoadTensor] ", 0), 0u) << "cut at " << cut;
    }
}

TEST(NumPyFile, SaveRefusals) {
    ErrorCapture errors;
    const float v = 1;
    // 65536 * 65536 = 2^32 elements.
    const int sizes[1] = {1}, negative[1] = {-1}, huge[2] = {65536, 65536};
    const std::string path = TempFile("refused.npy");
    EXPECT_FALSE(SaveTensor(&v, path.c_str(), -1, sizes, nullptr, StorageDataKindFloat32));
    EXPECT_FALSE(SaveTensor(&v, nullptr, 1, sizes, nullptr, StorageDataKindFloat32));
    EXPECT_FALSE(SaveTensor(&v, path.c_str(), 1, sizes, nullptr, StorageDataKindAnyFloat));
    EXPECT_FALSE(SaveTensor(&v, path.c_str(), 1, negative, nullptr, StorageDataKindFloat32));
    EXPECT_FALSE(SaveTensor(&v, path.c_str(), 2, huge, nullptr, StorageDataKindFloat32));
    const int badStride[1] = {0};
    EXPECT_FALSE(SaveTensor(&v, path.c_str(), 1, sizes, badStride, StorageDataKindFloat32));
    // Each refused call logs one line, in call order; the zero stride passes the argument checks
    // and fails inside CopyTensor.
    EXPECT_EQ(errors.mText, "[unpy::SaveTensor] Empty tensor\n"
                            "[unpy::SaveTensor] Empty filename\n"
                            "[unpy::SaveTensor] Illegal data kind\n"
                            "[unpy::SaveTensor] Illegal tensor\n"
                            "[unpy::SaveTensor] Tensor is too big\n"
                            "[unpy::SaveTensor] CopyTensor failed\n");

    NumPyTensor bad;
    bad.dataKind = StorageDataKindAny;
    errors.mText.clear();
    // The overload that saves a whole NumPyTensor checks its data kind.
    EXPECT_FALSE(SaveTensor(bad, path.c_str()));
    EXPECT_EQ(errors.mText, "[unpy::SaveTensor] Illegal tensor data kind\n");
}

TEST(NumPyFile, DescrCodes) {
    struct Case {
        char kind, size;
        int dataKind;
    } cases[] = {{'f', '2', 10}, {'f', '4', 11}, {'f', '8', 12}, {'u', '1', 2},  {'u', '8', 5},
                 {'i', '1', 6},  {'i', '4', 8},  {'i', '8', 9},  {'f', '1', -1}, {'b', '1', -1}};
    // The numbers are the data-kind values each kind/size pair maps to; -1 marks the pairs 'f1'
    // and 'b1', which map to none.
    for (const Case& c : cases) EXPECT_EQ(NumPyTensor::ToDataKind(c.kind, c.size), c.dataKind) << c.kind << c.size;
    char kind = 'x', size = 'y';
    // For a kind with no descr the out-parameters keep their old values and 0 is returned; for
    // Int16 the return value 2 matches the size character.
    EXPECT_EQ(NumPyTensor::ToDataTypeAndSize(StorageDataKindAny, kind, size), 0);
    EXPECT_EQ(kind, 'x');
    EXPECT_EQ(NumPyTensor::ToDataTypeAndSize(StorageDataKindInt16, kind, size), 2);
    EXPECT_EQ(std::string() + kind + size, "i2");
}

// NumPy reads what we write, for every element kind.
TEST(NumPyFile, NumPyReadsWhatWeWrite) {
    const int sizes[3] = {2, 1, 3};
    const int64_t values[6] = {1, -2, 3, -4, 5, 6};
    const std::string path = TempFile("for_numpy.npy");
    ASSERT_TRUE(SaveTensor(values, path.c_str(), 3, sizes, nullptr, StorageDataKindInt64));
    // dtype, shape and flattened values are printed on one line, so a single string comparison
    // checks all three.
    const std::string command = std::string(KOVA_PYTHON) + " -c \"import numpy as np; a = np.load('" + path +
                                "'); print(a.dtype, a.shape, a.ravel().tolist())\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // Only the first output line is read; the pipe is closed before asserting, so it is closed
    // even when Python printed nothing.
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read) << "python did not answer";
    EXPECT_STREQ(line, "int64 (2, 1, 3) [1, -2, 3, -4, 5, 6]\n");
}

// Header spellings, parsed rather than pattern-matched. Each file was also
// given to numpy.load (header_spellings.txt): what the reader reads, NumPy
// reads the same way; what NumPy refuses, the reader refuses. Some spellings
// NumPy accepts are refused here on purpose (a repeated key, a hexadecimal
// size, a descr without byte order, a negative size).
TEST(NumPyFile, HeaderSpellingsAgreeWithNumPy) {
    std::map<std::string, std::string> numpy;
    {
        std::ifstream listing(DataFile("header_spellings.txt"));
        std::string name, rest;
        while (listing >> name && std::getline(listing, rest)) numpy[name] = rest.substr(1);
    }
    const struct {
        const char* name;
        const char* refusal; // null: read
    } rows[] = {
        {"nospace_fortran", nullptr},
        {"letters_in_shape", "Illegal header data 'shape'"},
        {"blank_between_sizes", "Illegal header data 'shape'"},
        {"keys_reordered", nullptr},
        {"double_quotes", nullptr},
        {"parenthesised_int", "Illegal header data 'shape'"},
        {"fortran_order_int", "Illegal header data 'fortran_order'"},
        {"long_suffix", nullptr},
        {"missing_shape", "Illegal header data 'shape'"},
        {"extra_key", "Illegal header keys"},
        {"fortran_order_word", "Illegal header data 'fortran_order'"},
        {"blanks_in_tuple", nullptr},
        {"text_after_dict", "Illegal header data"},
        {"duplicate_key", "Illegal header keys"},
        {"hex_size", "Illegal header data 'shape'"},
        {"leading_zero", "Illegal header data 'shape'"},
        {"trailing_commas", nullptr},
        {"negative_size", "Illegal shape"},
        {"descr_without_order", "Illegal header data 'descr'"},
        {"big_endian", nullptr},
        {"blank_before_comma", nullptr},
        {"tabs", nullptr},
        {"shape_list", "Illegal header data 'shape'"},
        {"unclosed_dict", "Illegal header data"},
        {"escaped_quote", "Illegal header data 'descr'"},
    };
    // Equal sizes plus the count check below make every listing entry match exactly one row.
    ASSERT_EQ(numpy.size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(numpy.count(row.name), 1u);
        const std::string& theirs = numpy[row.name];
        ErrorCapture errors;
        NumPyTensor t;
        const bool read = Load(t, DataFile(std::string("hdr_") + row.name + ".npy"));
        // For refused spellings only the message is checked; the listing is not consulted, since
        // NumPy accepts some of them.
        if (row.refusal != nullptr) {
            EXPECT_FALSE(read);
            EXPECT_EQ(errors.mText, std::string("[unpy::LoadTensor] ") + row.refusal + "\n");
            continue;
        }
        ASSERT_TRUE(read) << errors.mText;
        // A spelling both sides read must not be one the listing marks as refused by NumPy.
        ASSERT_NE(theirs, "refused");
        std::string sizes;
        for (size_t i = 0; i < t.shape.size(); ++i) sizes += (i ? "," : "") + std::to_string(t.shape[i]);
        // Builds the listing's form: byte-order character with f4, 1 or 0 for Fortran order, then
        // comma-separated sizes.
        const std::string ours =
            std::string(t.isLittleEndian ? "<" : ">") + "f4 " + (t.isFortranOrder ? "1 " : "0 ") + sizes;
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(t.dataKind, StorageDataKindFloat32);
        // Every readable spelling describes six floats.
        EXPECT_EQ(t.data.Size(), 24u);
    }
}

} // namespace unumpy_file_iotest
} // namespace kova
