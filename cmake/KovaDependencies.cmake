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

# protobuf-lite: the CoreML model format the offload writes (and the ONNX
# importer's onnx.proto). Message classes are generated at build time by the
# host protoc and linked with protobuf-lite of the target architecture.
find_program(KOVA_PROTOC protoc REQUIRED)
find_path(KOVA_PROTOBUF_INCLUDE_DIR NAMES google/protobuf/message_lite.h REQUIRED)
find_library(KOVA_PROTOBUF_LITE_LIBRARY NAMES protobuf-lite REQUIRED)
