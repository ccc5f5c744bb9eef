# Test areas: every folder under tests/ with a CMakeLists.txt is one area and
# builds one test executable, so a failure points to its area.
find_package(GTest REQUIRED)

# Debian's python3-numpy and python3-onnx only work with the system Python.
set(KOVA_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with NumPy and ONNX for reference data")

# kova_test_optimization(<target> [REFERENCE_LOOPS]): tests are tables and
# naive reference loops; the cases spend their run time in the library, whose
# kernels keep their own -O3. Natively g++ compiles the test code at -O0 in
# three fifths of its -O1 time (the two largest unity batches: 38 -> 22 s and
# 31 -> 18 s of CPU) and the test run stays as long (172 s of processes at
# -O1, 178 s at -O0): -O0. Under the address and undefined-behaviour
# sanitizers clang compiles the instrumented test code at -O1 in two and a
# half times its -O0 time, while the tests run less than twice as long at
# -O0: -O0 there too.
# Two builds run slow code: the cross build, whose tests run emulated (every
# instruction of a naive reference loop costs a hundred), and
# ThreadSanitizer's, which instruments every memory access the test code
# leaves in place. There a test program whose cases spend their run time in
# its own loops (REFERENCE_LOOPS: the naive references of the ARM primitives,
# the foundation's exhaustive float tables, the end-to-end models' checks)
# keeps -O1: at -O0 the emulated ARM CNN cases ran 150 s instead of 38, the
# ARM BLAS ones 17 s instead of 3.5, and under ThreadSanitizer the ARM CNN
# shards ran 1.7 times as long. The other areas run in a second or two
# either way, and compile at -O0 in 60-72 % of their -O1 time.
function(kova_test_optimization target)
  cmake_parse_arguments(ARG "REFERENCE_LOOPS" "" "" ${ARGN})
  kova_test_optimized(optimized ${ARG_REFERENCE_LOOPS})
  if(optimized)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# kova_test_optimized(<var> <reference loops>): whether test code of that kind
# compiles at -O1 in this build (see above).
function(kova_test_optimized var reference_loops)
  if(reference_loops AND (CMAKE_CROSSCOMPILING OR KOVA_SANITIZE_THREAD))
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# The test programs' precompiled header: GoogleTest, the standard library and
# the shared testers' headers, which nearly every test file includes. Parsed,
# they take 2.7 s of each unity batch at -O0; loaded from the header, 0.85 s.
# A compiler takes a precompiled header only at the optimisation level it was
# made at, so tests/Support makes one per level the test code compiles at
# (kova_test_pch_provider) and each area reuses its level's
# (kova_test_use_pch).
set(KOVA_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio> <cstring> <fstream> <functional> <limits> <map>
  <memory> <random> <set> <sstream> <string> <vector>
  <Foundation/KvFloat.h> <Foundation/KvParallel.h>
  <Support/KvTestCheck.h> <Support/KvTestGuard.h> <Support/KvTestNpy.h> <Support/KvTestTensors.h>)

function(kova_test_pch_name var reference_loops)
  kova_test_optimized(optimized ${reference_loops})
  if(optimized)
    set(${var} kova_test_pch_optimized PARENT_SCOPE)
  else()
    set(${var} kova_test_pch PARENT_SCOPE)
  endif()
endfunction()

# kova_test_pch_provider([REFERENCE_LOOPS]): the header for test code of that
# kind, made once per build from an empty source, with the flags of a test
# program (position-independent executable code: g++ refuses a header made
# for a library's -fPIC in a program's -fPIE file).
function(kova_test_pch_provider)
  cmake_parse_arguments(ARG "REFERENCE_LOOPS" "" "" ${ARGN})
  kova_test_pch_name(name "${ARG_REFERENCE_LOOPS}")
  if(TARGET ${name})
    return()
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// The source of the test programs' precompiled header (made by CMake).\n")
  endif()
  add_library(${name} OBJECT "${source}")
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  target_link_libraries(${name} PRIVATE kova_test_support GTest::gtest GTest::gmock)
  if(ARG_REFERENCE_LOOPS)
    kova_test_optimization(${name} REFERENCE_LOOPS)
  else()
    kova_test_optimization(${name})
  endif()
  target_precompile_headers(${name} PRIVATE ${KOVA_TEST_PCH_HEADERS})
  kova_pch_launcher(${name})
endfunction()

# kova_test_use_pch(<target> [REFERENCE_LOOPS]): <target>'s files start from
# the precompiled header of their kind.
function(kova_test_use_pch target)
  cmake_parse_arguments(ARG "REFERENCE_LOOPS" "" "" ${ARGN})
  kova_test_pch_name(name "${ARG_REFERENCE_LOOPS}")
  target_precompile_headers(${target} REUSE_FROM ${name})
  kova_pch_launcher(${target})
endfunction()

# kova_test_area(<name> [QEMU_FILTER <gtest filter>] [SOURCES ...] [LIBS ...]
#                 [LIBRARY <wing>] [APART <files>] [SHARDS <n>] [COST <s>]
#                 [REFERENCE_LOOPS])
#   Builds kova_test_<name> from the given sources (default: every *.cpp in the
#   calling folder) and registers its tests with CTest as one CTest test
#   `<name>.batch`: starting a test program (static set-up, the BLAS thread
#   pool, under the sanitizers the shadow memory) costs more than most cases,
#   so registering each case as its own process made the native leg's test
#   run several times its cases' own time. A failing batch names its failed
#   cases in its output; run one case with the program's --gtest_filter.
#   SHARDS <n>: the batch is split into n processes (gtest shards,
#   `<name>.batch0` ...), enough to keep two cores busy on areas whose one
#   batch would run for a minute or more. Death tests (suites *DeathTest)
#   re-execute the program: they run on the native leg only.
#   COST <s>: the area's run time in seconds on the native leg (all shards).
#   A fresh build folder has no timings of earlier runs, so `ctest -j` starts
#   its tests in the order they were added: an area that runs for a minute
#   and comes last keeps one core busy alone at the end. Tests with a cost
#   start first, the costliest first.
#   REFERENCE_LOOPS: the cases spend their run time in the area's own code
#   (see kova_test_optimization).
#   LIBRARY names the one library wing the area tests (default: the umbrella
#   `kova`), so a leg that needs only that area builds only that wing.
#   The emulated aarch64 leg runs ~100x slower: it registers only the tests
#   matched by QEMU_FILTER (in its shards); an area that gives no filter is
#   not built there.
#   Every test carries its area's name as its CTest label, so a leg can pick
#   areas with `ctest -L`.
function(kova_test_area name)
  cmake_parse_arguments(ARG "REFERENCE_LOOPS" "QEMU_FILTER;LIBRARY;SHARDS;COST" "SOURCES;LIBS;APART" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    return() # an area whose tests have not been written yet
  endif()
  if(NOT ARG_LIBRARY)
    set(ARG_LIBRARY kova)
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT ARG_QEMU_FILTER)
    return() # nothing of the area runs on the emulated leg: do not build it there
  endif()
  set(target kova_test_${name})
  add_executable(${target} ${ARG_SOURCES})
  kova_isa_sources(${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARY} kova_test_support ${ARG_LIBS}
                        GTest::gtest GTest::gmock)
  if(ARG_REFERENCE_LOOPS)
    kova_test_optimization(${target} REFERENCE_LOOPS)
    kova_test_use_pch(${target} REFERENCE_LOOPS)
  else()
    kova_test_optimization(${target})
    kova_test_use_pch(${target})
  endif()
  # Unity batches: a test file spends a third of its compile time parsing
  # the same headers (GoogleTest, the standard library, the model headers),
  # so the files of an area compile sixteen at a time as one unit. A test file
  # (*Test.cpp) keeps its file-local helpers and cases in a namespace named
  # after the file (OnnxImportTest.cpp: onnx_import_test), so no two can
  # clash; APART is for sources shared with another area.
  kova_unity_batches(${target} 16)
  if(ARG_APART)
    set_source_files_properties(${ARG_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_compile_definitions(${target} PRIVATE
    KOVA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KOVA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    KOVA_TEST_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/data")
  if(CMAKE_CROSSCOMPILING)
    set(filter "${ARG_QEMU_FILTER}")
  else()
    set(filter "*")
    if(KOVA_SANITIZE OR KOVA_SANITIZE_THREAD)
      # Each death test re-executes the whole program, a second under the
      # sanitizers, to watch a check stop it before it touches memory.
      set(filter "-*DeathTest.*")
    endif()
  endif()
  # The emulated leg shards too: a process start there takes under a
  # second, the ARM CNN cases two minutes in one process.
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test ${name}.batch)
    if(ARG_SHARDS GREATER 1)
      set(test ${name}.batch${shard})
    endif()
    add_test(NAME ${test} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${test} PROPERTIES LABELS "${name}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(ARG_COST)
      math(EXPR shard_cost "${ARG_COST} / ${ARG_SHARDS}")
      set_tests_properties(${test} PROPERTIES COST ${shard_cost})
    endif()
  endforeach()
endfunction()

# kova_reference_data: every area's reference data, so a build can make it as
# a phase of its own (scripts/test.sh times it).
add_custom_target(kova_reference_data)

# KOVA_REFERENCE_DATA_CACHE: a folder (inside the checkout's build folder) that
# the build folders of one checkout share for their reference data: a script
# runs once for all of them and the others copy its files (see
# tests/Support/kv_reference_data.py). Empty: each build runs every script.
set(KOVA_REFERENCE_DATA_CACHE "" CACHE PATH "Reference data shared by the build folders of one checkout")

# kova_test_data(<area name> <script.py> [DEPENDS files...])
#   Runs `${KOVA_PYTHON} <script.py> <out dir>` at build time to make reference
#   data (e.g. NumPy .npy files) into the area's KOVA_TEST_DATA_DIR, before its
#   test executable is built. The script reruns when it (or DEPENDS) changes;
#   with KOVA_REFERENCE_DATA_CACHE set, a build after the first copies the
#   data. Call it after kova_test_area() in the same folder.
function(kova_test_data name script)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(target kova_test_${name})
  if(NOT TARGET ${target})
    return()
  endif()
  get_filename_component(script_path "${script}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(script_name "${script}" NAME_WE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/data")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${script_name}.stamp")
  set(depends "")
  foreach(input IN LISTS ARG_DEPENDS)
    get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND depends "${input}")
  endforeach()
  set(make_data ${KOVA_PYTHON} "${script_path}" "${out_dir}")
  set(inputs "${script_path}" ${depends})
  if(KOVA_REFERENCE_DATA_CACHE)
    set(cache_helper "${PROJECT_SOURCE_DIR}/tests/Support/kv_reference_data.py")
    set(make_data ${KOVA_PYTHON} "${cache_helper}" "${KOVA_REFERENCE_DATA_CACHE}" "${script_path}" "${out_dir}"
                  ${depends})
    list(APPEND inputs "${cache_helper}")
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${make_data}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${inputs}
    COMMENT "Making reference data with ${script_name}"
    VERBATIM)
  add_custom_target(${target}_${script_name}_data DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_${script_name}_data)
  add_dependencies(kova_reference_data ${target}_${script_name}_data)
endfunction()
