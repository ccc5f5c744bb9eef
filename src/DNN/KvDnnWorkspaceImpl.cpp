/*
 * Helpers shared by the CPU and Metal pool storage managers: whether a layout kind is a texture,
 * the physical shape, packing and emptiness an operand's tensor takes, and the byte need of a
 * buffer laid over a pool.
 */
#include "DNN/KvDnnWorkspaceImpl.h"

#include <algorithm>

#include "DNN/KvDnnLayout.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

bool IsTextureLayoutKind(int layoutKind) {
    return layoutKind == TensorLayoutKindNHxWCc4 || layoutKind == TensorLayoutKindHCxWNc4 ||
           layoutKind == TensorLayoutKindNTHW4;
}

bool OperandTensorForm(const DnnReadWriteOperand& operand, TensorShape& shape, PackingInfo& packing, bool& empty) {
    const int layoutKind = operand.physcLayout.layoutKind;
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    if (!operand.ToPhyscShape(shape)) return false;
    KV_CHECK(shape.Size() >= 0 && shape.Size() <= TensorShape::MaxSize);
    // Empty when any dimension is 0; a rank-0 shape has none and counts as non-empty.
    empty = std::find(shape.begin(), shape.end(), 0) != shape.end();

    packing = PackingInfo();
    if (IsChannelBlockedLayoutKind(layoutKind)) {
        // The blocked shape pads the channels to whole blocks; the tensor
        // remembers the real count for unblocking.
        const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[layoutKind]);
        // The channel count is read from the logic shape through the layout's logic form, so
        // padding in the physical shape does not affect it.
        if (!logic.GetC(packing.channels, operand.tensorParams.logicShape)) return false;
    } else if (layoutKind == TensorLayoutKindNHxWCc4) {
        packing.method = 4;
    } else if (layoutKind == TensorLayoutKindHCxWNc4) {
        packing.method = 6;
    } else if (layoutKind == TensorLayoutKindNTHW4) {
        packing.method = PackingMethodTexNCHW;
    }
    return true;
}

bool PoolRequirement(KvMemory::MemoryRequirement<uint64_t>& requirement, const TensorShape& shape, int dataKind) {
    // Starts at 1 so a rank-0 shape holds one element; e.g. {2, 3, 4} with a 4-byte element needs
    // 96 bytes.
    int64_t count = 1;
    for (int i = 0; i < shape.Size(); ++i) {
        const int64_t size = shape[i];
        // A first dimension of 0 passes and yields size 0; a negative one makes count negative and
        // fails below.
        if (i > 0 && size < 1) return false;
        count *= size; // |count| <= INT32_MAX before, |size| < 2^31: no overflow
        if (count < 0 || count > INT32_MAX) return false;
    }
    // Kinds past Float64 are given 0 before the table lookup, so they fail rather than index past
    // it.
    const int elementSize = dataKind <= StorageDataKindFloat64 ? StorageDataKindInfo::GetElementSize(dataKind) : 0;
    if (elementSize == 0) return false;
    requirement.size = static_cast<uint64_t>(count) * static_cast<uint64_t>(elementSize);
    requirement.alignment = 64;
    return true;
}

} // namespace dnn
} // namespace kova
