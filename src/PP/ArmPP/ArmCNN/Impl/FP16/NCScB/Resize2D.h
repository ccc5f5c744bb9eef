#pragma once

// The fp16 channel-blocked resize: blocks of 8 lanes, fp16 weights
// (converted once from double), each blend one half-precision subtraction
// and one half-precision fused multiply-add. Nearest only moves bits and
// runs on any processor; the bilinear plane is built for the FP16 extension
// (Resize2D_fp16.cpp) and reached only through a front end created with
// CPUFeatureFP16.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Resize2D.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Needs CPUFeatureFP16. See any::Resize2DBilinearPlaneNCScB.
void Resize2DBilinearPlaneNCScB(const int* xIndex, const int* yIndex, const uint16_t* xWeight, const uint16_t* yWeight,
                                int inH, int inW, int outH, int outW, const uint16_t* src, uint16_t* dst,
                                uint16_t* rows);

struct Resize2DTraitsNCScB {
    using E = uint16_t;
    using W = uint16_t;
    static constexpr int kB = 8;
    static uint16_t WeightOf(double w) { return KvFloat::DoubleToHalfBits(w); }
    static void BilinearPlane(const int* xIndex, const int* yIndex, const uint16_t* xWeight, const uint16_t* yWeight,
                              int inH, int inW, int outH, int outW, const uint16_t* src, uint16_t* dst,
                              uint16_t* rows) {
        Resize2DBilinearPlaneNCScB(xIndex, yIndex, xWeight, yWeight, inH, inW, outH, outW, src, dst, rows);
    }
};

class ImplArmCNNResize2D_NCScB : public any::Resize2DNCScB<Resize2DTraitsNCScB> {
public:
    using any::Resize2DNCScB<Resize2DTraitsNCScB>::Resize2DNCScB;
};

} // namespace fp16
} // namespace uarm
} // namespace kova
