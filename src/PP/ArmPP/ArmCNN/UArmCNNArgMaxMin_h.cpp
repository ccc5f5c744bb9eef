// The fp16 instances of the arg-max / arg-min kernels.

#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/FP16/ArgMaxMin.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Forwards to the fp16 kernel so that the arg-max front end can call it through a declaration with
// an untyped data pointer.
template<bool isMax, bool selectLastIndex>
void InvokeArgMaxMin(int outerSize, int axisSize, int innerSize, const void* data, int64_t* out) {
    ImplArmCNNArgMaxMin<isMax, selectLastIndex>::Invoke(outerSize, axisSize, innerSize, data, out);
}

// One instance per isMax / selectLastIndex pair, since Create can select any of the four.
template void InvokeArgMaxMin<true, true>(int, int, int, const void*, int64_t*);
template void InvokeArgMaxMin<true, false>(int, int, int, const void*, int64_t*);
template void InvokeArgMaxMin<false, true>(int, int, int, const void*, int64_t*);
template void InvokeArgMaxMin<false, false>(int, int, int, const void*, int64_t*);

} // namespace fp16
} // namespace uarm
} // namespace kova
