// The convolution-family, 1-D pooling, channel normalisation and
// fake-quantisation kernels, and the channel-blocked Bias, Scale and LpNorm,
// in fp32 and fp16 against NumPy in float64, in every layout family that has
// them: weight positions, weight sharing (fp32) and conversion (fp16), which
// kernels let the model free their weights, fused activations (a zero-based
// Clip runs as ReLUN in the direct convolutions only) and SAME paddings
// recomputed on every run.

#include <gtest/gtest.h>

#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/KerChannelNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerFakeQuant.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerAffine.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace fp_conv_norm_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensor;

// The case list file that every LoadRefCases call in this test passes alongside the family name.
const char* kList = "conv_norm_cases.txt";

// The physical layout of a family (1 NCS, 2 NSC, 7 NCScB) at a spatial rank.
int LayoutOf(int family, int spatialRank) {
    // Rows are the families NCS, NSC and blocked; columns are spatial ranks 1 to 3. The blocked
    // row has no 3-D layout. Any family value other than 1 or 2 takes the blocked row, and a
    // spatial rank outside 1 to 3 would index past the table.
    static const int kLayouts[3][3] = {
        {TensorLayoutKindNCW, TensorLayoutKindNCHW, TensorLayoutKindNCDHW},
        {TensorLayoutKindNWC, TensorLayoutKindNHWC, TensorLayoutKindNDHWC},
        {TensorLayoutKindNCWcB, TensorLayoutKindNCHWcB, TensorLayoutKindNoLayout},
    };
    return kLayouts[family == 1 ? 0 : family == 2 ? 1 : 2][spatialRank - 1];
}

// The operator of case `c` on its family's layout, with its data as input 0
// (blocked data under its logical shape) and the remaining arrays as weights
// from `firstWeight` on; returns the output operand.
struct CaseRun {
    // Owns the operator, its operands and the compiled kernel for the case.
    KernelRun run;
    // Operand index of the output, as returned by AddOutput or AddOutputsLike.
    int out = 0;
    int family = 0;
    // Logical channel count, set from the record's c only for the blocked family; it stays 0
    // otherwise.
    int channels = 0;
    // Element kind of input 0; it picks the fp16 or the fp32 kernel instance in Compile.
    EStorageDataKind kind;

    // The initialiser list computes the layout and kind from the record directly because it runs
    // before the body. firstWeight 1 makes every array after the data a weight.
    CaseRun(int opKind, const RefCase& c, size_t firstWeight = 1)
        : run(opKind, LayoutOf(c.Int("lay"), SpatialRank(c)), KindOf(c.inputs[0])), family(c.Int("lay")),
          kind(KindOf(c.inputs[0])) {
        const int layout = LayoutOf(family, SpatialRank(c));
        // A blocked reference array is [N, Cb, S..., B]. Dropping B and putting the real channel
        // count at index 1 gives the logical shape: [1, 2, 3, 3, 4] with c = 6 becomes [1, 6, 3,
        // 3]. The record's bl gives the block size.
        if (family == 7) {
            channels = c.Int("c");
            std::vector<int> shape = ShapeOf(c.inputs[0]);
            shape.pop_back();
            shape[1] = channels;
            run.AddInput(ToTensor(c.inputs[0], channels), shape, layout, c.Int("bl"));
            std::vector<int> outShape = ShapeOf(c.outputs[0]);
            outShape.pop_back();
            outShape[1] = channels;
            out = run.AddOutput(outShape, kind, layout, c.Int("bl"));
        } else {
            // Plain layouts take the array as it is and build the output from the first expected
            // array.
            run.AddInput(ToTensor(c.inputs[0]));
            out = AddOutputsLike(run, c)[0];
        }
        // Weights are added in the order the reference arrays give them.
        for (size_t i = firstWeight; i < c.inputs.size(); ++i) run.AddWeight(ToTensor(c.inputs[i]));
    }

    static int SpatialRank(const RefCase& c) {
        const int rank = static_cast<int>(c.inputs[0].shape.size());
        // The blocked array has an extra trailing block dimension, so [1, 2, 3, 3, 4] has spatial
        // rank 5 - 3 = 2; the other families subtract only N and C.
        return c.Int("lay") == 7 ? rank - 3 : rank - 2;
    }

    // Channels of the data as the operator sees them.
    int InputChannels(const RefCase& c) const {
        if (family == 7) return channels;
        // NCS keeps channels at index 1, NSC as the last dimension.
        return family == 1 ? c.inputs[0].shape[1] : c.inputs[0].shape.back();
    }

    // Compiles the family's instance of the kernel template on the case's
    // element type.
    template<template<typename> class NCS, template<typename> class NSC, template<typename> class NCScB>
    bool Compile() {
        // Each template is instantiated on KvFloat::Float16 or float according to the input kind.
        // Families 1 and 2 pick their own template; any other value picks the blocked one.
        const bool half = kind == StorageDataKindFloat16;
        if (family == 1) return half ? run.Compile<NCS<KvFloat::Float16>>() : run.Compile<NCS<float>>();
        if (family == 2) return half ? run.Compile<NSC<KvFloat::Float16>>() : run.Compile<NSC<float>>();
        return half ? run.Compile<NCScB<KvFloat::Float16>>() : run.Compile<NCScB<float>>();
    }

    // Forwards the fp32 and fp16 tolerances to ExpectOutputs for the single output.
    void Expect(const RefCase& c, double tol32, double tol16) { ExpectOutputs(run, {out}, c, tol32, tol16); }
};

// Stands in for the blocked family where a kind has no blocked kernel.
template<typename T>
class NoBlocked : public DnnKernel<OperatorKindConv1D, 0> {
public:
    // Families without a blocked kernel pass this in the blocked slot. Reaching Compile means a
    // case asked for the blocked family, so it records a test failure and returns false.
    bool Compile(const DnnOperandsRef&, const DnnCompilationOptions&) override {
        ADD_FAILURE() << "no blocked case expected";
        return false;
    }
    bool Execute(DnnWorkspace&) const override { return false; }
};

// The record lists k, p, s and d per spatial axis, with p holding all begin pads and then all end
// pads, so axis a's end pad is p[nd + a]; for three axes and a = 2 that is p[5]. Fields in order:
// size, padding kind, pad before, pad after, stride, dilation.
void SetFilter1D(DnnOpFilter1DParams& f, int axis, const RefCase& c) {
    const int nd = static_cast<int>(c.Ints("k").size());
    f = {c.Ints("k")[axis],      PaddingKindExplicit, c.Ints("p")[axis],
         c.Ints("p")[nd + axis], c.Ints("s")[axis],   c.Ints("d")[axis]};
}

// Convolutions of every spatial rank and their transposed forms; the weights
// are fp32 for both element types (the fp16 kernels convert them).
TEST(RefFpConvKernels, ConvolutionsMatchNumPyInBothFamilies) {
    struct Family {
        const char* name;
        int kind;
    };
    for (const Family& f :
         {Family{"conv1d", OperatorKindConv1D}, Family{"conv3d", OperatorKindConv3D},
          Family{"convt1d", OperatorKindConv1DTranspose}, Family{"convt2d", OperatorKindConv2DTranspose}}) {
        const std::vector<RefCase> cases = LoadRefCases(f.name, kList);
        ASSERT_FALSE(cases.empty()) << f.name;
        for (const RefCase& c : cases) {
            SCOPED_TRACE(c.name);
            CaseRun r(f.kind, c);
            // Activation kind and its two parameters, from the record's act, a and b.
            const DnnOpActivationParams activation = {c.Int("act"), c.Float("a"), c.Float("b")};
            const int inC = r.InputChannels(c);
            // Output channels are the filter array's first dimension, for both direct and
            // transposed cases.
            const int outC = c.inputs[1].shape[0];
            bool compiled = false;
            switch (f.kind) {
            case OperatorKindConv1D: {
                DnnOpConv1DParams& p = r.run.Op().params.Conv1DParams;
                // The filter record is left empty here and filled by SetFilter1D. Then come input
                // and output channels, groups from g, and the bias flag.
                p = {activation, {}, inC, outC, c.Int("g"), c.Int("bias")};
                SetFilter1D(p.filter1DParams, 0, c);
                compiled = r.Compile<CpuRefNCS::KerConv1D, CpuRefNSC::KerConv1D, NoBlocked>();
                break;
            }
            case OperatorKindConv3D: {
                DnnOpConv3DParams& p = r.run.Op().params.Conv3DParams;
                p = {activation, {}, inC, outC, c.Int("g"), c.Int("bias")};
                // Depth goes through a temporary because its record has no padding-kind field; the
                // five remaining values are copied across by hand.
                DnnOpFilter1DParams depth;
                SetFilter1D(depth, 0, c);
                SetFilter1D(p.filter3DParams.height, 1, c);
                SetFilter1D(p.filter3DParams.width, 2, c);
                p.filter3DParams.depth = {depth.kernelSize, depth.paddingBefore, depth.paddingAfter, depth.stride,
                                          depth.dilation};
                compiled = r.Compile<CpuRefNCS::KerConv3D, CpuRefNSC::KerConv3D, NoBlocked>();
                break;
            }
            case OperatorKindConv1DTranspose: {
                DnnOpConv1DTransposeParams& p = r.run.Op().params.Conv1DTransposeParams;
                // The transposed record extends the direct one. Assigning through the base
                // reference fills the shared fields and leaves the rest as KernelRun set them.
                static_cast<DnnOpConv1DParams&>(p) = {activation, {}, inC, outC, c.Int("g"), c.Int("bias")};
                SetFilter1D(p.filter1DParams, 0, c);
                compiled = r.Compile<CpuRefNCS::KerConv1DTrans, CpuRefNSC::KerConv1DTrans, NoBlocked>();
                break;
            }
            default: {
                DnnOpConv2DTransposeParams& p = r.run.Op().params.Conv2DTransposeParams;
                static_cast<DnnOpConv2DParams&>(p) = {activation, {}, inC, outC, c.Int("g"), c.Int("bias")};
                SetFilter1D(p.filter2DParams.height, 0, c);
                SetFilter1D(p.filter2DParams.width, 1, c);
                compiled = r.Compile<CpuRefNCS::KerConv2DTrans, CpuRefNSC::KerConv2DTrans, NoBlocked>();
                break;
            }
            }
            ASSERT_TRUE(compiled);
            ASSERT_TRUE(r.run.Execute());
            // fp16 gets a far looser tolerance, 3e-2 against 1e-4, because its kernels convert the
            // fp32 weights and store results in half.
            r.Expect(c, 1e-4, 3e-2);
            // Convolutions hold what they read: the model may free the weights.
            EXPECT_TRUE(r.run.Op().mCanReleaseWeightsData);
        }
    }
}

// Derives from a kernel so that the test can compile the probe in its place and read its protected
// filter and activation members after Compile.
template<typename Base>
class WeightProbe : public Base {
public:
    const CPUTensor& Weight() const { return this->mConv.GetWeight(); }
    int ActivationKind() const { return this->mActivation.GetParams().kind; }
};

// fp32 kernels share an fp32 filter with the model, fp16 kernels hold a
// converted copy; a zero-based Clip becomes ReLUN in Conv1D and Conv3D and
// stays a Clip in the transposed convolutions.
TEST(RefFpConvKernels, WeightsAreSharedOrConvertedAndClipRewriteIsForDirectConvolutionsOnly) {
    // A Clip from -0.0f to 6. The lower bound compares equal to zero, so this counts as
    // zero-based.
    const DnnOpActivationParams clip06 = {ActivationKindClip, -0.0f, 6.0f};
    struct Probe {
        const char* what;
        int kind;
        std::vector<int> in;
        std::vector<int> weight;
        // compile and weightOf take the fp16 flag and pick the matching probe instance.
        // activationOf always reads the fp32 instance, so it is called only for fp32 runs.
        bool (*compile)(KernelRun&, bool half);
        const CPUTensor& (*weightOf)(KernelRun&, bool half);
        int (*activationOf)(KernelRun&);
        int expectedActivation;
    };
    using C1 = WeightProbe<CpuRefNCS::KerConv1D<float>>;
    using C1h = WeightProbe<CpuRefNCS::KerConv1D<KvFloat::Float16>>;
    using C3 = WeightProbe<CpuRefNSC::KerConv3D<float>>;
    using C3h = WeightProbe<CpuRefNSC::KerConv3D<KvFloat::Float16>>;
    using T1 = WeightProbe<CpuRefNSC::KerConv1DTrans<float>>;
    using T1h = WeightProbe<CpuRefNSC::KerConv1DTrans<KvFloat::Float16>>;
    using T2 = WeightProbe<CpuRefNCS::KerConv2DTrans<float>>;
    using T2h = WeightProbe<CpuRefNCS::KerConv2DTrans<KvFloat::Float16>>;
    // Each probe gives the input shape in its layout and the filter shape, with output channels
    // first and kernel size last.
    const Probe probes[] = {
        {"Conv1D NCS",
         OperatorKindConv1D,
         {1, 2, 5},
         {3, 2, 3},
         [](KernelRun& r, bool h) { return h ? r.Compile<C1h>() : r.Compile<C1>(); },
         [](KernelRun& r, bool h) -> const CPUTensor& {
             return h ? r.KernelAs<C1h>().Weight() : r.KernelAs<C1>().Weight();
         },
         [](KernelRun& r) { return r.KernelAs<C1>().ActivationKind(); },
         ActivationKindReLUN},
        {"Conv3D NSC",
         OperatorKindConv3D,
         {1, 3, 3, 3, 2},
         {2, 2, 1, 1, 1},
         [](KernelRun& r, bool h) { return h ? r.Compile<C3h>() : r.Compile<C3>(); },
         [](KernelRun& r, bool h) -> const CPUTensor& {
             return h ? r.KernelAs<C3h>().Weight() : r.KernelAs<C3>().Weight();
         },
         [](KernelRun& r) { return r.KernelAs<C3>().ActivationKind(); },
         ActivationKindReLUN},
        {"Conv1DTranspose NSC",
         OperatorKindConv1DTranspose,
         {1, 5, 2},
         {3, 2, 1},
         [](KernelRun& r, bool h) { return h ? r.Compile<T1h>() : r.Compile<T1>(); },
         [](KernelRun& r, bool h) -> const CPUTensor& {
             return h ? r.KernelAs<T1h>().Weight() : r.KernelAs<T1>().Weight();
         },
         [](KernelRun& r) { return r.KernelAs<T1>().ActivationKind(); },
         ActivationKindClip},
        {"Conv2DTranspose NCS",
         OperatorKindConv2DTranspose,
         {1, 2, 3, 3},
         {2, 2, 1, 1},
         [](KernelRun& r, bool h) { return h ? r.Compile<T2h>() : r.Compile<T2>(); },
         [](KernelRun& r, bool h) -> const CPUTensor& {
             return h ? r.KernelAs<T2h>().Weight() : r.KernelAs<T2>().Weight();
         },
         [](KernelRun& r) { return r.KernelAs<T2>().ActivationKind(); },
         ActivationKindClip},
    };
    for (const Probe& p : probes) {
        for (bool half : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (half ? " fp16" : " fp32"));
            const EStorageDataKind kind = half ? StorageDataKindFloat16 : StorageDataKindFloat32;
            const int spatial = static_cast<int>(p.in.size()) - 2;
            // The family is read from the probe's name; NSC layouts keep channels last.
            const bool nsc = std::string(p.what).find("NSC") != std::string::npos;
            KernelRun run(p.kind, LayoutOf(nsc ? 2 : 1, spatial), kind);
            // Kernel size comes from the filter's last dimension, with no padding, stride 1 and
            // dilation 1, so each output keeps the input's spatial size.
            const DnnOpFilter1DParams unit = {static_cast<int>(p.weight.back()), PaddingKindExplicit, 0, 0, 1, 1};
            const int inC = nsc ? p.in.back() : p.in[1];
            switch (p.kind) {
            case OperatorKindConv1D: run.Op().params.Conv1DParams = {clip06, unit, inC, p.weight[0], 1, 0}; break;
            case OperatorKindConv3D:
                // The depth record takes five values: kernel 1, pads 0 and 0, stride 1, dilation
                // 1.
                run.Op().params.Conv3DParams = {clip06, {unit, unit, {1, 0, 0, 1, 1}}, inC, p.weight[0], 1, 0};
                break;
            case OperatorKindConv1DTranspose:
                static_cast<DnnOpConv1DParams&>(run.Op().params.Conv1DTransposeParams) = {clip06,      unit, inC,
                                                                                          p.weight[0], 1,    0};
                break;
            default:
                static_cast<DnnOpConv2DParams&>(run.Op().params.Conv2DTransposeParams) = {
                    clip06, {unit, unit}, inC, p.weight[0], 1, 0};
                break;
            }
            run.AddInput(MakeTensor(p.in, kind));
            run.AddWeight(MakeTensor(p.weight, StorageDataKindFloat32));
            std::vector<int> outShape = p.in;
            (nsc ? outShape.back() : outShape[1]) = p.weight[0];
            run.AddOutput(outShape, kind);
            ASSERT_TRUE(p.compile(run, half));
            const CPUTensor& w = p.weightOf(run, half);
            // fp16 kernels must hold a half copy whose storage differs from the model's fp32
            // weight.
            if (half) {
                EXPECT_EQ(w.DataKind(), StorageDataKindFloat16);
                EXPECT_NE(w.Data(), run.Weights()[0].data.Data());
            } else {
                // Shared fp32 storage is checked only for the NCS probes. The activation is
                // checked only in fp32, where activationOf's fp32 probe is the compiled kernel.
                if (!nsc) { EXPECT_EQ(w.Data(), run.Weights()[0].data.Data()); }
                EXPECT_EQ(p.activationOf(run), p.expectedActivation);
            }
            EXPECT_TRUE(run.Op().mCanReleaseWeightsData);
        }
    }
}

// Changes the input and output shapes the next Execute sees, as the shape
// pass would for a new input size.
void NextRunShapes(KernelRun& run, const std::vector<int>& in, const std::vector<int>& out) {
    // Operand 0 is the data input and operand 1 the output in the runs that call this. The shape
    // manager's logical shapes are rewritten as well as the tensors, since those shapes are what
    // the next Execute reads.
    run.SetInput(0, MakeTensor(in, StorageDataKindFloat32));
    std::vector<DnnReadWriteOperand>& shapes = run.Workspace().ShapeManager().mReadWriteOperands;
    shapes[0].tensorParams.logicShape = DnnSizeLimitedArray<int, 8>(static_cast<int>(in.size()), in.data());
    shapes[1].tensorParams.logicShape = DnnSizeLimitedArray<int, 8>(static_cast<int>(out.size()), out.data());
    run.Tensor(1) = MakeTensor(out, StorageDataKindFloat32);
}

// SAME paddings follow each run's shapes: a direct convolution at stride 2
// needs ceil(in / 2) outputs (225 -> 113, not 112), a transposed one in * 2
// (7 -> 14, not 13), a 1-D pooling likewise ceil(in / stride).
TEST(RefFpConvKernels, SamePaddingIsRecomputedPerRun) {
    struct Case {
        const char* what;
        int kind;
        std::vector<int> firstIn, firstOut, nextIn, nextOut;
        bool runs;
    };
    // Each shape change comes as a pair: the size SAME gives, which must run, and an off-by-one
    // size, which must be refused. At kernel 3, stride 2, pads kept from 224 (a total of 1) would
    // give (225 + 1 - 3) / 2 + 1 = 112, so reaching 113 needs recomputed pads. The transposed
    // kernels double their input: 6 -> 12, 7 -> 14.
    const Case cases[] = {
        {"Conv1D 225 -> 113", OperatorKindConv1D, {1, 1, 224}, {1, 1, 112}, {1, 1, 225}, {1, 1, 113}, true},
        {"Conv1D 225 -> 112", OperatorKindConv1D, {1, 1, 224}, {1, 1, 112}, {1, 1, 225}, {1, 1, 112}, false},
        {"Conv2DTranspose 7 -> 14",
         OperatorKindConv2DTranspose,
         {1, 1, 6, 6},
         {1, 1, 12, 12},
         {1, 1, 7, 7},
         {1, 1, 14, 14},
         true},
        {"Conv2DTranspose 7 -> 13",
         OperatorKindConv2DTranspose,
         {1, 1, 6, 6},
         {1, 1, 12, 12},
         {1, 1, 7, 7},
         {1, 1, 14, 13},
         false},
        {"Conv1DTranspose 7 -> 14", OperatorKindConv1DTranspose, {1, 1, 6}, {1, 1, 12}, {1, 1, 7}, {1, 1, 14}, true},
        {"Conv1DTranspose 7 -> 13", OperatorKindConv1DTranspose, {1, 1, 6}, {1, 1, 12}, {1, 1, 7}, {1, 1, 13}, false},
        {"Conv3D 9 -> 5", OperatorKindConv3D, {1, 1, 4, 4, 4}, {1, 1, 2, 2, 2}, {1, 1, 4, 4, 9}, {1, 1, 2, 2, 5}, true},
        {"Conv3D 9 -> 4",
         OperatorKindConv3D,
         {1, 1, 4, 4, 4},
         {1, 1, 2, 2, 2},
         {1, 1, 4, 4, 9},
         {1, 1, 2, 2, 4},
         false},
        {"Pooling1D 225 -> 113", OperatorKindPooling1D, {1, 1, 224}, {1, 1, 112}, {1, 1, 225}, {1, 1, 113}, true},
        {"Pooling1D 225 -> 112", OperatorKindPooling1D, {1, 1, 224}, {1, 1, 112}, {1, 1, 225}, {1, 1, 112}, false},
    };
    // No activation; SAME with kernel 3, stride 2, dilation 1 and stored pads 0.
    const DnnOpActivationParams none = {0, 0.0f, 0.0f};
    const DnnOpFilter1DParams same = {3, PaddingKindSame, 0, 0, 2, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int spatial = static_cast<int>(c.firstIn.size()) - 2;
        KernelRun run(c.kind, LayoutOf(1, spatial), StorageDataKindFloat32);
        // Filter [1, 1, 3, ...], one 3 per spatial axis, for one input and one output channel.
        std::vector<int> weight = {1, 1};
        for (int i = 0; i < spatial; ++i) weight.push_back(3);
        bool compiled = false;
        run.AddInput(MakeTensor(c.firstIn, StorageDataKindFloat32));
        // Pooling takes no weight.
        if (c.kind != OperatorKindPooling1D) run.AddWeight(MakeTensor(weight, StorageDataKindFloat32));
        run.AddOutput(c.firstOut, StorageDataKindFloat32);
        switch (c.kind) {
        case OperatorKindConv1D:
            run.Op().params.Conv1DParams = {none, same, 1, 1, 1, 0};
            compiled = run.Compile<CpuRefNCS::KerConv1D<float>>();
            break;
        case OperatorKindConv3D:
            // The depth record has no kind and stored pads 0, yet depth 4 must give 2, ceil(4 /
            // 2). Its stored zero pads would give (4 - 3) / 2 + 1 = 1.
            run.Op().params.Conv3DParams = {none, {same, same, {3, 0, 0, 2, 1}}, 1, 1, 1, 0};
            compiled = run.Compile<CpuRefNCS::KerConv3D<float>>();
            break;
        case OperatorKindConv1DTranspose:
            static_cast<DnnOpConv1DParams&>(run.Op().params.Conv1DTransposeParams) = {none, same, 1, 1, 1, 0};
            compiled = run.Compile<CpuRefNCS::KerConv1DTrans<float>>();
            break;
        case OperatorKindConv2DTranspose:
            static_cast<DnnOpConv2DParams&>(run.Op().params.Conv2DTransposeParams) = {none, {same, same}, 1, 1, 1, 0};
            compiled = run.Compile<CpuRefNCS::KerConv2DTrans<float>>();
            break;
        default:
            run.Op().params.Pooling1DParams = {none, same, PoolingKindMax, 0, 0};
            compiled = run.Compile<CpuRefNCS::KerPooling1D<float>>();
            break;
        }
        ASSERT_TRUE(compiled);
        ASSERT_TRUE(run.Execute());
        NextRunShapes(run, c.nextIn, c.nextOut);
        // The first run fixed nothing: the same compiled kernel must accept exactly the output
        // that SAME gives for the new input.
        EXPECT_EQ(run.Execute(), c.runs);
    }
}

// A 3-D convolution follows the height record's padding kind on every axis:
// height SAME recomputes all pads (stored ones ignored), width SAME alone
// keeps the stored pads.
TEST(RefFpConvKernels, Conv3DFollowsTheHeightRecordsPaddingKind) {
    const std::vector<float> x = [] {
        std::vector<float> v(2 * 4 * 5 * 3);
        // (i * 7) % 11 - 5 ranges over -5 to 5; the 120 values fill [1, 1, 4, 5, 6].
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7) % 11) - 5.0f;
        return v;
    }();
    // Builds an NCDHW run with an all-ones 3x3x3 filter at stride 1. The height and width records
    // get the two padding kinds, every record gets storedPad, and the output values are returned.
    auto runWith = [&](int heightKind, int widthKind, int storedPad) {
        KernelRun run(OperatorKindConv3D, TensorLayoutKindNCDHW, StorageDataKindFloat32);
        const DnnOpFilter1DParams h = {3, heightKind, storedPad, storedPad, 1, 1};
        const DnnOpFilter1DParams w = {3, widthKind, storedPad, storedPad, 1, 1};
        run.Op().params.Conv3DParams = {{0, 0.0f, 0.0f}, {w, h, {3, storedPad, storedPad, 1, 1}}, 1, 1, 1, 0};
        run.AddInput(::kova::test::MakeTensorOf<float>({1, 1, 4, 5, 6}, StorageDataKindFloat32,
                                                       std::vector<float>(x.begin(), x.begin() + 120)));
        run.AddWeight(
            ::kova::test::MakeTensorOf<float>({1, 1, 3, 3, 3}, StorageDataKindFloat32, std::vector<float>(27, 1.0f)));
        const int out = run.AddOutput({1, 1, 4, 5, 6}, StorageDataKindFloat32);
        EXPECT_TRUE(run.Compile<CpuRefNCS::KerConv3D<float>>());
        EXPECT_TRUE(run.Execute());
        return ::kova::test::ValuesOf<float>(run.Tensor(out));
    };
    const std::vector<float> explicitOne = runWith(PaddingKindExplicit, PaddingKindExplicit, 1);
    const std::vector<float> explicitZero = runWith(PaddingKindExplicit, PaddingKindExplicit, 0);
    // Pads 1 and 0 must give different outputs, or the two comparisons below could not tell which
    // pads a run used.
    ASSERT_NE(explicitOne, explicitZero);
    // Height SAME with stored pads 0 matches explicit pads 1, because kernel 3 at stride 1 needs a
    // total of 2, one per side. Width SAME alone matches the stored zeros.
    EXPECT_EQ(runWith(PaddingKindSame, PaddingKindExplicit, 0), explicitOne);
    EXPECT_EQ(runWith(PaddingKindExplicit, PaddingKindSame, 0), explicitZero);
}

TEST(RefFpPoolingKernels, Pooling1DMatchesNumPyInEveryFamily) {
    const std::vector<RefCase> cases = LoadRefCases("pool1d", kList);
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaseRun r(OperatorKindPooling1D, c);
        DnnOpPooling1DParams& p = r.run.Op().params.Pooling1DParams;
        p.activation = {0, 0.0f, 0.0f};
        // The pool record's p holds the begin pad and then the end pad.
        p.filter1DParams = {c.Int("k"), PaddingKindExplicit, c.Ints("p")[0], c.Ints("p")[1], c.Int("s"), c.Int("d")};
        p.poolingKind = c.Int("kind");
        p.ceilMode = 0;
        p.countIncludePad = c.Int("incl");
        // The extra parentheses keep the commas in the template argument list from splitting the
        // ASSERT_TRUE macro's argument.
        ASSERT_TRUE((r.Compile<CpuRefNCS::KerPooling1D, CpuRefNSC::KerPooling1D, CpuRefNCScB::KerPooling1D>()));
        ASSERT_TRUE(r.run.Execute());
        r.Expect(c, 1e-6, 2e-3);
        // Pooling has no weights, and the flag letting the model free them stays unset.
        EXPECT_FALSE(r.run.Op().mCanReleaseWeightsData);
    }
}

// Scale and bias weights are fp32 for both element types. The blocked cases
// compare the padding lanes too: they must stay zero.
TEST(RefFpNormKernels, GroupInstanceAndChannelNormsMatchNumPyInEveryFamily) {
    for (const char* family : {"groupnorm", "instnorm", "normalize"}) {
        const std::vector<RefCase> cases = LoadRefCases(family, kList);
        ASSERT_FALSE(cases.empty()) << family;
        for (const RefCase& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string f = family;
            // Maps the family name to its operator kind; all three families share CaseRun's layout
            // and blocked-shape handling.
            const int kind = f == "groupnorm"  ? OperatorKindGroupNorm
                             : f == "instnorm" ? OperatorKindInstanceNorm
                                               : OperatorKindNormalize;
            CaseRun r(kind, c);
            bool compiled = false;
            if (kind == OperatorKindGroupNorm) {
                // Epsilon, group count, and the affine flag that decides whether weights are read.
                r.run.Op().params.GroupNormParams = {c.Float("eps"), c.Int("groups"), c.Int("affine")};
                compiled = r.Compile<CpuRefNCS::KerGroupNorm, CpuRefNSC::KerGroupNorm, CpuRefNCScB::KerGroupNorm>();
            } else if (kind == OperatorKindInstanceNorm) {
                r.run.Op().params.InstanceNormParams = {c.Float("eps"), c.Int("affine")};
                compiled = r.Compile<CpuRefNCS::KerInstNorm, CpuRefNSC::KerInstNorm, CpuRefNCScB::KerInstNorm>();
            } else {
                // The across and shared flags, then epsilon.
                r.run.Op().params.NormalizeParams = {c.Int("across"), c.Int("shared"), c.Float("eps")};
                compiled = r.Compile<CpuRefNCS::KerNormalize, CpuRefNSC::KerNormalize, CpuRefNCScB::KerNormalize>();
            }
            ASSERT_TRUE(compiled);
            ASSERT_TRUE(r.run.Execute());
            r.Expect(c, 2e-5, 1e-2);
            // These kernels leave the flag unset, so the model keeps their weights.
            EXPECT_FALSE(r.run.Op().mCanReleaseWeightsData);
        }
    }
}

template<typename Base>
class NormProbe : public Base {
public:
    // Exposes the normaliser's protected scale so the test can check which storage it points at.
    const CPUTensor& Scale() const { return this->mNorm.GetScale(); }
};

// Refusals of the weight step, and the weights shared (fp32) or converted
// (fp16).
TEST(RefFpNormKernels, WeightsAreCheckedSharedOrConverted) {
    // An NCHW [1, 4, 2, 2] run with the given number of fp32 [4] weights.
    auto makeRun = [](int kind, EStorageDataKind dataKind, int weights) {
        auto run = std::make_unique<KernelRun>(kind, TensorLayoutKindNCHW, dataKind);
        run->AddInput(MakeTensor({1, 4, 2, 2}, dataKind));
        for (int i = 0; i < weights; ++i) run->AddWeight(MakeTensor({4}, StorageDataKindFloat32));
        run->AddOutput({1, 4, 2, 2}, dataKind);
        return run;
    };
    {
        SCOPED_TRACE("GroupNorm affine with one weight");
        auto run = makeRun(OperatorKindGroupNorm, StorageDataKindFloat32, 1);
        run->Op().params.GroupNormParams = {1e-5f, 2, 1};
        // Affine with only the one weight given is refused at Compile.
        EXPECT_FALSE(run->Compile<CpuRefNCS::KerGroupNorm<float>>());
    }
    {
        SCOPED_TRACE("GroupNorm without affine needs no weight");
        auto run = makeRun(OperatorKindGroupNorm, StorageDataKindFloat32, 0);
        run->Op().params.GroupNormParams = {1e-5f, 2, 0};
        EXPECT_TRUE(run->Compile<CpuRefNCS::KerGroupNorm<float>>());
        EXPECT_TRUE(run->Execute());
    }
    {
        SCOPED_TRACE("Normalize without a scale, even shared");
        auto run = makeRun(OperatorKindNormalize, StorageDataKindFloat32, 0);
        run->Op().params.NormalizeParams = {1, 1, 1e-10f};
        // Normalize reads a scale even when it is shared across channels; with none, Compile
        // refuses.
        EXPECT_FALSE(run->Compile<CpuRefNCS::KerNormalize<float>>());
    }
    {
        SCOPED_TRACE("Normalize per channel with too few scales");
        auto run = std::make_unique<KernelRun>(OperatorKindNormalize, TensorLayoutKindNCHW, StorageDataKindFloat32);
        run->AddInput(MakeTensor({1, 4, 2, 2}, StorageDataKindFloat32));
        run->AddWeight(MakeTensor({3}, StorageDataKindFloat32));
        run->AddOutput({1, 4, 2, 2}, StorageDataKindFloat32);
        run->Op().params.NormalizeParams = {0, 0, 1e-10f};
        ASSERT_TRUE(run->Compile<CpuRefNCS::KerNormalize<float>>());
        // Three scales for four channels pass Compile; Execute checks the count and refuses.
        EXPECT_FALSE(run->Execute());
    }
    {
        SCOPED_TRACE("InstanceNorm fp32 shares, fp16 converts");
        using P32 = NormProbe<CpuRefNSC::KerInstNorm<float>>;
        using P16 = NormProbe<CpuRefNSC::KerInstNorm<KvFloat::Float16>>;
        auto r32 = makeRun(OperatorKindInstanceNorm, StorageDataKindFloat32, 2);
        r32->Op().params.InstanceNormParams = {1e-5f, 1};
        ASSERT_TRUE(r32->Compile<P32>());
        // In fp32 the scale is the first weight's own storage; in fp16 it is a half copy in
        // separate storage.
        EXPECT_EQ(r32->KernelAs<P32>().Scale().Data(), r32->Weights()[0].data.Data());
        auto r16 = makeRun(OperatorKindInstanceNorm, StorageDataKindFloat16, 2);
        r16->Op().params.InstanceNormParams = {1e-5f, 1};
        ASSERT_TRUE(r16->Compile<P16>());
        EXPECT_EQ(r16->KernelAs<P16>().Scale().DataKind(), StorageDataKindFloat16);
        EXPECT_NE(r16->KernelAs<P16>().Scale().Data(), r16->Weights()[0].data.Data());
    }
}

// Quantises with x * (1 / scale) rounded to nearest even (ONNX's
// QuantizeLinear divides instead; the references round as the kernel does).
TEST(RefFpElementKernels, FakeQuantizeMatchesNumPyPerTensorAndPerChannel) {
    const std::vector<RefCase> cases = LoadRefCases("fakequant", kList);
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        KernelRun run(OperatorKindFakeQuantize, TensorLayoutKindNCHW, kind);
        // Bit count and full-range flag, then the channel axis and the number of scales.
        run.Op().params.FakeQuantizeParams = {{c.Int("bits"), c.Int("full")}, c.Int("axis"), c.Int("n")};
        run.AddInput(ToTensor(c.inputs[0]));
        run.AddWeight(ToTensor(c.inputs[1]));
        run.AddWeight(ToTensor(c.inputs[2]));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(kind == StorageDataKindFloat16 ? run.Compile<CpuRefB::KerFakeQuant<KvFloat::Float16>>()
                                                   : run.Compile<CpuRefB::KerFakeQuant<float>>());
        ASSERT_TRUE(run.Execute());
        // fp32 must match exactly because the references round as the kernel does; fp16 allows
        // 1e-3.
        ExpectOutputs(run, outs, c, 0.0, 1e-3);
        EXPECT_FALSE(run.Op().mCanReleaseWeightsData);
    }
}

TEST(RefFpElementKernels, FakeQuantizeRefusals) {
    struct Case {
        const char* what;
        int numScales;
        int axis;
        int weights;
        bool compiles;
    };
    // Four scales on an axis of size 3 pass Compile and are refused by Execute. Without a
    // zero-point weight, Compile refuses.
    const Case cases[] = {
        {"four scales on an axis of three", 4, 1, 2, true},
        {"no zero-point weight", 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelRun run(OperatorKindFakeQuantize, TensorLayoutKindNCHW, StorageDataKindFloat32);
        run.Op().params.FakeQuantizeParams = {{8, 1}, c.axis, c.numScales};
        run.AddInput(MakeTensor({1, 3, 2, 2}, StorageDataKindFloat32));
        // fp16 scales are converted to fp32 at Compile.
        run.AddWeight(::kova::test::MakeHalfTensor({c.numScales}, std::vector<float>(c.numScales, 0.5f)));
        // Zero points as s8, one per scale.
        if (c.weights == 2) run.AddWeight(MakeTensor({c.numScales}, StorageDataKindInt8));
        run.AddOutput({1, 3, 2, 2}, StorageDataKindFloat32);
        ASSERT_EQ(run.Compile<CpuRefB::KerFakeQuant<float>>(), c.compiles);
        if (c.compiles) { EXPECT_FALSE(run.Execute()); }
    }
}

// The channel-blocked Bias, Scale and LpNorm: one value per logical channel
// from the weights; the padding lanes stay zero.
TEST(RefFpBlockedKernels, BiasScaleAndLpNormMatchNumPy) {
    for (const char* family : {"bbias", "bscale", "blpnorm"}) {
        const std::vector<RefCase> cases = LoadRefCases(family, kList);
        ASSERT_FALSE(cases.empty()) << family;
        for (const RefCase& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string f = family;
            const EStorageDataKind kind = KindOf(c.inputs[0]);
            const bool half = kind == StorageDataKindFloat16;
            const int opKind = f == "bbias" ? OperatorKindBias : f == "bscale" ? OperatorKindScale : OperatorKindLpNorm;
            KernelRun run(opKind, TensorLayoutKindNCHWcB, kind);
            // The same blocked-to-logical shape step as CaseRun: drop the block dimension and put
            // the real channel count c at index 1.
            std::vector<int> shape = ShapeOf(c.inputs[0]);
            shape.pop_back();
            shape[1] = c.Int("c");
            run.AddInput(ToTensor(c.inputs[0], c.Int("c")), shape, TensorLayoutKindNCHWcB, c.Int("bl"));
            const int out = run.AddOutput(shape, kind, TensorLayoutKindNCHWcB, c.Int("bl"));
            // The arrays after the data are passed as weights, one value per logical channel.
            for (size_t i = 1; i < c.inputs.size(); ++i) run.AddWeight(ToTensor(c.inputs[i]));
            bool compiled = false;
            if (opKind == OperatorKindBias) {
                run.Op().params.BiasParams = {1, 1};
                compiled = half ? run.Compile<CpuRefNCScB::KerBias<KvFloat::Float16>>()
                                : run.Compile<CpuRefNCScB::KerBias<float>>();
            } else if (opKind == OperatorKindScale) {
                // The third field takes the record's bias flag.
                run.Op().params.ScaleParams = {1, 1, c.Int("bias")};
                compiled = half ? run.Compile<CpuRefNCScB::KerScale<KvFloat::Float16>>()
                                : run.Compile<CpuRefNCScB::KerScale<float>>();
            } else {
                // The second field takes the record's p.
                run.Op().params.LpNormParams = {1, c.Int("p")};
                compiled = half ? run.Compile<CpuRefNCScB::KerLpNorm<KvFloat::Float16>>()
                                : run.Compile<CpuRefNCScB::KerLpNorm<float>>();
            }
            ASSERT_TRUE(compiled);
            ASSERT_TRUE(run.Execute());
            // Tolerances are 1e-5 in fp32 and 8e-3 in fp16.
            ExpectOutputs(run, {out}, c, 1e-5, 8e-3);
        }
    }
}

// The blocked forms take the bias or scale only as a weight: a second input
// does not compile.
TEST(RefFpBlockedKernels, BiasOrScaleAsAnInputDoesNotCompile) {
    for (int opKind : {OperatorKindBias, OperatorKindScale}) {
        SCOPED_TRACE(opKind);
        KernelRun run(opKind, TensorLayoutKindNCHWcB, StorageDataKindFloat32);
        run.Op().params.BiasParams = {1, 1};
        run.Op().params.ScaleParams = {1, 1, 0};
        // Data [1, 1, 2, 2, 4] is one block of four lanes holding three logical channels. The
        // second operand, three values, comes as an input instead of a weight.
        run.AddInput(MakeTensor({1, 1, 2, 2, 4}, StorageDataKindFloat32), {1, 3, 2, 2}, TensorLayoutKindNCHWcB, 4);
        run.AddInput(MakeTensor({3}, StorageDataKindFloat32));
        run.AddOutput({1, 3, 2, 2}, StorageDataKindFloat32, TensorLayoutKindNCHWcB, 4);
        EXPECT_FALSE(opKind == OperatorKindBias ? run.Compile<CpuRefNCScB::KerBias<float>>()
                                                : run.Compile<CpuRefNCScB::KerScale<float>>());
    }
}

} // namespace fp_conv_norm_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
