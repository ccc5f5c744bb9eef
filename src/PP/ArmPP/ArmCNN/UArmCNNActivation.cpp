#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

int RemapActivationKind(int actKind, int exact) {
    if (exact != 0) return actKind;
    // d = kind - 12 selects SELU (0), Sigmoid (1), SoftPlus (2), Swish (4),
    // Tanh (5) and GELU (8) through the mask 0x137; the others keep their kind.
    const unsigned d = static_cast<unsigned>(actKind) - 12u;
    if (d > 8u || ((0x137u >> d) & 1u) == 0) return actKind;
    return actKind + 32;
}

} // namespace uarm
} // namespace kova
