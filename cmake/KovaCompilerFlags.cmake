# Compiler settings shared by the library, its tests and benchmarks.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

find_program(KOVA_CCACHE ccache)
if(KOVA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${KOVA_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KOVA_CCACHE}")
endif()

# kova_pch_launcher(<target>): for a target that makes or uses a precompiled
# header. ccache keys each file compiled with one on the header's bytes
# (70-130 MB with g++), which it read whole for every file, hit or miss: a
# fifth of a second a file, 0.22 s of a 1.9 s kernel compile. The launcher
# writes the header's checksum once, beside it, and ccache hashes that
# instead (see cmake/ccache-pch-launcher.sh).
function(kova_pch_launcher target)
  if(KOVA_CCACHE)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/ccache-pch-launcher.sh;${KOVA_CCACHE}")
  endif()
endfunction()

# Kernels need -O3: at -O2 GCC neither unrolls the small register-tile loops
# nor keeps their accumulators in registers.
set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O3 -DNDEBUG")

add_compile_options(-Wall -Wextra -Wno-unused-parameter
                    # Rounding is specified operation by operation in many
                    # algorithms; never let the compiler fuse a*b+c on its own.
                    -ffp-contract=off
                    -fno-strict-aliasing)

# lld links a test program (most of the library, tens of megabytes with the
# sanitizers' line tables) in about a third of ld.bfd's time, for the host
# and the arm64 cross build alike; the legs link some forty programs each.
find_program(KOVA_LLD NAMES ld.lld)
if(KOVA_LLD)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A cross GCC looks for ld.lld only among its target's own programs: give
    # it one through a folder of the build tree.
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/linker")
    file(CREATE_LINK "${KOVA_LLD}" "${CMAKE_BINARY_DIR}/linker/ld.lld" SYMBOLIC)
    add_link_options("-B${CMAKE_BINARY_DIR}/linker/")
  endif()
  add_link_options(-fuse-ld=lld)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(KOVA_TARGET_ARM64 ON)
  # Baseline ARMv8.0-A: every arm64 phone runs it. Code that needs half-
  # precision arithmetic, the dot product or i8mm sits in files named
  # *_fp16.cpp, *_dotprod.cpp, *_i8mm.cpp, compiled with these flags (see
  # src/CMakeLists.txt) and reached only when the CPU feature bits say so;
  # the SHA-1 / CRC-32 paths likewise sit in a *_crypto.cpp file.
  add_compile_options(-march=armv8-a)
  set(KOVA_ARM64_FP16_FLAGS -march=armv8.2-a+fp16)
  set(KOVA_ARM64_DOTPROD_FLAGS -march=armv8.2-a+dotprod)
  set(KOVA_ARM64_I8MM_FLAGS -march=armv8.2-a+i8mm)
  set(KOVA_ARM64_CRYPTO_FLAGS -march=armv8-a+crc+crypto)
else()
  set(KOVA_TARGET_ARM64 OFF)
  # x86-64-v3 gives FMA and F16C; CI machines differ, so never -march=native.
  # g++ 12 rounds _Float16 arithmetic per operation in C++ (FLT_EVAL_METHOD 0);
  # it does not accept -fexcess-precision=standard for C++, and needs none.
  add_compile_options(-march=x86-64-v3)
endif()

if(KOVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KOVA_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # The fuzz targets are built in the sanitizer build, beside the tests, from
  # the same library objects: one build instead of two. The library gets the
  # coverage feedback (src/CMakeLists.txt); the targets link libFuzzer's main.
  set(KOVA_SANITIZE ON)
endif()

if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/scripts/ubsan-simde.ignore)
  endif()
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(KOVA_SANITIZE_THREAD)
  if(KOVA_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KOVA_SANITIZE OR KOVA_SANITIZE_THREAD)
  # Sanitizer reports need functions, files and lines, not variables: line
  # tables (-g1) make the objects a third the size and compile faster. -O1 is
  # the level the sanitizers are made for; at -O2 clang spends minutes on the
  # unrolled register-tile kernels (value numbering over thousands of
  # instrumented loads) for code that then only runs the tests.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()

# kova_isa_sources(<source>...): the ISA rule. On arm64 a source named
# *_fp16.cpp, *_dotprod.cpp, *_i8mm.cpp or *_crypto.cpp gets its extension's -march flags
# (the last -march wins), which also keeps it out of unity batches;
# elsewhere SIMDe or the portable code stands in and such files build like
# any other.
function(kova_isa_sources)
  if(NOT KOVA_TARGET_ARM64)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    if(source MATCHES "_(fp16|dotprod|i8mm|crypto)\\.cpp$")
      # A precompiled header made for the baseline does not fit their flags.
      set_property(SOURCE "${source}" PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(source MATCHES "_fp16\\.cpp$")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${KOVA_ARM64_FP16_FLAGS})
    elseif(source MATCHES "_dotprod\\.cpp$")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${KOVA_ARM64_DOTPROD_FLAGS})
    elseif(source MATCHES "_i8mm\\.cpp$")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${KOVA_ARM64_I8MM_FLAGS})
    elseif(source MATCHES "_crypto\\.cpp$")
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${KOVA_ARM64_CRYPTO_FLAGS})
    endif()
  endforeach()
endfunction()
