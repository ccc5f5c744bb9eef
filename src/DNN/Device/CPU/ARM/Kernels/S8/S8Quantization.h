#pragma once

// How every int8 kernel of the ARM back end reads the quantisation of its
// operands and adds the activation its main step cannot apply.
//
// Per-tensor quantisation: an operand whose quantised flag is set and that
// carries exactly one scale/zero-point pair. Its range becomes the
// primitives' range (bit depth kept, narrow = the graph's full-range flag is
// 0), its pair the primitives' asymmetric parameter. A pair whose blocks are
// too short to hold one float and one byte is not read.
//
// Activation pass: an int8 activation run in place over a kernel's output,
// split into rows x inner (see S8ActivationRows). Kernels whose main step
// applies no activation accept only None, ReLU and a Clip whose range holds
// 0 (the zero point must survive the main step's requantisation), and make
// the pass only when the output's code range reaches outside the
// activation's range.

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnOperand.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

// The quantised flag is set and there is exactly one pair.
bool IsQuantizedPerTensor(const DnnTensorParams& params);

// The primitives' form of a graph range: bit depth kept, narrow when the
// lowest code is not part of the range.
uarm::ArmPPQuantRange ArmRangeOf(const DnnQuantRange& range);

// Range and pair of a per-tensor quantised operand; false (outputs
// untouched) when the operand is not quantised per tensor or its blocks are
// shorter than one scale and one zero point.
bool ReadPerTensorQuant(const DnnTensorParams& params, uarm::ArmPPQuantRange& range, uarm::ArmPPAsymmQuantParam& param);

// The codes of a range: qmin = -2^(BitDepth-1) (+1 when narrow), qmax =
// 2^(BitDepth-1) - 1.
int ArmRangeQMin(const uarm::ArmPPQuantRange& range);
int ArmRangeQMax(const uarm::ArmPPQuantRange& range);

// Rows of an activation pass over a tensor of the given extents. Row axis a
// != 0: inner = product of the extents from a to the last (false unless the
// rank exceeds a); row axis 0: inner = the largest divisor of the element
// count not above 64 (0 for an empty tensor). rows = count / inner.
bool S8ActivationRows(const int* extents, int rank, int rowAxis, int& rows, int& inner);

// Whether a kernel that cannot fuse an activation takes `activation` at all:
// None, ReLU, and Clip with constA <= 0 <= constB. On refusal logs at ERROR
// "Quantized <opName> DOES NOT support any fused activation except ReLU and
// clip which has a range including the zero point".
bool AcceptsFusedActivation(const DnnOpActivationParams& activation, const char* opName);

// Whether an accepted activation needs a pass over an output quantised with
// `range` and `param`: false for None, and when every output code already
// dequantises inside the activation's range (ReLU: [0, +max float]; Clip:
// [constA, constB + 1e-4], the lower end with a slack of 1e-4).
bool NeedsActivationPass(const DnnOpActivationParams& activation, const uarm::ArmPPQuantRange& range,
                         const uarm::ArmPPAsymmQuantParam& param);

// The activation pass of a kernel whose main step applies none, for an
// accepted `activation`: nothing is created (true) when NeedsActivationPass
// finds the output's codes already inside the activation's range; otherwise
// the pass is created over the output's logical shape split at
// `channelAxis` (rows x the extents from that axis on), with the output's
// range and pair on both sides, no slopes and exact math. False when the
// rows cannot be formed or the primitive refuses.
bool CreateActivationPass(uarm::CreationContext& context, const DnnOpActivationParams& activation,
                          const DnnSizeLimitedArray<int, 8>& outputShape, int channelAxis,
                          const uarm::ArmPPQuantRange& range, const uarm::ArmPPAsymmQuantParam& param,
                          uarm::ArmCNNActivation<signed char, 0>& pass);

// Runs a created pass in place over `output`, in rows of the tensor's
// extents from `channelAxis` on (a channel-blocked tensor's padding lanes
// included); true when there is no pass.
bool RunActivationPass(uarm::ExecutionContext& context, const uarm::ArmCNNActivation<signed char, 0>& pass,
                       CPUTensor& output, int channelAxis);

// Whether the int8 activation primitive has a kernel for the graph's
// activation kind (Abs ... GELU); it stops the process on any other.
bool S8ActivationKindRuns(int activationKind);

// The PReLU slopes of `kernel` (fp32 weight 0) shared into `slopes`: false
// when the weight is missing, not fp32, or holds neither 1 nor `inner`
// slopes (the primitive takes no other count).
bool S8PReLUSlopes(const DnnKernelBase& kernel, int inner, CPUTensor& slopes, int& count, const float*& data);

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
