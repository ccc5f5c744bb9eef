#pragma once

// A link-seam double of the platform BLAS product: the test binary defines
// cblas_sgemm itself, records every call while a recorder is alive, and
// forwards to the platform's definition (the next one in link order), so
// results stay the platform's.

#include <vector>

namespace kova {
namespace test {

struct CblasSgemmCall {
    int order, transA, transB, m, n, k;
    float alpha;
    const float* a;
    int lda;
    const float* b;
    int ldb;
    float beta;
    float* c;
    int ldc;
};

// Records the calls made during its lifetime (one recorder at a time).
class CblasSgemmRecorder {
public:
    CblasSgemmRecorder();
    ~CblasSgemmRecorder();
    CblasSgemmRecorder(const CblasSgemmRecorder&) = delete;
    CblasSgemmRecorder& operator=(const CblasSgemmRecorder&) = delete;

    std::vector<CblasSgemmCall> Calls() const;
};

} // namespace test
} // namespace kova
