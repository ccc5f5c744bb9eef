#include "DNN/Device/CPU/ARM/Kernels/S8/KerReLayout.h"

#include <algorithm>
#include <cstdint>

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

namespace {

using uarm::ArmCNNLayoutKindNCS;
using uarm::ArmCNNLayoutKindNCScB;
using uarm::ArmCNNLayoutKindNSC;
using uarm::ArmCNNLayoutKindNSCc4;

constexpr int kF16 = StorageDataKindFloat16;
constexpr int kF32 = StorageDataKindFloat32;
constexpr int kS8 = StorageDataKindInt8;

bool IsFloat(int kind) { return kind == kF16 || kind == kF32; }

// How a data-kind pair is moved.
enum class Form { Reference, SameType, Convert, Quantize, Dequantize };

Form FormOf(int from, int to) {
    if (from == to && (IsFloat(from) || from == kS8)) return Form::SameType;
    if (IsFloat(from) && IsFloat(to)) return Form::Convert;
    if (IsFloat(from) && to == kS8) return Form::Quantize;
    if (from == kS8 && IsFloat(to)) return Form::Dequantize;
    return Form::Reference;
}

bool IsPlainArmLayout(int l) {
    return l == ArmCNNLayoutKindNSC || l == ArmCNNLayoutKindNCS || l == ArmCNNLayoutKindNCScB;
}

// The same-type relayout's pairs of different layouts.
bool SameTypeMoves(int elementSize, int from, int to) {
    if (from == to) return true;
    if (elementSize == 1) {
        return (to == ArmCNNLayoutKindNSCc4 && (from == ArmCNNLayoutKindNSC || from == ArmCNNLayoutKindNCS)) ||
               (from == ArmCNNLayoutKindNSCc4 && (to == ArmCNNLayoutKindNSC || to == ArmCNNLayoutKindNCS));
    }
    return IsPlainArmLayout(from) && IsPlainArmLayout(to);
}

// Whether the primitive form of a pair moves data from ARM layout `from` to
// `to`; any pair it refuses is a fatal check inside the primitive.
bool FormMoves(Form form, int elementSize, int from, int to) {
    if (from == to) return true;
    if (from == 0 || to == 0) return false;
    switch (form) {
    case Form::SameType: return SameTypeMoves(elementSize, from, to);
    case Form::Convert: return IsPlainArmLayout(from) && IsPlainArmLayout(to);
    // The direct pass into NSCc4, else the float relayout into the
    // destination's layout first (and the mirror for dequantising).
    case Form::Quantize:
        return (to == ArmCNNLayoutKindNSCc4 && IsPlainArmLayout(from)) || (IsPlainArmLayout(from) && IsPlainArmLayout(to));
    case Form::Dequantize:
        return (from == ArmCNNLayoutKindNSCc4 && IsPlainArmLayout(to)) || (IsPlainArmLayout(from) && IsPlainArmLayout(to));
    default: return false;
    }
}

// Elements a tensor of ARM layout `layout` stores for N x S x C values of
// `elementSize` bytes (padding lanes included).
int64_t StoredElements(int layout, int N, int S, int C, int elementSize) {
    const int64_t n = N, s = S, c = C;
    if (layout == ArmCNNLayoutKindNSCc4) return n * s * ((c + 3) / 4 * 4);
    if (layout == ArmCNNLayoutKindNCScB) {
        const int64_t B = std::max(16 / std::max(elementSize, 1), 1);
        return n * s * ((c + B - 1) / B * B);
    }
    return n * s * c;
}

} // namespace

bool ArmLayoutOfTensorLayout(int layoutKind, int& armLayout) {
    switch (layoutKind) {
    case TensorLayoutKindNoLayout: armLayout = 0; return true;
    case TensorLayoutKindNCW:
    case TensorLayoutKindNCHW:
    case TensorLayoutKindNCS: armLayout = ArmCNNLayoutKindNCS; return true;
    case TensorLayoutKindNWC:
    case TensorLayoutKindNHWC:
    case TensorLayoutKindNSC: armLayout = ArmCNNLayoutKindNSC; return true;
    case TensorLayoutKindNCWcB:
    case TensorLayoutKindNCHWcB:
    case TensorLayoutKindNCScB: armLayout = ArmCNNLayoutKindNCScB; return true;
    case TensorLayoutKindNWCc4:
    case TensorLayoutKindNHWCc4:
    case TensorLayoutKindNSCcB:
    case TensorLayoutKindNSCc4: armLayout = ArmCNNLayoutKindNSCc4; return true;
    default: return false; // NxWCc4, NHxWCc4, HNxWCc4, HCxWNc4, NTHW4, NCDHW, NDHWC
    }
}

bool KerReLayout::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    // A move of a few kilobytes took 15 times as long on four threads as on
    // one: the wake-up alone outlasts it.
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    mUseReference = false;
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    const DnnOpReLayoutParams& params = op.params.ReLayoutParams;
    if (!IsKindOf(in.dataKind, params.srcDataKind) || !IsKindOf(out.dataKind, params.dstDataKind)) return false;
    mInDataKind = in.dataKind;
    mOutDataKind = out.dataKind;

    mInLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts);
    mOutLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts);
    if (!ArmLayoutOfTensorLayout(mInLayout.layoutKind, mInArmLayout) ||
        !ArmLayoutOfTensorLayout(mOutLayout.layoutKind, mOutArmLayout)) {
        return false;
    }

    const Form form = FormOf(mInDataKind, mOutDataKind);
    switch (form) {
    case Form::Reference:
        // The reference kernel moves these pairs, or refuses them itself.
        mUseReference = true;
        return Base::Compile(operands, options);
    case Form::Quantize:
        if (!ReadPerTensorQuant(out, mOutRange, mOutParam)) return false;
        // The quantising primitive stops the process on any other depth.
        if (mOutRange.BitDepth != 8 && mOutRange.BitDepth != 7) return false;
        break;
    case Form::Dequantize:
        if (!ReadPerTensorQuant(in, mInRange, mInParam)) return false;
        break;
    default: break;
    }
    const int elementSize = StorageDataKindInfo::GetElementSize(mInDataKind);
    return FormMoves(form, elementSize, mInArmLayout, mOutArmLayout);
}

bool KerReLayout::Execute(DnnWorkspace& workspace) const {
    if (mUseReference) return RunReference<Base>(*this, workspace);
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    if (in.DataKind() != mInDataKind || out.DataKind() != mOutDataKind) return NotePrimitive(*this, false);

    int N = 0, S = 1, C = 1;
    const int inLogic = TensorLayoutInfo::LogicLayout[mInLayout.layoutKind];
    const int outLogic = TensorLayoutInfo::LogicLayout[mOutLayout.layoutKind];
    if (inLogic != TensorLayoutKindNoLayout || outLogic != TensorLayoutKindNoLayout) {
        const DnnLogicLayout logic(inLogic);
        const auto& shape = workspace.RWOperand(op.inputs[0]).tensorParams.logicShape;
        if (!logic.GetN(N, shape) || !logic.GetC(C, shape) || !logic.GetS(S, shape)) return NotePrimitive(*this, false);
    } else {
        if (in.ElementCount() > INT32_MAX) return NotePrimitive(*this, false);
        N = static_cast<int>(in.ElementCount());
    }
    if (N < 0 || S < 0 || C < 0) return NotePrimitive(*this, false);
    // Both tensors must hold what the layouts place in them: the sizes come
    // from the operand's shape, the memory from the workspace's tensors.
    // An int8 side of a quantising or dequantising pair is blocked like the
    // float side.
    const int inSize = StorageDataKindInfo::GetElementSize(mInDataKind);
    const int outSize = StorageDataKindInfo::GetElementSize(mOutDataKind);
    const Form form = FormOf(mInDataKind, mOutDataKind);
    const int inBlockSize = form == Form::Dequantize ? outSize : inSize;
    const int outBlockSize = form == Form::Quantize ? inSize : outSize;
    if (in.ElementCount() < StoredElements(mInArmLayout, N, S, C, inBlockSize) ||
        out.ElementCount() < StoredElements(mOutArmLayout, N, S, C, outBlockSize)) {
        return NotePrimitive(*this, false);
    }
    if (int64_t(N) * S * C == 0) return NotePrimitive(*this, true);

    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    const int threads = std::max(1, ThreadCount());
    // Without a layout on either side the tensor is one run of N elements,
    // which is what NSC with S = C = 1 describes to every primitive form.
    const bool flat = mInArmLayout == 0 && mOutArmLayout == 0;
    const auto dstLayout = static_cast<uarm::EArmCNNLayoutKind>(flat ? int(ArmCNNLayoutKindNSC) : mOutArmLayout);
    const auto srcLayout = static_cast<uarm::EArmCNNLayoutKind>(flat ? int(ArmCNNLayoutKindNSC) : mInArmLayout);
    using KvFloat::Float16;
    const int from = mInDataKind;
    const int to = mOutDataKind;
    bool done = false;
    if (from == kF32 && to == kS8) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<signed char>(), dstLayout, in.DataAs<const float>(), srcLayout, N, S,
                               C, mOutRange, mOutParam, threads);
    } else if (from == kF16 && to == kS8) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<signed char>(), dstLayout, in.DataAs<const Float16>(), srcLayout, N,
                               S, C, mOutRange, mOutParam, threads);
    } else if (from == kS8 && to == kF32) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<float>(), dstLayout, in.DataAs<const signed char>(), srcLayout, N, S,
                               C, mInRange, mInParam, threads);
    } else if (from == kS8 && to == kF16) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<Float16>(), dstLayout, in.DataAs<const signed char>(), srcLayout, N,
                               S, C, mInRange, mInParam, threads);
    } else if (from == kF16 && to == kF32) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<float>(), dstLayout, in.DataAs<const Float16>(), srcLayout, N, S, C,
                               threads);
    } else if (from == kF32 && to == kF16) {
        done = uarm::ArmCNNReLayout2D(context, out.DataAs<Float16>(), dstLayout, in.DataAs<const float>(), srcLayout, N, S, C,
                               threads);
    } else if (from == to && (from == kF16 || from == kF32 || from == kS8)) {
        done = uarm::ArmCNNReLayout2D(context, out.Data(), dstLayout, in.Data(), srcLayout, N, S, C, inSize, threads);
    } else {
        return NotePrimitive(*this, false);
    }
    return NotePrimitive(*this, done);
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
