#pragma once

// Reference cases of the convolution tests (made by make_conv_refs.py) and
// one runner that puts a case through the algorithm class of its kind, rank,
// layout and element type.

#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace test {

// What a convolution computes, independent of the class that runs it. The
// weight is always given as (outChannels, inChannels / groups, kernel...).
struct ConvSpec {
    bool transposed = false;
    int rank = 2; // spatial axes
    std::vector<int> kernel, stride, dilation;
    int inChannels = 0;
    int outChannels = 0;
    int groups = 1;
    bool hasBias = false;
};

struct ConvCase {
    std::string name;
    ConvSpec spec;
    std::vector<int> pads, padsEnd;
    bool same = false;  // begin pads from the SAME rule of the filter geometry
    bool rule = false;  // the output size is the geometry's output-size rule
    bool exact = false; // exact in fp32 and fp16 whatever the order of the sums
    NpyArray x, w, b, y;
};

// Every case of cases.txt with its arrays.
std::vector<ConvCase> LoadConvCases();

std::vector<int> SizesOf(const NpyArray& a);
std::vector<float> FloatsOf(const NpyArray& a);

// A dense tensor of `kind` (fp32 or fp16) holding `values`.
CPUTensor MakeTensor(const std::vector<int>& sizes, const std::vector<float>& values, EStorageDataKind kind);
std::vector<float> ReadFloats(const CPUTensor& t);
std::vector<uint16_t> ReadBits(const CPUTensor& t);

// Channel-first sizes and values moved to channel-last (axis 1 to the end).
std::vector<int> ChannelLastSizes(const std::vector<int>& sizes);
std::vector<float> ToChannelLast(const std::vector<int>& sizes, const std::vector<float>& values);

enum class RunResult { Refused, Ran, CreateFailed };

// Creates the class for (spec, layout, kind) with the weight and bias and
// executes it once. layout 1 NCS, 2 NSC; `pads` holds spec.rank begin pads.
RunResult RunConv(const ConvSpec& spec, int layout, EStorageDataKind kind, CPUTensor& out, const CPUTensor& in,
                  const CPUTensor& weight, const CPUTensor& bias, const std::vector<int>& pads, int threads = 1,
                  bool allowPointwise = false);

// Calls the layout's computing function directly, with `weight` already in
// the order the class would hold it (NSC: kernel..., in / groups, out) and
// the tensors exactly as given.
bool RunImpl(const ConvSpec& spec, int layout, EStorageDataKind kind, CPUTensor& out, const CPUTensor& in,
             const CPUTensor& weight, const CPUTensor& bias, const std::vector<int>& pads, int threads = 1);

} // namespace test
} // namespace kova
