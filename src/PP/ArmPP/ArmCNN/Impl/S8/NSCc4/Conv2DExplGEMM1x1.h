#pragma once

// The int8 pointwise convolution (1x1 kernel, unit strides, no begin pads):
// per group one int8 matrix product, output pixels as rows, the group's
// input channels as the reduction, its output channels as columns. Packing,
// blocking, threads and requantisation all belong to ArmBLASGEMM.

#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNConv2D_ExplGEMM1x1_NSCc4 final : public ImplArmCNNConv2D_NSCc4 {
public:
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const override;

    int GetI() const { return mI; }
    int GetO() const { return mO; }
    const std::vector<ArmBLASGEMM<signed char, signed char>>& GetGEMMs() const { return mGEMMs; }

private:
    int mIb = 4;
    int mOb = 4;
    int mI = 0;
    int mO = 0;
    std::vector<ArmBLASGEMM<signed char, signed char>> mGEMMs;
};

} // namespace s8
} // namespace uarm
} // namespace kova
