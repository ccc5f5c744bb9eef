/*
 * Runs convolutions for the tests in two ways. RunConv picks the element type and layout, and
 * RunAs picks the class from transposed and rank, fills its parameters from the ConvSpec, calls
 * Create with the weight and bias, then Execute once; it tells a failed Create apart from a
 * refused Execute. RunImpl picks the element type, and RunImplAs calls the layout's free computing
 * function with the spec unpacked into positional arguments. LoadConvCases reads cases.txt line by
 * line and loads each case's npy arrays. The remaining helpers move values between float vectors,
 * npy arrays and CPU tensors, and reorder channel-first data to channel-last.
 */
#include "ConvTestSupport.h"

#include "DNN/Reference/URefCnnConv1D.h"
#include "DNN/Reference/URefCnnConv1DTrans.h"
#include "DNN/Reference/URefCnnConv2D.h"
#include "DNN/Reference/URefCnnConv2DTrans.h"
#include "DNN/Reference/URefCnnConv3D.h"
#include "Foundation/KvDevice.h"

#include <fstream>
#include <sstream>

namespace kova {
namespace test {

namespace {

// Splits on commas, so "3,2" gives {3, 2}. Empty text gives an empty vector. std::stoi throws on a
// piece that is not a number.
std::vector<int> ParseInts(const std::string& text) {
    std::vector<int> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(std::stoi(item));
    return v;
}

// Loads TestDataPath(KOVA_TEST_DATA_DIR, name). With `optional` true a failed load is not
// reported; every caller in this file passes false.
NpyArray LoadArray(const std::string& name, bool optional = false) {
    NpyArray a;
    const bool ok = LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, name), a);
    if (!optional) { EXPECT_TRUE(ok) << name; }
    return a;
}

// L is the layout passed by RunConv and T the element type. Each branch reads kernel, stride,
// dilation and pads by index, so each needs at least rank entries. Only the 2D class is given
// `threads`, and only the 1D and 2D classes are given allowPointwise.
template<int L, typename T>
RunResult RunAs(const ConvSpec& s, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias,
                const std::vector<int>& pads, int threads, bool allowPointwise) {
    if (!s.transposed && s.rank == 2) {
        uref::RefCnnConv2DParams p;
        p.kernelH = s.kernel[0];
        p.kernelW = s.kernel[1];
        p.strideH = s.stride[0];
        p.strideW = s.stride[1];
        p.dilationH = s.dilation[0];
        p.dilationW = s.dilation[1];
        p.inChannels = s.inChannels;
        p.outChannels = s.outChannels;
        p.groups = s.groups;
        p.hasBias = s.hasBias;
        uref::RefCnnConv2D<L, T> conv;
        // A failed Create is reported as CreateFailed and Execute is never reached.
        if (!conv.Create(p, weight, bias, threads, false)) return RunResult::CreateFailed;
        return conv.Execute(out, in, pads[0], pads[1], allowPointwise) ? RunResult::Ran : RunResult::Refused;
    }
    // Maps Execute's bool to Ran or Refused for the branches below.
    auto result = [](bool ran) { return ran ? RunResult::Ran : RunResult::Refused; };
    if (!s.transposed && s.rank == 1) {
        uref::RefCnnConv1DParams p;
        p.kernelSize = s.kernel[0];
        p.stride = s.stride[0];
        p.dilation = s.dilation[0];
        p.inChannels = s.inChannels;
        p.outChannels = s.outChannels;
        p.groups = s.groups;
        p.hasBias = s.hasBias;
        uref::RefCnnConv1D<L, T> conv;
        if (!conv.Create(p, weight, bias, false)) return RunResult::CreateFailed;
        return result(conv.Execute(out, in, pads[0], allowPointwise));
    }
    if (!s.transposed && s.rank == 3) {
        uref::RefCnnConv3DParams p;
        p.kernelD = s.kernel[0];
        p.kernelH = s.kernel[1];
        p.kernelW = s.kernel[2];
        p.strideD = s.stride[0];
        p.strideH = s.stride[1];
        p.strideW = s.stride[2];
        p.dilationD = s.dilation[0];
        p.dilationH = s.dilation[1];
        p.dilationW = s.dilation[2];
        p.inChannels = s.inChannels;
        p.outChannels = s.outChannels;
        p.groups = s.groups;
        p.hasBias = s.hasBias;
        uref::RefCnnConv3D<L, T> conv;
        if (!conv.Create(p, weight, bias, false)) return RunResult::CreateFailed;
        return result(conv.Execute(out, in, pads[0], pads[1], pads[2]));
    }
    // The transposed classes take the operator's own parameter record.
    if (s.transposed && s.rank == 2) {
        dnn::DnnOpConv2DTransposeParams op{};
        op.filter2DParams.height = {s.kernel[0], 0, 0, 0, s.stride[0], s.dilation[0]};
        op.filter2DParams.width = {s.kernel[1], 0, 0, 0, s.stride[1], s.dilation[1]};
        op.inputC = s.inChannels;
        op.outputC = s.outChannels;
        op.groups = s.groups;
        op.hasBias = s.hasBias ? 7 : 0;
        uref::RefCnnConv2DTrans<L, T> conv;
        // The class's Params is built from the operator record above.
        if (!conv.Create(typename uref::RefCnnConv2DTrans<L, T>::Params(op), weight, bias, false))
            return RunResult::CreateFailed;
        return result(conv.Execute(out, in, pads[0], pads[1]));
    }
    if (s.transposed && s.rank == 1) {
        dnn::DnnOpConv1DTransposeParams op{};
        op.filter1DParams = {s.kernel[0], 0, 0, 0, s.stride[0], s.dilation[0]};
        op.inputC = s.inChannels;
        op.outputC = s.outChannels;
        op.groups = s.groups;
        op.hasBias = s.hasBias ? 1 : 0;
        uref::RefCnnConv1DTrans<L, T> conv;
        if (!conv.Create(typename uref::RefCnnConv1DTrans<L, T>::Params(op), weight, bias, false))
            return RunResult::CreateFailed;
        return result(conv.Execute(out, in, pads[0]));
    }
    // Reached for transposed rank 3 and for any rank outside 1..3.
    ADD_FAILURE() << "no convolution class for this kind and rank";
    return RunResult::CreateFailed;
}

// E is the element type. The weight is passed as given, so it must already be in the order the
// class holds it.
template<typename E>
bool RunImplAs(const ConvSpec& s, int layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& weight,
               const CPUTensor& bias, const std::vector<int>& pads, int threads) {
    if (!s.transposed && s.rank == 2) {
        using Fn = bool (*)(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int, int, int,
                            int, int, int, int, int, int, bool, int);
        // Casting to one function-pointer type picks the template instantiation with that
        // signature and gives both branches of the conditional the same type.
        Fn impl = layout == 1 ? static_cast<Fn>(uref::Conv2DImplNCS<E>) : static_cast<Fn>(uref::Conv2DImplNSC<E>);
        return impl(out, in, weight, bias, pads[0], pads[1], s.kernel[0], s.kernel[1], s.stride[0], s.stride[1],
                    s.dilation[0], s.dilation[1], s.inChannels, s.outChannels, s.groups, s.hasBias, threads);
    }
    const std::vector<int>& k = s.kernel;
    const std::vector<int>& st = s.stride;
    const std::vector<int>& d = s.dilation;
    if (!s.transposed && s.rank == 1) {
        auto impl = layout == 1 ? uref::Conv1DImplNCS<E> : uref::Conv1DImplNSC<E>;
        return impl(out, in, weight, bias, pads[0], k[0], st[0], d[0], s.inChannels, s.outChannels, s.groups,
                    s.hasBias);
    }
    if (!s.transposed && s.rank == 3) {
        auto impl =
            layout == 1
                ? uref::Conv3DImplNCS<E>
                : static_cast<bool (*)(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int, int, int,
                                       int, int, int, int, int, int, int, int, int, int, int, int, bool)>(
                      uref::Conv2DImplNSC<E>);
        return impl(out, in, weight, bias, pads[0], pads[1], pads[2], k[0], k[1], k[2], st[0], st[1], st[2], d[0], d[1],
                    d[2], s.inChannels, s.outChannels, s.groups, s.hasBias);
    }
    if (s.transposed && s.rank == 2) {
        auto impl = layout == 1 ? uref::Conv2DTransImplNCS<E> : uref::Conv2DTransImplNSC<E>;
        return impl(out, in, weight, bias, pads[0], pads[1], k[0], k[1], st[0], st[1], d[0], d[1], s.inChannels,
                    s.outChannels, s.groups, s.hasBias);
    }
    if (s.transposed && s.rank == 1) {
        auto impl = layout == 1 ? uref::Conv1DTransImplNCS<E> : uref::Conv1DTransImplNSC<E>;
        return impl(out, in, weight, bias, pads[0], k[0], st[0], d[0], s.inChannels, s.outChannels, s.groups,
                    s.hasBias);
    }
    // Reached for transposed rank 3 and for any rank outside 1..3.
    ADD_FAILURE() << "no convolution function for this kind and rank";
    return false;
}

} // namespace

// fp16 runs on KvFloat::NativeFloat16; any other kind takes the float path. RunConv uses
// KvFloat::Float16 for fp16 instead.
bool RunImpl(const ConvSpec& spec, int layout, EStorageDataKind kind, CPUTensor& out, const CPUTensor& in,
             const CPUTensor& weight, const CPUTensor& bias, const std::vector<int>& pads, int threads) {
    if (kind == StorageDataKindFloat16)
        return RunImplAs<KvFloat::NativeFloat16>(spec, layout, out, in, weight, bias, pads, threads);
    return RunImplAs<float>(spec, layout, out, in, weight, bias, pads, threads);
}

// A line starts with the case name, followed by key=value fields. Keys it does not know are
// ignored. For example, "kernel=3,2" sets kernel {3, 2}, and "op=convT" marks the case transposed.
std::vector<ConvCase> LoadConvCases() {
    std::vector<ConvCase> cases;
    std::ifstream file(TestDataPath(KOVA_TEST_DATA_DIR, "cases.txt"));
    EXPECT_TRUE(file.good()) << "cases.txt";
    std::string line;
    while (std::getline(file, line)) {
        // Empty lines are skipped.
        if (line.empty()) continue;
        std::stringstream ss(line);
        ConvCase c;
        ss >> c.name;
        std::string field;
        while (ss >> field) {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            if (key == "op")
                c.spec.transposed = value == "convT";
            else if (key == "rank")
                c.spec.rank = std::stoi(value);
            else if (key == "groups")
                c.spec.groups = std::stoi(value);
            else if (key == "bias")
                c.spec.hasBias = value == "1";
            else if (key == "kernel")
                c.spec.kernel = ParseInts(value);
            else if (key == "stride")
                c.spec.stride = ParseInts(value);
            else if (key == "dilation")
                c.spec.dilation = ParseInts(value);
            else if (key == "pads")
                c.pads = ParseInts(value);
            else if (key == "padsEnd")
                c.padsEnd = ParseInts(value);
            else if (key == "same")
                c.same = value == "1";
            else if (key == "rule")
                c.rule = value == "1";
            else if (key == "exact")
                c.exact = value == "1";
        }
        c.x = LoadArray(c.name + ".x.npy");
        c.w = LoadArray(c.name + ".w.npy");
        c.y = LoadArray(c.name + ".y.npy");
        // The bias array is looked for only when the line has bias=1.
        if (c.spec.hasBias) c.b = LoadArray(c.name + ".b.npy");
        // Axis 1 is read just below, so a case whose x or y has fewer than two axes is reported
        // and dropped.
        if (c.x.shape.size() < 2 || c.y.shape.size() < 2) {
            ADD_FAILURE() << c.name << ": arrays missing";
            continue;
        }
        // The channel counts come from axis 1 of x and y, so the arrays are read as channel-first.
        c.spec.inChannels = static_cast<int>(c.x.shape[1]);
        c.spec.outChannels = static_cast<int>(c.y.shape[1]);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Each extent is narrowed to int.
std::vector<int> SizesOf(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

std::vector<float> FloatsOf(const NpyArray& a) {
    EXPECT_EQ(a.dtype, "<f4");
    return a.As<float>();
}

// Created on the default CPU device. Values are written by flat index, so their count must equal
// the element count, which is checked without stopping. fp16 values are converted one by one
// through Float16(float).
CPUTensor MakeTensor(const std::vector<int>& sizes, const std::vector<float>& values, EStorageDataKind kind) {
    CPUTensor t;
    TensorShape shape;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind));
    EXPECT_EQ(t.ElementCount(), static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        if (kind == StorageDataKindFloat16)
            t.DataAs<KvFloat::Float16>()[i] = KvFloat::Float16(values[i]);
        else
            t.DataAs<float>()[i] = values[i];
    }
    return t;
}

// Reads by flat index. fp16 elements are widened through ToFloat.
std::vector<float> ReadFloats(const CPUTensor& t) {
    std::vector<float> v(static_cast<size_t>(t.ElementCount()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] =
            t.DataKind() == StorageDataKindFloat16 ? t.DataAs<KvFloat::Float16>()[i].ToFloat() : t.DataAs<float>()[i];
    return v;
}

// Copies the storage as 16-bit words: 2 bytes per fp16 element, 4 otherwise. For example, 3 fp32
// elements are 12 bytes, or 6 words. Equal vectors mean equal bits, not just equal values.
std::vector<uint16_t> ReadBits(const CPUTensor& t) {
    const size_t bytes = static_cast<size_t>(t.ElementCount()) * (t.DataKind() == StorageDataKindFloat16 ? 2 : 4);
    std::vector<uint16_t> v(bytes / 2);
    std::memcpy(v.data(), t.Data(), bytes);
    return v;
}

// Moves axis 1 to the end: {2, 4, 5, 6} becomes {2, 5, 6, 4}. Needs at least two sizes.
std::vector<int> ChannelLastSizes(const std::vector<int>& sizes) {
    std::vector<int> out(sizes);
    out.erase(out.begin() + 1);
    out.push_back(sizes[1]);
    return out;
}

// Element (batch i, channel ch, spatial p) moves from (i*c + ch)*spatial + p to (i*spatial + p)*c
// + ch. For example, with sizes {1, 2, 3}, channel 1 at position 0 moves from index 3 to index 1.
std::vector<float> ToChannelLast(const std::vector<int>& sizes, const std::vector<float>& values) {
    const int64_t n = sizes[0], c = sizes[1];
    int64_t spatial = 1;
    for (size_t a = 2; a < sizes.size(); ++a) spatial *= sizes[a];
    std::vector<float> out(values.size());
    for (int64_t i = 0; i < n; ++i)
        for (int64_t ch = 0; ch < c; ++ch)
            for (int64_t p = 0; p < spatial; ++p) out[(i * spatial + p) * c + ch] = values[(i * c + ch) * spatial + p];
    return out;
}

// Layout 1 goes to RunAs<1> and any other value to RunAs<2>. fp16 uses KvFloat::Float16 and every
// other kind uses float.
RunResult RunConv(const ConvSpec& spec, int layout, EStorageDataKind kind, CPUTensor& out, const CPUTensor& in,
                  const CPUTensor& weight, const CPUTensor& bias, const std::vector<int>& pads, int threads,
                  bool allowPointwise) {
    const bool half = kind == StorageDataKindFloat16;
    if (layout == 1)
        return half ? RunAs<1, KvFloat::Float16>(spec, out, in, weight, bias, pads, threads, allowPointwise)
                    : RunAs<1, float>(spec, out, in, weight, bias, pads, threads, allowPointwise);
    return half ? RunAs<2, KvFloat::Float16>(spec, out, in, weight, bias, pads, threads, allowPointwise)
                : RunAs<2, float>(spec, out, in, weight, bias, pads, threads, allowPointwise);
}

} // namespace test
} // namespace kova
