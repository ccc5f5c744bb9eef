// fp16 forms of the quantisation arithmetic.
#include "DNN/KvDnnQuantizeImpl.h"

namespace kova {
namespace dnn {

using namespace quantimpl;

KOVA_DNN_QUANTIZE_FORMS(DnnHalf)

} // namespace dnn
} // namespace kova
