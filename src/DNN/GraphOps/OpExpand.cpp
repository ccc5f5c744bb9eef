// Expand operator: data kinds, shapes and costs, description, layout conversion.
// Not built yet: placeholder members that refuse the kind.

#include "DNN/KvDnnOperatorVisitor.h"

namespace kova {
namespace dnn {

KOVA_DNN_PLACEHOLDER_KIND_MEMBERS(Expand)

} // namespace dnn
} // namespace kova
