#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBa.h"

namespace kova {
namespace uarm {
namespace any {

KOVA_NCSCB_GENERIC_MEMBERS()

} // namespace any
} // namespace uarm
} // namespace kova
