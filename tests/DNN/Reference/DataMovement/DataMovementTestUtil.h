#pragma once

// Shared helpers of the data-movement tests: CPU tensors from NumPy arrays or
// literal values, byte comparisons, and the case list the reference script
// writes (cases.txt: one case per line, key=value pairs).

#include "Foundation/KvTensor.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kova {
namespace test {

// A created tensor of the given shape and kind with every byte set to `fill`,
// so that elements an algorithm fails to write stand out.
CPUTensor FilledTensor(const std::vector<int>& shape, EStorageDataKind kind, uint8_t fill = 0xAB, int channels = 0);

// A created tensor holding `values` converted to T, with T's data kind.
template<typename T>
CPUTensor TensorOf(const std::vector<int>& shape, const std::vector<T>& values, int channels = 0);

// 0, 1, 2, ... (from `first`), and an s32 tensor with every element -99:
// the literal-value tests' inputs and untouched outputs.
std::vector<int32_t> Iota32(size_t n, int32_t first = 0);
CPUTensor Blank32(const std::vector<int>& shape);

// The same in fp32, the untouched value being kBlankF.
constexpr float kBlankF = -7.0f;
std::vector<float> IotaF(size_t n, float first);
CPUTensor BlankF(const std::vector<int>& shape, int channels = 0);

std::vector<uint8_t> BytesOf(const CPUTensor& t);

// One line of cases.txt.
struct MoveCase {
    std::map<std::string, std::string> kv;

    std::string Get(const std::string& key) const;
    int Int(const std::string& key) const;
    double Real(const std::string& key) const;
    std::vector<long long> Ints(const std::string& key) const; // "-" is an empty list
    std::string Name() const { return Get("name"); }
};

// The cases of the given ops ("concat", "split", ...).
std::vector<MoveCase> LoadMoveCases(const char* dataDir, const std::vector<std::string>& ops);

// A case's inputs and expected outputs (<name>_in<i>.npy, <name>_out<j>.npy).
struct Arrays {
    std::vector<NpyArray> in;
    std::vector<NpyArray> out;
};
Arrays LoadArrays(const char* dataDir, const MoveCase& c);

// Entry i of the channel-count list `key` ("cin", "cout"); 0 when absent.
int ChannelsAt(const MoveCase& c, const char* key, size_t i);

// An output of the expected array's shape and kind, blocked like output j of
// the case, full of 0xAB.
CPUTensor ExpectedLike(const MoveCase& c, const NpyArray& expected, size_t j);

// Cases the algorithm refuses by design: 8-byte elements in the element-wise
// crop forms and the lane-by-lane channel splits, and an input without
// elements (no storage) to split.
bool Refused(const MoveCase& c);

// The bytes NumPy expects; an empty expectation means an output without storage.
void ExpectBytes(const CPUTensor& actual, const NpyArray& expected);

} // namespace test
} // namespace kova
