#include "DNN/Reference/URefCnnTile.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"

namespace kova {
namespace uref {

namespace {

// Builds the first copy of the input's slab along axis d in the output, then
// replicates that finished block: the innermost axis is repeated first and
// every outer axis copies whole blocks, so the number of copies grows with
// the number of slabs, not of elements.
void RepeatTensor(int d, size_t elemSize, uint8_t* out, const uint8_t* in, const RefTensorView& o,
                  const RefTensorView& i) {
    const int64_t reps = o.dims[d] / i.dims[d];
    const size_t len = static_cast<size_t>(i.dims[d]) * static_cast<size_t>(o.strides[d]) * elemSize;
    if (d == o.rank - 1) {
        for (int64_t r = 0; r < reps; ++r) MoveBytes(out + r * len, in, len);
        return;
    }
    for (int64_t j = 0; j < i.dims[d]; ++j) {
        RepeatTensor(d + 1, elemSize, out + j * o.strides[d] * elemSize, in + j * i.strides[d] * elemSize, o, i);
    }
    for (int64_t r = 1; r < reps; ++r) MoveBytes(out + r * len, out, len);
}

} // namespace

bool RefCnnTile::Execute(CPUTensor& out, const CPUTensor& in) const {
    const RefTensorView o = ViewOf(out);
    const RefTensorView i = ViewOf(in);
    if (!o.Created() || !i.Created()) return false;
    if (!o.fullyPacked || !i.fullyPacked) return false;
    if (o.dataKind != i.dataKind || o.rank != i.rank) return false;
    // Like every type-erased move, kinds without an element size ("*", "fp*")
    // are refused rather than reported as done with nothing copied.
    if (!i.validKind || i.elemSize == 0) return false;
    for (int d = 0; d < i.rank; ++d) {
        if (i.dims[d] == 0 || o.dims[d] % i.dims[d] != 0) return false;
    }
    if (i.rank == 0) {
        MoveBytes(o.data, i.data, static_cast<size_t>(i.elemSize));
        return true;
    }
    RepeatTensor(0, static_cast<size_t>(i.elemSize), o.data, i.data, o, i);
    return true;
}

} // namespace uref
} // namespace kova
