#include "BLAS/Device/CPU/BlasFuncsCpuPrepackB.h"

namespace kova {
namespace blas {

template class CpuGemmPrepackB<float>;

} // namespace blas
} // namespace kova
