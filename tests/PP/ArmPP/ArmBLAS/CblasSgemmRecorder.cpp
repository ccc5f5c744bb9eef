/*
 * Defines cblas_sgemm in the test binary: each call is appended to a shared vector while a
 * CblasSgemmRecorder exists, then forwarded to the next definition. The recorder's constructor
 * allocates that vector and its destructor frees it; every access holds one mutex.
 */
#include "CblasSgemmRecorder.h"

#include <cblas.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace kova {
namespace test {
namespace {

std::mutex gMutex;
// Null while no recorder exists; calls made then go unrecorded.
std::vector<CblasSgemmCall>* gpCalls = nullptr;

using SgemmFn = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, blasint, blasint, blasint, float,
                         const float*, blasint, const float*, blasint, float, float*, blasint);

SgemmFn PlatformSgemm() {
    // RTLD_NEXT skips this file's own definition; the static resolves it once, on the first call.
    static const SgemmFn fn = reinterpret_cast<SgemmFn>(dlsym(RTLD_NEXT, "cblas_sgemm"));
    // With no next definition there is nothing to forward to, so the process stops.
    if (fn == nullptr) std::abort();
    return fn;
}

} // namespace

CblasSgemmRecorder::CblasSgemmRecorder() {
    std::lock_guard<std::mutex> lock(gMutex);
    gpCalls = new std::vector<CblasSgemmCall>();
}

CblasSgemmRecorder::~CblasSgemmRecorder() {
    std::lock_guard<std::mutex> lock(gMutex);
    delete gpCalls;
    gpCalls = nullptr;
}

// A copy taken under the lock, so later calls do not change it.
std::vector<CblasSgemmCall> CblasSgemmRecorder::Calls() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return *gpCalls;
}

} // namespace test
} // namespace kova

extern "C" void cblas_sgemm(OPENBLAS_CONST enum CBLAS_ORDER order, OPENBLAS_CONST enum CBLAS_TRANSPOSE transA,
                            OPENBLAS_CONST enum CBLAS_TRANSPOSE transB, OPENBLAS_CONST blasint m,
                            OPENBLAS_CONST blasint n, OPENBLAS_CONST blasint k, OPENBLAS_CONST float alpha,
                            OPENBLAS_CONST float* a, OPENBLAS_CONST blasint lda, OPENBLAS_CONST float* b,
                            OPENBLAS_CONST blasint ldb, OPENBLAS_CONST float beta, float* c,
                            OPENBLAS_CONST blasint ldc) {
    using namespace kova::test;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gpCalls != nullptr)
            gpCalls->push_back({int(order), int(transA), int(transB), int(m), int(n), int(k), alpha, a, int(lda), b,
                                int(ldb), beta, c, int(ldc)});
    }
    // Forwarding happens after the lock is released, so the product itself runs unlocked.
    PlatformSgemm()(order, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
