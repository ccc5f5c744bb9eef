// The half-precision arithmetic of the fp16 matrix multiplication (FP16
// extension): the macro kernel's products (from its inline file) and the
// epilogue activation blocks.

#include <cstddef>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP16/GEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
constexpr int kLanes = 8;
constexpr int kGroupRows = 4;

} // namespace

template<int Kind>
void ImplArmCNNActivationKernel_Block<Kind>::Invoke(int rows, int cols, KvFloat::Float16* c, int ldc,
                                                    KvFloat::Float16 alpha, KvFloat::Float16 beta,
                                                    const KvFloat::Float16* weights, int perColumn) {
    if (rows <= 0 || cols <= 0) return;
    uint16_t* tile = reinterpret_cast<uint16_t*>(c);
    const uint16_t* slopes = reinterpret_cast<const uint16_t*>(weights);
    const float16x8_t a = HDup(alpha.Bits()), b = HDup(beta.Bits());
    auto at = [&](int i, int j) { return tile + static_cast<ptrdiff_t>(i) * ldc + j; };
    auto scalar = [&](uint16_t x, int j) -> uint16_t {
        if constexpr (Kind == 9) {
            return PReLUScalar(x, slopes[perColumn != 0 ? j : 0]);
        } else {
            return ActivationForm<Kind>::Scalar(x, alpha.Bits(), beta.Bits());
        }
    };
    const int vectorCols = cols / kLanes * kLanes;
    int i = 0;
    for (; i + kGroupRows <= rows; i += kGroupRows) {
        for (int j = 0; j < vectorCols; j += kLanes) {
            if constexpr (Kind == 9) {
                // One load of the column group's slopes serves the four rows.
                const float16x8_t w = perColumn != 0 ? HLoad(slopes + j) : HDup(slopes[0]);
                for (int k = 0; k < kGroupRows; ++k) HStore(at(i + k, j), PReLUVector(HLoad(at(i + k, j)), w));
            } else {
                for (int k = 0; k < kGroupRows; ++k)
                    HStore(at(i + k, j), ActivationForm<Kind>::Vector(HLoad(at(i + k, j)), a, b));
            }
        }
        for (int j = vectorCols; j < cols; ++j)
            for (int k = 0; k < kGroupRows; ++k) *at(i + k, j) = scalar(*at(i + k, j), j);
    }
    for (; i < rows; ++i)
        for (int j = 0; j < cols; ++j) *at(i, j) = scalar(*at(i, j), j);
}

template struct ImplArmCNNActivationKernel_Block<1>;
template struct ImplArmCNNActivationKernel_Block<2>;
template struct ImplArmCNNActivationKernel_Block<3>;
template struct ImplArmCNNActivationKernel_Block<4>;
template struct ImplArmCNNActivationKernel_Block<5>;
template struct ImplArmCNNActivationKernel_Block<6>;
template struct ImplArmCNNActivationKernel_Block<7>;
template struct ImplArmCNNActivationKernel_Block<8>;
template struct ImplArmCNNActivationKernel_Block<9>;
template struct ImplArmCNNActivationKernel_Block<11>;
template struct ImplArmCNNActivationKernel_Block<12>;
template struct ImplArmCNNActivationKernel_Block<13>;
template struct ImplArmCNNActivationKernel_Block<14>;
template struct ImplArmCNNActivationKernel_Block<15>;
template struct ImplArmCNNActivationKernel_Block<16>;
template struct ImplArmCNNActivationKernel_Block<17>;
template struct ImplArmCNNActivationKernel_Block<18>;
template struct ImplArmCNNActivationKernel_Block<19>;
template struct ImplArmCNNActivationKernel_Block<20>;
template struct ImplArmCNNActivationKernel_Block<44>;
template struct ImplArmCNNActivationKernel_Block<45>;
template struct ImplArmCNNActivationKernel_Block<46>;
template struct ImplArmCNNActivationKernel_Block<48>;
template struct ImplArmCNNActivationKernel_Block<49>;
template struct ImplArmCNNActivationKernel_Block<52>;

} // namespace fp16
} // namespace uarm
} // namespace kova
