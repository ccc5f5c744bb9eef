/*
 * Registers and implements fp32 convolutions on channel-first tensors, reusing the channel-last
 * primitive. Compile lets the reference channel-last base load the weights, bias, activation and
 * paddings. It then sizes the thread count from the output dimensions when they are known, and
 * creates the primitive for a nominal image. Execute checks the run's tensors against the compiled
 * channel counts, fills a ChannelFirstRun with the real sizes and resolves the paddings for them.
 * RunChannelLast then converts the input to channel-last, convolves, and converts the result back
 * into the output.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCS/KerConvolution.h"

#include <algorithm>

#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"

namespace kova {
namespace dnn {

// Conv1D is bound to NCW and Conv2D to NCHW, both for fp32 storage on the CPU.
void DnnDeviceImplBase<DeviceKindCPU>::RegisterAcceleratedKernelsNCS() {
    const DnnPhyscLayout ncw(TensorLayoutKindNCW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    mpDevice->RegisterKernel<ArmNCS::KerConv1D>(ncw);
    mpDevice->RegisterKernel<ArmNCS::KerConv2D>(nchw);
}

namespace ArmNCS {

namespace {

// One channel-first image batch as the channel-last primitive sees it.
struct ChannelFirstRun {
    int n = 0;
    int inC = 0;
    // Heights default to 1: Conv1D never sets them, so its run is treated as a 1 x W image.
    int inH = 1;
    int inW = 0;
    int outC = 0;
    int outH = 1;
    int outW = 0;
};

// Turns `in` channel-last into scratch, convolves into a second scratch
// buffer and turns that back into `out`. False, with `out` untouched, when
// the temporary storage cannot provide either buffer or the primitive fails.
bool RunChannelLast(const DnnKernelBase& kernel, const uarm::ArmCNNConv2D<float, 1>& primitive, DnnWorkspace& workspace,
                    const CPUTensor& in, CPUTensor& out, const ChannelFirstRun& r, const ArmPads& pads) {
    // The spatial extents are flattened; RunChannelLast never uses H and W apart from the
    // primitive call.
    const int inS = r.inH * r.inW;
    const int outS = r.outH * r.outW;
    // r.n is widened first so the whole product is taken in uint64_t: n 2, inC 3, inH and inW 32
    // give 2 * 3 * 1024 * 4 = 24576 bytes.
    const uint64_t inBytes = static_cast<uint64_t>(r.n) * r.inC * inS * sizeof(float);
    const uint64_t outBytes = static_cast<uint64_t>(r.n) * r.outC * outS * sizeof(float);
    // An empty output has nothing to compute.
    if (outBytes == 0) return true;
    StorageManager<DeviceKindCPU>& scratch = workspace.CpuTempStorageManager();
    auto inBuffer = scratch.AcquireBuffer({inBytes, 64});
    // Both buffers are held at once: the relayout fills the first and the primitive reads it while
    // writing the second.
    auto outBuffer = scratch.AcquireBuffer({outBytes, 64});
    // Storage that failed to grow hands back an empty buffer.
    if (inBuffer.Empty() || outBuffer.Empty()) return false;
    const int threads = kernel.ThreadCount();
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    // The steps run in order and short-circuit: the primitive runs only after the NCS-to-NSC
    // relayout of n images of inS positions by inC floats succeeds.
    if (!uarm::ArmCNNReLayout2D(context, inBuffer.Data(), uarm::ArmCNNLayoutKindNSC, in.Data(),
                                uarm::ArmCNNLayoutKindNCS, r.n, inS, r.inC, sizeof(float), threads) ||
        !primitive.Execute(context, r.n, r.inH, r.inW, r.outH, r.outW, pads.top, pads.bottom, pads.left, pads.right,
                           inBuffer.DataAs<const float>(), outBuffer.DataAs<float>())) {
        return false;
    }
    // This last relayout is the only step that writes `out`.
    return uarm::ArmCNNReLayout2D(context, out.Data(), uarm::ArmCNNLayoutKindNCS, outBuffer.Data(),
                                  uarm::ArmCNNLayoutKindNSC, r.n, outS, r.outC, sizeof(float), threads);
}

// The run's tensors fit the compiled channel counts and each other's batch.
bool ChannelFirstRunFits(const CPUTensor& in, const CPUTensor& out, int inputC, int outputC) {
    // Only the channel and batch dimensions are checked here; spatial sizes are left to
    // ResolveArmPads.
    return in.Shape()[1] == inputC && out.Shape()[1] == outputC && in.Shape()[0] == out.Shape()[0];
}

} // namespace

bool KerConv1D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    // The base must compile first: it fills mConv and mActivation, which are read below and
    // released at the end.
    if (!Base::Compile(operands, options)) return false;
    const DnnOpConv1DParams& p = Operator().params.Conv1DParams;
    const DnnOpFilter1DParams& f = p.filter1DParams;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    // When the output dimensions are not available, the thread count is left unchanged.
    const int* out = ArmOperandDims(operands, Operator().outputs[0], 3);
    if (out != nullptr) {
        // The work is positions x output channels x multiply-adds per output. N 1, W 100, outputC
        // 16, inputC 8, groups 1 and kernel 3 give 100 x 16 x 24. max guards against a zero group
        // count in the division.
        this->mThreadCount =
            ThreadsForOperatorWork(*this, operands,
                                   ConvolutionOperations(double(out[0]) * out[2], p.outputC,
                                                         double(p.inputC / std::max(p.groups, 1)) * f.kernelSize));
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // The primitive is created for one image of height 1 and the nominal width, with no top or
    // bottom padding. Execute passes the real batch, sizes and pads on each call.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), 1, 1, kNominalSize, p.inputC, 1, kNominalSize,
                           p.outputC, 1, f.kernelSize, 0, 0, mPaddingBefore, mPaddingAfter, 1, f.stride, 1, f.dilation,
                           p.groups, w.weights, w.hasBias, w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount,
                           w.slopes, w.exact)) {
        return false;
    }
    // Released only after a successful Create; Execute reads neither.
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv1D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (!in.IsCreated() || !out.IsCreated()) return false;
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (in.Rank() != 3 || out.Rank() != 3) return false;
    const DnnOpConv1DParams& p = op.params.Conv1DParams;
    if (!ChannelFirstRunFits(in, out, p.inputC, p.outputC)) return false;
    ChannelFirstRun r;
    r.n = in.Shape()[0];
    r.inC = in.Shape()[1];
    r.inW = in.Shape()[2];
    r.outC = out.Shape()[1];
    r.outW = out.Shape()[2];
    ArmPads pads;
    // The compiled paddings are the starting point; for SAME padding, ResolveArmPads recomputes
    // them from the run's input and output widths.
    pads.left = mPaddingBefore;
    pads.right = mPaddingAfter;
    if (!ResolveArmPads(p.filter1DParams, mPaddingKind, ArmSameRuleConvPool, r.inW, r.outW, pads)) return false;
    return NotePrimitive(*this, RunChannelLast(*this, mPrimitive, workspace, in, out, r, pads));
}

bool KerConv2D::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOpConv2DParams& p = Operator().params.Conv2DParams;
    const DnnOpFilter2DParams& f = p.filter2DParams;
    ArmConvOperands<float> w;
    if (!GetArmConvOperands(mConv.GetWeight(), mConv.GetBias(), p, mActivation, options, w)) return false;
    // The dimensions are read as rank 4, so out[2] and out[3] are the output height and width.
    const int* out = ArmOperandDims(operands, Operator().outputs[0], 4);
    if (out != nullptr) {
        this->mThreadCount = ThreadsForOperatorWork(
            *this, operands,
            ConvolutionOperations(double(out[0]) * out[2] * out[3], p.outputC,
                                  double(p.inputC / std::max(p.groups, 1)) * f.height.kernelSize * f.width.kernelSize));
    }
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    // Created for one nominal 32 x 32 image; the run's sizes and pads are passed at Execute.
    if (!mPrimitive.Create(context, ArmConvAlgoFlags(options), 1, kNominalSize, kNominalSize, p.inputC, kNominalSize,
                           kNominalSize, p.outputC, f.height.kernelSize, f.width.kernelSize, mPaddingT, mPaddingB,
                           mPaddingL, mPaddingR, f.height.stride, f.width.stride, f.height.dilation, f.width.dilation,
                           p.groups, w.weights, w.hasBias, w.bias, w.activationKind, w.alpha, w.beta, w.slopeCount,
                           w.slopes, w.exact)) {
        return false;
    }
    mConv.Destroy();
    mActivation.Destroy();
    return true;
}

bool KerConv2D::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    // Unlike Conv1D, this failure is logged before returning.
    if (!in.IsCreated() || !out.IsCreated()) {
        KV_LOGE << "!!![NCHW KerConv2D] Tensor is not created!\n";
        return false;
    }
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (in.Rank() != 4 || out.Rank() != 4) return false;
    const DnnOpConv2DParams& p = op.params.Conv2DParams;
    if (!ChannelFirstRunFits(in, out, p.inputC, p.outputC)) return false;
    ChannelFirstRun r;
    r.n = in.Shape()[0];
    r.inC = in.Shape()[1];
    r.inH = in.Shape()[2];
    r.inW = in.Shape()[3];
    r.outC = out.Shape()[1];
    r.outH = out.Shape()[2];
    r.outW = out.Shape()[3];
    // Aggregate order is top, bottom, left, right, matching ArmPads' fields.
    ArmPads pads{mPaddingT, mPaddingB, mPaddingL, mPaddingR};
    if (!ResolveArmPads(p.filter2DParams, mPaddingKind, ArmSameRuleConvPool, r.inH, r.inW, r.outH, r.outW, pads)) {
        return false;
    }
    return NotePrimitive(*this, RunChannelLast(*this, mPrimitive, workspace, in, out, r, pads));
}

} // namespace ArmNCS
} // namespace dnn
} // namespace kova
