#pragma once

// What the int8 channel-last convolutions read from their operator before
// creating a primitive: the quantisation of input, output and weights, the
// stored filter re-laid into the primitives' order, and the bias; and the
// steps their Compile and the 2-D ones' Execute share.
//
// Quantisation: input, output and weights all quantised; input and output
// per tensor; the weights symmetric per output channel along their axis 0
// (one scale per output channel, every zero point 0). Ranges and pairs map
// as the int8 any-layout kernels map them (S8Quantization.h).
//
// Filter: stored [outputC, inputC / groups, kernel...] as int8 (the
// transposed convolutions too), re-laid with the axes (2, 1, 0) for one
// spatial axis and (2, 3, 1, 0) for two, which gives [kernel...][inputC /
// groups][outputC], output channels group-major.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/NSCc4/NSCc4Tensors.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

struct S8ConvQuant {
    uarm::ArmPPQuantRange inRange{8, false};
    uarm::ArmPPQuantRange outRange{8, false};
    uarm::ArmPPQuantRange weightRange{8, false};
    uarm::ArmPPAsymmQuantParam inParam{1.f, 0};
    uarm::ArmPPAsymmQuantParam outParam{1.f, 0};
    std::vector<uarm::ArmPPSymmQuantParam> weightScales; // one per output channel
};

// The quantisation of `op` (one input, one output, weight 0 the filter of
// rank `weightRank`) for `outputC` output channels; false, without a log,
// when it is not of the form above or a block is shorter than its count.
bool ReadS8ConvQuant(const DnnOperandsRef& operands, const DnnOperator& op, int outputC, int weightRank,
                     S8ConvQuant& quant);

// Weight 0 of `kernel` shared, checked to be int8 of exactly `storedShape`
// (a filter of another size would be read past), and re-laid by `axes`
// into a new dense tensor `filter`.
bool TransposeS8Filter(const DnnKernelBase& kernel, const std::vector<int>& storedShape, const std::vector<int>& axes,
                       CPUTensor& filter);

// Weight 1 of `kernel` as `outputC` fp32 values into `bias`: shared when
// stored as fp32; with `convert`, other float kinds are converted, without
// it they fail.
bool ReadS8ConvBias(const DnnKernelBase& kernel, int outputC, bool convert, CPUTensor& bias);

// The logical sizes of an operand the primitive is created for; null unless
// it has `rank` sizes of at least 1 and `channels` channels last.
const int* S8ConvOperandDims(const DnnOperandsRef& operands, int operand, int rank, int channels);

// Whether the channel counts split into `groups` equal groups (the
// primitives stop the process otherwise).
bool S8ConvGroupsFit(int inputC, int outputC, int groups);

// A convolution operator's channels, groups, spatial kernel sizes (one or
// two), bias and fused activation, as its Compile hands them over.
struct S8ConvSizes {
    int inputC = 0;
    int outputC = 0;
    int groups = 0;
    std::vector<int> kernelSizes;
    bool hasBias = false;
    DnnOpActivationParams activation{};
};

// What a convolution's Compile reads before resolving its paddings.
struct S8ConvSetup {
    CPUTensor filter; // [kernel...][inputC / groups][outputC]
    CPUTensor bias;   // outputC fp32 values, with a bias
    // The input's and output's logical sizes, N first and channels last.
    const int* in = nullptr;
    const int* out = nullptr;
};

// The steps every convolution of this folder takes first, in this order:
// the groups checked, the filter re-laid, the bias read (`convertBias` as
// ReadS8ConvBias), the fused activation accepted (the ERROR line names
// `opName`), the quantisation read into `quant`, and the input's and
// output's sizes read with one batch. False at the first step that fails.
bool ReadS8ConvSetup(const DnnKernelBase& kernel, const DnnOperandsRef& operands, const S8ConvSizes& sizes,
                     bool convertBias, const char* opName, S8ConvQuant& quant, S8ConvSetup& setup);

// What a convolution's Compile does once its primitive holds its copies of
// the filter, bias and scales: the operator's weights marked releasable,
// then the fused activation's int8 pass over the output created
// (ArmBs8::CreateActivationPass, along `channelAxis`).
bool FinishS8ConvCompile(uarm::CreationContext& context, const DnnOperandsRef& operands, const DnnOperator& op,
                         const DnnOpActivationParams& activation, int channelAxis, const S8ConvQuant& quant,
                         uarm::ArmCNNActivation<signed char, 0>& pass);

// The run of a 2-D convolution of NHWCc4 tensors: both tensors checked to
// be the grouped form of `inputC` and `outputC` channels with one batch
// (false, without a log, otherwise), the compiled `pads` resolved for the
// run's sizes by `resolve(inH, inW, outH, outW, pads)`, then `primitive`
// and the activation `pass` along `channelAxis`.
template<typename Primitive, typename Resolve>
bool RunS8Conv2D(const DnnKernelBase& kernel, DnnWorkspace& workspace, int inputC, int outputC, ArmPads pads,
                 Resolve&& resolve, const Primitive& primitive, const uarm::ArmCNNActivation<signed char, 0>& pass,
                 int channelAxis) {
    const DnnOperator& op = kernel.Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsCreated() && out.IsCreated());
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (!IsGroupedForm(in, 5) || !IsGroupedForm(out, 5)) return NotePrimitive(kernel, false);
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    if (!HoldsGroupedPixels(in, {is[0], is[1], is[2]}, inputC) ||
        !HoldsGroupedPixels(out, {is[0], os[1], os[2]}, outputC)) {
        return NotePrimitive(kernel, false);
    }
    if (!resolve(is[1], is[2], os[1], os[2], pads)) return NotePrimitive(kernel, false);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, kernel.ThreadCount()));
    if (!primitive.Execute(context, is[0], is[1], is[2], os[1], os[2], pads.top, pads.bottom, pads.left, pads.right,
                           in.DataAs<const int8_t>(), out.DataAs<int8_t>())) {
        return NotePrimitive(kernel, false);
    }
    return NotePrimitive(kernel, ArmBs8::RunActivationPass(context, pass, out, channelAxis));
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
