# Test areas: every folder under tests/ with a CMakeLists.txt is one area and
# builds one test executable, so a failure points to its area.
include(GoogleTest)
find_package(GTest REQUIRED)

# Debian's python3-numpy and python3-onnx only work with the system Python.
set(KOVA_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with NumPy and ONNX for reference data")

# kova_test_area(<name> [QEMU_FILTER <gtest filter>] [SOURCES ...] [LIBS ...])
#   Builds kova_test_<name> from the given sources (default: every *.cpp in the
#   calling folder) and registers its tests with CTest.
#   The emulated aarch64 leg runs ~100x slower: it registers only the tests
#   matched by QEMU_FILTER (none when the area gives no filter). Those tests
#   carry the CTest label "aarch64".
function(kova_test_area name)
  cmake_parse_arguments(ARG "" "QEMU_FILTER" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  set(target kova_test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kova kova_test_support ${ARG_LIBS}
                        GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    KOVA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KOVA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    if(NOT ARG_QEMU_FILTER)
      return()
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         TEST_FILTER "${ARG_QEMU_FILTER}"
                         PROPERTIES LABELS "aarch64;${name}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${name}")
  endif()
endfunction()
