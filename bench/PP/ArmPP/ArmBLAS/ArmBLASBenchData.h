#pragma once

// What the ArmBLAS benchmarks share: their random operands and the tests'
// scalar product they are set beside.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kova {
namespace bench {

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> ArmBLASRandomFloats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// C (m x n) = A (m x k) · B (k x n), dense row-major: one scalar std::fma
// chain per element, in depth order (the tests' reference).
inline void ArmBLASScalarProduct(const float* a, const float* b, float* c, int m, int n, int k) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            float acc = 0.0f;
            for (int d = 0; d < k; ++d) acc = std::fma(a[size_t(i) * k + d], b[size_t(d) * n + j], acc);
            c[size_t(i) * n + j] = acc;
        }
}

} // namespace bench
} // namespace kova
