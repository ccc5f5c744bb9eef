/*
 * Helper functions shared by the operator kinds' shape, cost and layout code. The cost helpers
 * multiply in int64 and saturate at kOpCostCap, with any non-positive factor giving zero. The
 * tensor readers check rank, data kind, strides and storage size before copying values, so a list
 * read from a run-time tensor never reads past its memory. The layout helpers map an operator's
 * physical layout kinds for operand 0 to logical kinds. Given a DnnPhyscLayoutsConverter, they
 * move axis parameters to the target layout and refuse non-float operands for float-only targets.
 */
#include "DNN/GraphOps/DnnOpShapeHelpers.h"

#include <algorithm>

#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvUtilities.h"

namespace kova {

std::ostream& operator<<(std::ostream& os, const SizeLimitedArray<int, int, 8>& values) {
    os << '(';
    for (int i = 0; i < values.Size(); ++i) os << (i ? "," : "") << values[i];
    return os << ')';
}

namespace dnn {

int64_t CostMul(int64_t a, int64_t b) {
    // A zero or negative factor gives 0, and a 0 stays 0 through any later product. An overflow,
    // or any product above the cap, returns the cap: 2^30 * 2^30 = 2^60 comes back as 2^52.
    if (a <= 0 || b <= 0) return 0;
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || product > kOpCostCap) return kOpCostCap;
    return product;
}

int64_t CostElements(const DnnSizeLimitedArray<int, 8>& shape) {
    int64_t count = 1;
    // Starting at 1 makes a rank-0 shape count 1. A zero or negative dimension makes the result 0.
    for (int i = 0; i < shape.Size(); ++i) count = CostMul(count, shape[i]);
    return count;
}

bool GetOperand0LogicLayouts(const DnnOperator& op, int& inLogic, int& outLogic) {
    const int inKind = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    const int outKind = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts).layoutKind;
    {
        const int layoutKind = inKind;
        KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    }
    {
        const int layoutKind = outKind;
        KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    }
    inLogic = TensorLayoutInfo::LogicLayout[inKind];
    outLogic = TensorLayoutInfo::LogicLayout[outKind];
    return IsLogicalLayoutKind(inLogic) && IsLogicalLayoutKind(outLogic);
}

bool CheckQuantizedOperands(const char* name, const DnnTensorParams& input, const DnnTensorParams& output,
                            const DnnTensorParams* weight) {
    // weight is checked only when it is given. Input and output must each carry exactly one scale
    // and zero point; the weight's count is not checked here.
    if (!input.isQuantized || !output.isQuantized || (weight && !weight->isQuantized)) {
        KV_LOGE << name << " op missing quantize params";
        return false;
    }
    if (input.quantParams.numScaleAndZeroPoints != 1 || output.quantParams.numScaleAndZeroPoints != 1) {
        KV_LOGE << name << " op requires per-tensor quantization for input/output";
        return false;
    }
    return true;
}

std::string FusedActivationSuffix(const DnnOpActivationParams& act) {
    if (act.activationKind == ActivationKindNone) return std::string();
    return std::string(" (+) ") + GetActivationName(act.activationKind);
}

bool IsOutput0LogicLayout(const DnnOperator& op) {
    const int outKind = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts).layoutKind;
    // Unlike GetOperand0LogicLayouts, an out-of-range kind returns false here instead of stopping
    // at a check.
    if (outKind < 0 || outKind >= TensorLayoutKindCount) return false;
    return IsLogicalLayoutKind(TensorLayoutInfo::LogicLayout[outKind]);
}

bool ReadDynamicIntList(const CPUTensor& tensor, DnnSizeLimitedArray<int, 8>& out) {
    if (tensor.Rank() != 1 || !HasReadableValues(tensor)) return false;
    const int count = tensor.Shape()[0];
    // These checks run before Clear, so on these failures out keeps its old contents. A data kind
    // other than int32 or int64 fails only after out has been cleared.
    if (count < 0 || count > 8) return false;
    out.Clear();
    if (tensor.DataKind() == StorageDataKindInt32) {
        const int32_t* p = tensor.DataAs<int32_t>();
        for (int i = 0; i < count; ++i) out.PushBack(p[i]);
        return true;
    }
    if (tensor.DataKind() == StorageDataKindInt64) {
        const int64_t* p = tensor.DataAs<int64_t>();
        // Keeps the low 32 bits: 5 stays 5, -1 stays -1, and 2^32 + 5 becomes 5.
        for (int i = 0; i < count; ++i) out.PushBack(static_cast<int32_t>(static_cast<uint32_t>(p[i])));
        return true;
    }
    return false;
}

bool ReadRuntimeInt64List(const char* name, const CPUTensor& tensor, int maxCount, int64_t* values, int& count) {
    // The checks run in this order: created and packed, then element count, then data kind, then
    // data pointer and readable memory. A null pointer or negative count fails without a log.
    // values must have room for maxCount elements, and count is written only on success.
    if (!tensor.IsCreated() || !tensor.IsFullyPacked()) {
        KV_LOGE << name << " op illegal shape input";
        return false;
    }
    const int64_t elements = tensor.ElementCount();
    if (elements > maxCount) {
        KV_LOGE << name << " op dim too large";
        return false;
    }
    if (tensor.DataKind() != StorageDataKindInt64) {
        KV_LOGE << name << " op shape input MUST BE of type int64";
        return false;
    }
    const int64_t* data = tensor.DataAs<const int64_t>();
    if (!data || elements < 0) return false;
    // A shape naming more values than the memory behind it holds.
    if (!HasReadableValues(tensor)) {
        KV_LOGE << name << " op illegal shape input";
        return false;
    }
    count = static_cast<int>(elements);
    std::copy(data, data + count, values);
    return true;
}

bool WrapAxis(int& out, int axis, int rank) {
    if (rank < 1 || axis < -rank) return false;
    // The sum is formed in int64 so a large axis cannot overflow int. For rank 4: -1 gives 3, 2
    // gives 2 and 5 gives 1, while -5 is below -rank and fails.
    out = static_cast<int>((static_cast<int64_t>(axis) + rank) % rank);
    return true;
}

bool IsFloatOnlyLayoutKind(int layoutKind) {
    return layoutKind == TensorLayoutKindNHxWCc4 || layoutKind == TensorLayoutKindHCxWNc4 ||
           layoutKind == TensorLayoutKindNTHW4;
}

bool HasReadableValues(const CPUTensor& tensor) {
    if (!tensor.Data()) return false;
    const TensorShape& shape = tensor.Shape();
    if (shape.Size() < 0 || shape.Size() > MaxTensorDim) return false;
    // Dense row-major strides, checked with bounded arithmetic: a shape set
    // by hand is not trusted to have a representable element count.
    int64_t count = 1;
    // Walks from the last dimension, and each stride must equal the product of all later
    // dimensions: shape (2,3,4) needs strides (12,4,1). A zero dimension makes the byte count 0,
    // so only the data pointer and the strides then decide the result.
    for (int i = shape.Size() - 1; i >= 0; --i) {
        if (shape[i] < 0 || tensor.Strides().mData[i] != count) return false;
        if (__builtin_mul_overflow(count, static_cast<int64_t>(shape[i]), &count)) return false;
    }
    const int elementSize = StorageDataKindInfo::GetElementSize(tensor.DataKind());
    uint64_t bytes = 0;
    if (elementSize < 1 ||
        __builtin_mul_overflow(static_cast<uint64_t>(count), static_cast<uint64_t>(elementSize), &bytes)) {
        return false;
    }
    // Storage larger than needed is fine; only storage with fewer bytes than the shape requires
    // fails.
    return bytes <= tensor.GetStorage().Size();
}

} // namespace dnn
} // namespace kova

#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

bool ConvertAxisParam(const DnnPhyscLayoutsConverter& converter, const DnnOperator& op, int& axis,
                      bool channelOnlyWhenBlocked) {
    const int targetKind = converter.TargetLayout().layoutKind;
    // An unchanged layout kind leaves the axis as it is and succeeds without reading the inputs.
    if (targetKind == converter.SourceLayout().layoutKind) return true;
    if (op.inputs.empty()) return false;
    const int rank = converter.Operands().RWOperand(op.inputs[0]).tensorParams.logicShape.Size();
    int converted = 0;
    if (!converter.ConvertAxis(converted, axis, rank)) return false;
    // With channelOnlyWhenBlocked, a channel-blocked target accepts only the channel axis of its
    // logical layout for this rank; any other converted axis fails.
    if (channelOnlyWhenBlocked && IsChannelBlockedLayoutKind(targetKind)) {
        int targetLogic = 0, sourceLogic = 0;
        if (!converter.GetLogicLayoutKinds(targetLogic, sourceLogic)) return false;
        if (converted != GetChannelAxisIndex(targetLogic, rank)) return false;
    }
    // converted is written to axis only after every check has passed, so any false return leaves
    // axis unchanged.
    axis = converted;
    return true;
}

bool FloatOperandsFitTarget(const DnnPhyscLayoutsConverter& converter, const DnnOperator& op) {
    if (!IsFloatOnlyLayoutKind(converter.TargetLayout().layoutKind)) return true;
    // Requires op to have at least one input and one output, since inputs[0] and outputs[0] are
    // read without a check. Targets that are not float-only pass without reading the operands.
    return IsKindOf(converter.Operands().RWOperand(op.inputs[0]).tensorParams.dataKind, StorageDataKindAnyFloat) &&
           IsKindOf(converter.Operands().RWOperand(op.outputs[0]).tensorParams.dataKind, StorageDataKindAnyFloat);
}

} // namespace dnn
} // namespace kova
