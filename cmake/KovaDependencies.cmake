# Third-party packages, all from the distribution's packages.
find_package(Threads REQUIRED)

# CBLAS (cblas_sgemm) from OpenBLAS stands in for the Accelerate framework.
find_library(KOVA_OPENBLAS_LIBRARY NAMES openblas REQUIRED)
find_path(KOVA_CBLAS_INCLUDE_DIR NAMES cblas.h
          PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-pthread
                /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}
                /usr/include/openblas)

# Lock-free queue of the fixed-size block allocator (header-only).
find_path(KOVA_CONCURRENTQUEUE_INCLUDE_DIR NAMES concurrentqueue/concurrentqueue.h REQUIRED)

if(NOT KOVA_TARGET_ARM64)
  # NEON intrinsics on x86 come from SIMDe (header-only).
  find_path(KOVA_SIMDE_INCLUDE_DIR NAMES simde/arm/neon.h REQUIRED)
endif()
