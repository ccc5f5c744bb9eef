// The half-precision instances of the reference crop-and-resize: bilinear
// samples blend in single precision and round once at the store; nearest
// samples and the (once rounded) extrapolation value are written as bits.

#include "DNN/Reference/Impl/General/CropResize.h"

namespace kova {
namespace uref {

template class RefCnnCropAndResize<1, KvFloat::Float16>;
template class RefCnnCropAndResize<2, KvFloat::Float16>;
template class RefCnnCropAndResize<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
