// Refusals of the convolution functions: each row spoils one thing of a
// call that otherwise runs, and the function must return false with the
// output exactly as it was. The weight is handed over in the order the
// classes hold it, so that wrong sizes reach the check instead of the load.

#include "ConvTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace kova {
namespace test {
namespace conv_refusal_test {

// Copies the shape into a vector, one entry per axis up to Rank(), so a spoil lambda can rebuild a
// tensor of the same sizes with another element kind.
std::vector<int> SizesOfTensor(const CPUTensor& t) {
    return std::vector<int>(t.Shape().Data(), t.Shape().Data() + t.Rank());
}

// One complete call of RunImpl. Each row gets a fresh one from MakeSetup, changes one field and
// passes the rest through unchanged. `layout` is 1 for NCS and 2 for NSC.
struct Setup {
    ConvSpec spec;
    int layout = 1;
    EStorageDataKind kind = StorageDataKindFloat32;
    CPUTensor in, out, weight, bias;
    std::vector<int> pads;
};

// i % 7 gives 0..6, minus 3 gives -3..3, times 0.25 gives -0.75..0.75. For example, i = 0 gives
// -0.75, i = 3 gives 0 and i = 9 gives -0.25. These quarters are exact in fp16 as well as fp32, so
// both kinds hold the same values.
std::vector<float> Ramp(int64_t count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(int(i % 7) - 3) * 0.25f;
    return v;
}

// Product of the sizes. An empty list gives 1.
int64_t Count(const std::vector<int>& sizes) {
    int64_t n = 1;
    for (int s : sizes) n *= s;
    return n;
}

// Tensor sizes with `channels` on the layout's channel axis.
std::vector<int> ImageSizes(int layout, int batch, int channels, int rank, int size) {
    std::vector<int> sizes{batch};
    if (layout == 1) sizes.push_back(channels);
    // Spatial axis a gets size + a, so no two spatial axes have the same extent. For example,
    // layout 1 with batch 2, 4 channels, rank 2 and size 4 gives {2, 4, 4, 5}.
    for (int a = 0; a < rank; ++a) sizes.push_back(size + a);
    if (layout == 2) sizes.push_back(channels);
    return sizes;
}

// The weight as the class holds it.
std::vector<int> HeldWeightSizes(const ConvSpec& s, int layout) {
    std::vector<int> sizes;
    // Integer division: inChannels 5 with groups 2 gives 2, not 2.5.
    const int perGroup = s.inChannels / s.groups;
    // With the default Spec (in 4, out 6, groups 2, kernel {3, 2}), layout 1 gives {6, 2, 3, 2}
    // and layout 2 gives {3, 2, 2, 6}.
    if (layout == 1) sizes = {s.outChannels, perGroup};
    for (int k : s.kernel) sizes.push_back(k);
    if (layout == 2) sizes.insert(sizes.end(), {perGroup, s.outChannels});
    return sizes;
}

// A dense tensor of `sizes` holding the Ramp values in flat order.
CPUTensor Filled(const std::vector<int>& sizes, EStorageDataKind kind) {
    return MakeTensor(sizes, Ramp(Count(sizes)), kind);
}

// Batch 2, input spatial size 4 and output spatial size 3, with a pad of 1 on every axis. The
// output is filled with 7.0 so any write by the function changes its bits.
Setup MakeSetup(const ConvSpec& spec, int layout, EStorageDataKind kind) {
    Setup s;
    s.spec = spec;
    s.layout = layout;
    s.kind = kind;
    s.in = Filled(ImageSizes(layout, 2, spec.inChannels, spec.rank, 4), kind);
    s.out = MakeTensor(ImageSizes(layout, 2, spec.outChannels, spec.rank, 3),
                       std::vector<float>(Count(ImageSizes(layout, 2, spec.outChannels, spec.rank, 3)), 7.0f), kind);
    s.weight = Filled(HeldWeightSizes(spec, layout), kind);
    s.bias = Filled({spec.outChannels}, kind);
    s.pads.assign(spec.rank, 1);
    return s;
}

// Swaps fp32 and fp16. Any other kind maps to fp32.
EStorageDataKind Other(EStorageDataKind kind) {
    return kind == StorageDataKindFloat32 ? StorageDataKindFloat16 : StorageDataKindFloat32;
}

// Adds an extra step to the outermost stride: the tensor is no longer dense.
void Stride(CPUTensor& t) {
    // Shape and element count stay as they are; only the step of axis 0 changes.
    t.Strides()[0] += 1;
}

// `runs` true marks the rows the function must accept. The default false expects a refusal.
struct Row {
    const char* name;
    std::function<void(Setup&)> spoil;
    bool runs = false;
};

// Built once as a function-local static. The lambdas touch only the Setup they are given, so the
// same rows serve every spec, layout and kind.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"unchanged", [](Setup&) {}, true},
        {"input not created", [](Setup& s) { s.in = CPUTensor(); }},
        {"output not created", [](Setup& s) { s.out = CPUTensor(); }},
        {"weight not created", [](Setup& s) { s.weight = CPUTensor(); }},
        {"input of another rank",
         [](Setup& s) {
             std::vector<int> sizes(s.in.Shape().Data(), s.in.Shape().Data() + s.in.Rank());
             // A trailing axis of 1 keeps the element count, so only the rank differs.
             sizes.push_back(1);
             s.in = Filled(sizes, s.kind);
         }},
        {"weight of another rank",
         [](Setup& s) {
             std::vector<int> sizes(s.weight.Shape().Data(), s.weight.Shape().Data() + s.weight.Rank());
             // A leading axis of 1 keeps the element count, so only the rank differs.
             sizes.insert(sizes.begin(), 1);
             s.weight = Filled(sizes, s.kind);
         }},
        {"input of another kind", [](Setup& s) { s.in = Filled(SizesOfTensor(s.in), Other(s.kind)); }},
        {"weight of another kind", [](Setup& s) { s.weight = Filled(SizesOfTensor(s.weight), Other(s.kind)); }},
        {"strided input", [](Setup& s) { Stride(s.in); }},
        {"strided weight", [](Setup& s) { Stride(s.weight); }},
        {"input memory smaller than its shape",
         [](Setup& s) {
             // For NCS the last axis, and for NSC the one before channels, is the last spatial
             // axis. Its extent grows by one, and the strides are recomputed for the larger shape.
             // A failed UpdateStrides ends the lambda through ASSERT_TRUE.
             s.in.Shape()[s.layout == 1 ? s.in.Rank() - 1 : s.in.Rank() - 2] += 1;
             ASSERT_TRUE(s.in.UpdateStrides());
         }},
        {"bias not created", [](Setup& s) { s.bias = CPUTensor(); }},
        {"bias shorter than the output channels", [](Setup& s) { s.bias = Filled({s.spec.outChannels - 1}, s.kind); }},
        {"bias of another kind", [](Setup& s) { s.bias = Filled({s.spec.outChannels}, Other(s.kind)); }},
        {"strided bias",
         [](Setup& s) {
             // The bias is given two rows, so bumping the outer stride changes its layout but not
             // its shape or count.
             s.bias = Filled({2, s.spec.outChannels}, s.kind);
             Stride(s.bias);
         }},
        {"bias ignored without hasBias",
         [](Setup& s) {
             // Bias is switched off and the bias tensor gets the wrong size and kind. The row
             // still expects a run, so an unused bias must not be checked.
             s.spec.hasBias = false;
             s.bias = Filled({1}, Other(s.kind));
         },
         true},
        {"bias longer than the output channels",
         [](Setup& s) {
             // With outChannels 6 this is rank 2 with 11 elements. It is expected to run, so extra
             // bias entries are accepted.
             s.bias = Filled({1, s.spec.outChannels + 5}, s.kind);
         },
         true},
        {"batches differ",
         [](Setup& s) { s.out = Filled(ImageSizes(s.layout, 1, s.spec.outChannels, s.spec.rank, 3), s.kind); }},
        {"input channels differ",
         [](Setup& s) { s.in = Filled(ImageSizes(s.layout, 2, s.spec.inChannels + 2, s.spec.rank, 4), s.kind); }},
        {"output channels differ",
         [](Setup& s) { s.out = Filled(ImageSizes(s.layout, 2, s.spec.outChannels - 2, s.spec.rank, 3), s.kind); }},
        {"weight kernel larger than the parameters",
         [](Setup& s) {
             ConvSpec wider = s.spec;
             // The held weight is one longer on the last kernel axis than spec.kernel says.
             wider.kernel.back() += 1;
             s.weight = Filled(HeldWeightSizes(wider, s.layout), s.kind);
         }},
        {"weight with more input channels per group",
         [](Setup& s) {
             ConvSpec more = s.spec;
             // inChannels 8 over 2 groups gives 4 per group, where the spec has 2.
             more.inChannels *= 2;
             s.weight = Filled(HeldWeightSizes(more, s.layout), s.kind);
         }},
        {"weight with fewer output channels",
         [](Setup& s) {
             ConvSpec fewer = s.spec;
             // The weight holds 4 output channels, where the spec has 6.
             fewer.outChannels -= 2;
             s.weight = Filled(HeldWeightSizes(fewer, s.layout), s.kind);
         }},
        // The last group would read input channels past the end of the image.
        {"output channels not a multiple of groups",
         [](Setup& s) {
             // The output and weight are rebuilt from the changed spec, so every shape agrees with
             // it and only 5 not dividing by 2 groups is left to refuse.
             s.spec.outChannels = 5;
             s.out = Filled(ImageSizes(s.layout, 2, 5, s.spec.rank, 3), s.kind);
             s.weight = Filled(HeldWeightSizes(s.spec, s.layout), s.kind);
         }},
        {"input channels not a multiple of groups",
         [](Setup& s) {
             // 5 / 2 is 2 per group, so the weight {6, 2, ...} and the input both agree with the
             // spec, and only the divisibility remains wrong.
             s.spec.inChannels = 5;
             s.in = Filled(ImageSizes(s.layout, 2, 5, s.spec.rank, 4), s.kind);
             s.weight = Filled(HeldWeightSizes(s.spec, s.layout), s.kind);
         }},
        {"stride 0", [](Setup& s) { s.spec.stride[0] = 0; }},
        {"dilation 0", [](Setup& s) { s.spec.dilation.back() = 0; }},
    };
    return rows;
}

// Every row runs in both layouts and both kinds. The trace names the row, layout and kind of a
// failure.
void RunRows(const ConvSpec& spec) {
    for (int layout : {1, 2}) {
        for (EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
            for (const Row& row : Rows()) {
                SCOPED_TRACE(std::string(row.name) + (layout == 1 ? " NCS" : " NSC") +
                             (kind == StorageDataKindFloat16 ? " fp16" : " fp32"));
                // A fresh Setup for each run keeps one row's spoil from carrying into the next.
                Setup s = MakeSetup(spec, layout, kind);
                row.spoil(s);
                // Raw bits are compared, so the check is exact for both kinds. The snapshot stays
                // empty when the row removed the output.
                const std::vector<uint16_t> before = s.out.IsCreated() ? ReadBits(s.out) : std::vector<uint16_t>();
                // Two threads.
                const bool ran = RunImpl(s.spec, layout, kind, s.out, s.in, s.weight, s.bias, s.pads, 2);
                EXPECT_EQ(ran, row.runs);
                // Only refusals are checked for an untouched output, and only when an output
                // exists.
                if (!row.runs && s.out.IsCreated()) { EXPECT_EQ(ReadBits(s.out), before) << "the output was written"; }
            }
        }
    }
}

// 4 input and 6 output channels over 2 groups gives 2 input and 3 output channels per group.
// Stride and dilation are 1 on every axis, and bias is on.
ConvSpec Spec(bool transposed, std::vector<int> kernel) {
    ConvSpec s;
    s.transposed = transposed;
    s.rank = static_cast<int>(kernel.size());
    s.kernel = kernel;
    s.stride.assign(s.rank, 1);
    s.dilation.assign(s.rank, 1);
    s.inChannels = 4;
    s.outChannels = 6;
    s.groups = 2;
    s.hasBias = true;
    return s;
}

TEST(RefConvRefusal, Conv1D) {
    RunRows(Spec(false, {3}));
}
TEST(RefConvRefusal, Conv2D) {
    RunRows(Spec(false, {3, 2}));
}
TEST(RefConvRefusal, Conv3D) {
    RunRows(Spec(false, {2, 1, 2}));
}
TEST(RefConvRefusal, Conv1DTransposed) {
    RunRows(Spec(true, {3}));
}
TEST(RefConvRefusal, Conv2DTransposed) {
    RunRows(Spec(true, {2, 3}));
}

} // namespace conv_refusal_test
} // namespace test
} // namespace kova
