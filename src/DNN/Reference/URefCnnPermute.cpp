/*
 * Transposes a dense tensor by an axis order. RefCnnPermute::Execute checks the order list and the
 * shapes before any write. It then uses the rank-4 loop here for ranks up to 4 and the general
 * transpose for ranks 5 to 8. The rank-4 path pads lower ranks with leading axes so that one loop
 * serves every rank up to 4. It writes the destination strictly in order and gathers the source
 * through the stride of each output axis.
 */
#include "DNN/Reference/URefCnnPermute.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/TensorOp/ToTranspose.h"

namespace kova {
namespace uref {

namespace {

using Orders = dnn::DnnSizeLimitedArray<int, 8>;

// Example: source [2,3] with order {1,0} pads to [1,1,2,3], with dense strides {6,6,3,1} and order
// {0,1,3,2}. That gives step {6,6,1,3} and output sizes [1,1,3,2].
template<typename T>
void Permute4D(uint8_t* dst, const uint8_t* src, const int (&d)[4], const int64_t (&step)[4]) {
    auto* out = reinterpret_cast<T*>(dst);
    const auto* in = reinterpret_cast<const T*>(src);
    for (int a0 = 0; a0 < d[0]; ++a0) {
        for (int a1 = 0; a1 < d[1]; ++a1) {
            for (int a2 = 0; a2 < d[2]; ++a2) {
                const T* row = in + a0 * step[0] + a1 * step[1] + a2 * step[2];
                for (int a3 = 0; a3 < d[3]; ++a3) *out++ = row[a3 * step[3]];
            }
        }
    }
}

} // namespace

bool GeneralPermuteImpl4D(void* dst, const void* src, TensorShape dstShape, TensorShape srcShape, Orders orders,
                          int elemSize) {
    const int r = srcShape.Size();
    if (dstShape.Size() > 4 || r > 4 || orders.Size() > 4 || dstShape.Size() != r || orders.Size() != r) {
        return false;
    }
    if (elemSize != 1 && elemSize != 2 && elemSize != 4 && elemSize != 8) return false;
    // The leading axes map to themselves, and each given order is shifted by pad so that it names
    // the matching padded source axis.
    const int pad = 4 - r;
    Orders padded;
    for (int i = 0; i < pad; ++i) padded.PushBack(i);
    for (int i = 0; i < r; ++i) padded.PushBack(orders[i] + pad);
    dstShape = eltwise::ExtendShape(dstShape, 4);
    srcShape = eltwise::ExtendShape(srcShape, 4);
    int srcStrides[MaxTensorDim] = {};
    if (!CalcDenseStrides(srcStrides, srcShape)) return false;
    int d[4];
    int64_t step[4]; // source stride, in elements, of each output axis
    for (int k = 0; k < 4; ++k) {
        d[k] = dstShape[k];
        step[k] = srcStrides[padded[k]];
    }
    // An empty first output axis means there is nothing to copy, and the call still succeeds.
    if (d[0] < 1) return true;
    auto* out = static_cast<uint8_t*>(dst);
    const auto* in = static_cast<const uint8_t*>(src);
    // A unit source stride on the last output axis means each output row of d[3] elements is
    // consecutive in the source.
    if (step[3] == 1) {
        // The innermost axis stays innermost: whole rows move as blocks.
        const size_t row = static_cast<size_t>(d[3]) * static_cast<size_t>(elemSize);
        for (int a0 = 0; a0 < d[0]; ++a0) {
            for (int a1 = 0; a1 < d[1]; ++a1) {
                for (int a2 = 0; a2 < d[2]; ++a2) {
                    const int64_t at = a0 * step[0] + a1 * step[1] + a2 * step[2];
                    MoveBytes(out, in + static_cast<size_t>(at) * elemSize, row);
                    out += row;
                }
            }
        }
        return true;
    }
    // The element size picks an unsigned integer type of that width, so values move as raw bits
    // whatever the data kind.
    switch (elemSize) {
    case 1: Permute4D<uint8_t>(out, in, d, step); return true;
    case 2: Permute4D<uint16_t>(out, in, d, step); return true;
    case 4: Permute4D<uint32_t>(out, in, d, step); return true;
    default: Permute4D<uint64_t>(out, in, d, step); return true;
    }
}

bool RefCnnPermute::Execute(CPUTensor& out, const CPUTensor& in) const {
    if (!AllCreated({&out, &in}) || !AllFullyPacked({&out, &in})) return false;
    if (out.DataKind() != in.DataKind() || out.Rank() != in.Rank()) return false;
    const int r = in.Rank();
    // A local copy is used so the empty-order default does not touch the member. For rank 3 the
    // default is {2,1,0}.
    Orders o = orders;
    if (o.Empty()) {
        for (int i = 0; i < r; ++i) o.PushBack(r - 1 - i);
    }
    if (o.Size() != r) return false;
    // The orders come from the model: each must name an axis, once, and the
    // output must be the input's sizes in that order, or the walk would leave
    // one of the tensors.
    bool seen[MaxTensorDim] = {};
    for (int k = 0; k < r; ++k) {
        if (o[k] < 0 || o[k] >= r || seen[o[k]]) return false;
        seen[o[k]] = true;
        if (out.Shape()[k] != in.Shape()[o[k]]) return false;
    }
    const int elemSize = StorageDataKindInfo::GetElementSize(in.DataKind());
    // From here the order is a checked permutation, which meets the precondition of
    // GeneralPermuteImpl4D.
    if (r <= 4) return GeneralPermuteImpl4D(out.Data(), in.Data(), out.Shape(), in.Shape(), o, elemSize);
    // Ranks 5 to 8 skip the four-axis helper, so its element size check is repeated here.
    if (elemSize != 1 && elemSize != 2 && elemSize != 4 && elemSize != 8) return false;
    return TransposeTensor(out.Data(), in.Data(), r, in.Shape().Data(), in.Strides().Data(), o.Data(),
                           static_cast<size_t>(elemSize));
}

} // namespace uref
} // namespace kova
