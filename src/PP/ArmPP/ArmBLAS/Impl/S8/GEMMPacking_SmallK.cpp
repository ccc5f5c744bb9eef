// The packed B of the small-K int8 product (format in UArmBLASGEMM_i.h).

#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {

// Each panel of nb columns stores its k depths in groups, and within a group each column's values
// are consecutive, so panel p takes exactly nb·k bytes with no padding.
void ImplArmBLASGEMMPackingB_SmallK::Invoke(signed char* dst, const signed char* src, int k, int n, int ldb, int g,
                                            int nb) {
    KV_CHECK(nb > 0 && g > 0);
    KV_CHECK(n % nb == 0);
    if (k <= 0) return;
    for (int p = 0; p < n / nb; ++p) {
        signed char* panel = dst + static_cast<ptrdiff_t>(p) * nb * k;
        const signed char* columns = src + static_cast<ptrdiff_t>(p) * nb;
        int size = g;
        for (int k0 = 0; k0 < k; k0 += size) {
            while (k0 + size > k) size /= 2;
            signed char* group = panel + static_cast<ptrdiff_t>(nb) * k0;
            for (int c = 0; c < nb; ++c) {
                for (int t = 0; t < size; ++t) group[c * size + t] = columns[static_cast<ptrdiff_t>(k0 + t) * ldb + c];
            }
        }
    }
}

} // namespace s8
} // namespace uarm
} // namespace kova
