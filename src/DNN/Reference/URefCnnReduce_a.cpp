#include "DNN/Reference/URefCnnReduce.h"

#include "Foundation/KvFloat.h"

#include "DNN/Reference/URefCnnReducePass.h"
#include "DNN/Reference/URefCnnScalar.h"

namespace kova {
namespace uref {

template <typename T>
bool ReduceOnce(void* dst, const void* src, int outer, int n, int inner, int kind) {
  if (kind < 0 || kind > 9 || dst == nullptr || src == nullptr || n < 1) return false;
  if (outer < 1 || inner < 1) return true;
  RunReducePass<T, T, AccOf<T>>(static_cast<T*>(dst), static_cast<const T*>(src), outer, n, inner,
                                PlanReducePass(kind, 0, 1, n));
  return true;
}

template bool ReduceOnce<int32_t>(void*, const void*, int, int, int, int);
template bool ReduceOnce<int64_t>(void*, const void*, int, int, int, int);
template bool ReduceOnce<KvFloat::NativeFloat16>(void*, const void*, int, int, int, int);
template bool ReduceOnce<float>(void*, const void*, int, int, int, int);

} // namespace uref
} // namespace kova
