/*
 * Builds CPU tensors for the data-movement tests from fills or literal values, turns them back
 * into raw bytes, and reads the case list and per-case NumPy arrays that a reference script
 * writes. LoadMoveCases parses cases.txt into key=value maps and keeps only the cases of the
 * requested ops. LoadArrays then reads each case's inputs and expected outputs. ExpectedLike
 * builds an output of the expected shape filled with 0xAB, and ExpectBytes compares what the
 * algorithm wrote with NumPy's bytes. Creation and load failures are recorded as non-fatal gtest
 * failures, so callers test IsCreated or HasFailure before going on.
 */
#include "DataMovementTestUtil.h"

#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

namespace kova {
namespace test {

namespace {

// A failed Create is recorded as a non-fatal failure and the uncreated tensor is still returned,
// so callers check IsCreated before touching Data.
CPUTensor MakeTensor(const std::vector<int>& shape, EStorageDataKind kind, int channels) {
    CPUTensor t;
    TensorShape s;
    // One axis per entry, in order; an empty vector gives a rank-0 shape, which the tests use for
    // one-element scalars.
    for (int d : shape) s.PushBack(d);
    PackingInfo packing;
    packing.channels = channels;
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), s, kind, packing, 64));
    return t;
}

} // namespace

CPUTensor FilledTensor(const std::vector<int>& shape, EStorageDataKind kind, uint8_t fill, int channels) {
    CPUTensor t = MakeTensor(shape, kind, channels);
    if (t.IsCreated()) {
        // Elements times element size: shape {2, 3} in fp32 sets 6 × 4 = 24 bytes.
        std::memset(t.Data(), fill, static_cast<size_t>(t.ElementCount()) * StorageDataKindInfo::GetElementSize(kind));
    }
    return t;
}

template<typename T>
CPUTensor TensorOf(const std::vector<int>& shape, const std::vector<T>& values, int channels) {
    // Stays StorageDataKindAny for any T not listed; only the six types instantiated below link.
    EStorageDataKind kind = StorageDataKindAny;
    if constexpr (std::is_same_v<T, int8_t>) kind = StorageDataKindInt8;
    if constexpr (std::is_same_v<T, uint8_t>) kind = StorageDataKindUInt8;
    if constexpr (std::is_same_v<T, KvFloat::Float16>) kind = StorageDataKindFloat16;
    if constexpr (std::is_same_v<T, int32_t>) kind = StorageDataKindInt32;
    if constexpr (std::is_same_v<T, float>) kind = StorageDataKindFloat32;
    if constexpr (std::is_same_v<T, int64_t>) kind = StorageDataKindInt64;
    CPUTensor t = MakeTensor(shape, kind, channels);
    // A count that differs from the shape's is reported but does not stop the test.
    EXPECT_EQ(static_cast<size_t>(t.ElementCount()), values.size());
    // An empty value list skips the copy, so zero-element shapes need no data.
    if (t.IsCreated() && !values.empty()) std::memcpy(t.Data(), values.data(), values.size() * sizeof(T));
    return t;
}

// The template body lives in this file, so these instantiations are the only element types callers
// can use.
template CPUTensor TensorOf<int8_t>(const std::vector<int>&, const std::vector<int8_t>&, int);
template CPUTensor TensorOf<uint8_t>(const std::vector<int>&, const std::vector<uint8_t>&, int);
template CPUTensor TensorOf<KvFloat::Float16>(const std::vector<int>&, const std::vector<KvFloat::Float16>&, int);
template CPUTensor TensorOf<int32_t>(const std::vector<int>&, const std::vector<int32_t>&, int);
template CPUTensor TensorOf<float>(const std::vector<int>&, const std::vector<float>&, int);
template CPUTensor TensorOf<int64_t>(const std::vector<int>&, const std::vector<int64_t>&, int);

std::vector<int32_t> Iota32(size_t n, int32_t first) {
    std::vector<int32_t> v(n);
    // n = 4, first = 1 gives {1, 2, 3, 4}.
    std::iota(v.begin(), v.end(), first);
    return v;
}

CPUTensor Blank32(const std::vector<int>& shape) {
    // Product of the extents: {} gives 1, any zero extent gives 0.
    int64_t n = 1;
    for (int d : shape) n *= d;
    // -99 marks an unwritten element, so a refusing algorithm must leave the tensor all -99.
    return TensorOf<int32_t>(shape, std::vector<int32_t>(static_cast<size_t>(n), -99));
}

std::vector<float> IotaF(size_t n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

CPUTensor BlankF(const std::vector<int>& shape, int channels) {
    int64_t n = 1;
    for (int d : shape) n *= d;
    // As Blank32, in fp32 with kBlankF, passing the packing channels through for blocked outputs.
    return TensorOf<float>(shape, std::vector<float>(static_cast<size_t>(n), kBlankF), channels);
}

std::vector<uint8_t> BytesOf(const CPUTensor& t) {
    const size_t n = static_cast<size_t>(t.ElementCount()) * StorageDataKindInfo::GetElementSize(t.DataKind());
    // An uncreated tensor yields no bytes, which ExpectBytes pairs with an empty expectation.
    std::vector<uint8_t> b(t.IsCreated() ? n : 0);
    if (!b.empty()) std::memcpy(b.data(), t.Data(), n);
    return b;
}

std::string MoveCase::Get(const std::string& key) const {
    auto it = kv.find(key);
    // A missing key reads as the empty string.
    return it == kv.end() ? std::string() : it->second;
}

int MoveCase::Int(const std::string& key) const {
    // A missing key gives an empty string, on which std::stoi throws std::invalid_argument; Real
    // behaves the same with std::stod.
    return std::stoi(Get(key));
}

double MoveCase::Real(const std::string& key) const {
    return std::stod(Get(key));
}

std::vector<long long> MoveCase::Ints(const std::string& key) const {
    std::vector<long long> v;
    const std::string s = Get(key);
    // Both an absent key and "-" give an empty list; "3,-1,2" gives {3, -1, 2}.
    if (s.empty() || s == "-") return v;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(std::stoll(item));
    return v;
}

std::vector<MoveCase> LoadMoveCases(const char* dataDir, const std::vector<std::string>& ops) {
    std::vector<MoveCase> cases;
    // If the file cannot be opened the first getline fails and no cases are returned.
    std::ifstream in(TestDataPath(dataDir, "cases.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string token;
        MoveCase c;
        // Whitespace separates tokens; a token without '=' is ignored and a repeated key keeps its
        // last value.
        while (ss >> token) {
            const size_t eq = token.find('=');
            // Splits at the first '=', so a value may itself contain '='.
            if (eq != std::string::npos) c.kv[token.substr(0, eq)] = token.substr(eq + 1);
        }
        // A line with no op key or an op not in ops is dropped, blank lines included.
        if (std::find(ops.begin(), ops.end(), c.Get("op")) != ops.end()) cases.push_back(c);
    }
    return cases;
}

Arrays LoadArrays(const char* dataDir, const MoveCase& c) {
    Arrays a;
    // The vectors are sized from nin and nout before any file is read.
    a.in.resize(c.Int("nin"));
    a.out.resize(c.Int("nout"));
    for (size_t i = 0; i < a.in.size(); ++i) {
        // Inputs are <name>_in0.npy, <name>_in1.npy and so on; outputs follow the same pattern
        // with _out.
        EXPECT_TRUE(LoadNpy(TestDataPath(dataDir, c.Name() + "_in" + std::to_string(i) + ".npy"), a.in[i]));
    }
    for (size_t j = 0; j < a.out.size(); ++j) {
        EXPECT_TRUE(LoadNpy(TestDataPath(dataDir, c.Name() + "_out" + std::to_string(j) + ".npy"), a.out[j]));
    }
    return a;
}

namespace {

std::vector<int> ShapeOf(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

} // namespace

int ChannelsAt(const MoveCase& c, const char* key, size_t i) {
    const std::vector<long long> cs = c.Ints(key);
    // With cout=3,0: i = 0 gives 3, i = 1 gives 0, and any later i gives 0.
    return i < cs.size() ? static_cast<int>(cs[i]) : 0;
}

CPUTensor ExpectedLike(const MoveCase& c, const NpyArray& expected, size_t j) {
    // The 0xAB fill makes any element the algorithm leaves unwritten differ from NumPy's bytes.
    return FilledTensor(ShapeOf(expected), KindOfDtype(expected.dtype), 0xAB, ChannelsAt(c, "cout", j));
}

bool Refused(const MoveCase& c) {
    return c.Get("expect") == "refused";
}

void ExpectBytes(const CPUTensor& actual, const NpyArray& expected) {
    // A zero-element expectation requires an output without storage instead of a byte comparison.
    if (expected.ElementCount() == 0) {
        EXPECT_FALSE(actual.IsCreated());
        return;
    }
    EXPECT_EQ(BytesOf(actual), expected.bytes);
}

} // namespace test
} // namespace kova
