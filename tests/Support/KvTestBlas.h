#pragma once

// Include in one source of a test area whose code reaches the platform BLAS.
//
// OpenBLAS's worker threads wait by spinning; under the user-mode emulator of
// the arm64 test leg a threaded product then takes minutes instead of
// milliseconds. The tests check results, not speed, so on arm64 they run the
// BLAS on the calling thread.

#include <cblas.h>

namespace kova {
namespace test {

#if defined(__aarch64__)
inline const bool kBlasOnCallingThread = [] {
  openblas_set_num_threads(1);
  return true;
}();
#endif

}  // namespace test
}  // namespace kova
