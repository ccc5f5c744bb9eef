// The half-precision instances of the reference two-dimensional resize: the
// strategies run on the native half type, blend in single precision and
// round once, at the store.

#include "DNN/Reference/Impl/General/Resize2D.h"

namespace kova {
namespace uref {

template class RefCnnResize2D<1, KvFloat::Float16>;
template class RefCnnResize2D<2, KvFloat::Float16>;
template bool Resize2DImplNCS<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, bool, bool,
                                                      const ImplRefCnnResize2D<1>&);
template bool Resize2DImplNSC<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, bool, bool,
                                                      const ImplRefCnnResize2D<2>&);

} // namespace uref
} // namespace kova
