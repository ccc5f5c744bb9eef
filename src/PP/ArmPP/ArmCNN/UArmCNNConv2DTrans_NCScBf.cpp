// The fp32 channel-blocked 2-D transposed convolution: front end.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransFrontEnd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DTransExplGEMM.h"

namespace kova {
namespace uarm {

// Applies, in this order, the refusals that the channel-blocked transposed front ends make before
// any implementation is built; true means that the parameters may reach an implementation.
bool AdmitsTransposedConv_NCScB(int inputC, int outputC, int groups, int block, int kind, int actWeightCount,
                                const void* actWeights) {
    if (groups < 1 || inputC % groups != 0 || outputC % groups != 0) return false;
    const int icpg = inputC / groups, ocpg = outputC / groups;
    const bool depthwise = groups == inputC && groups == outputC;
    // A single group (groups 1) always passes, whatever the block. Example with block 4: groups 2,
    // inputC 8 and outputC 12 give icpg 4 and ocpg 6, and 6 % 4 is not 0, so it is refused.
    if (groups > 1 && !depthwise && (icpg % block != 0 || ocpg % block != 0)) return false;
    if (kind == ArmCNNActivationKindPReLU && (actWeightCount < 1 || actWeights == nullptr)) return false;
    // A count of 0 means no weights and a count of 1 is one shared weight. For outputC 16, the
    // counts 0, 1 and 16 pass and 8 is refused.
    if (actWeightCount >= 2 && actWeightCount != outputC) return false;
    return true;
}

// Explicit instantiation, so that the fp32 front end's members are emitted in this translation
// unit.
template class ArmCNNConv2DTrans<float, 4>;

} // namespace uarm
} // namespace kova
