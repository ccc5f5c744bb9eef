# The header check (option KOVA_HEADER_CHECK): every header under src/
# compiles on its own. The library's precompiled header supplies the standard
# library, the NEON layer and the foundation to every primitive, so a header
# that forgets an include of its own still builds there, and fails the first
# time a file without that header (another compiler, a file with other target
# flags, a user's program) includes it.
#
# For each header a generated unit includes just that header, twice (the
# second inclusion fails without #pragma once or an include guard). The units
# of a library target form an object library with that target's include
# folders, definitions, options and dependencies, and no precompiled header.
# A compile error there names the header: its unit is
# <build>/HeaderCheck/<path below src/>.cpp.
#
# Target flags follow the ISA rule (kova_isa_sources): on arm64 a header named
# *_fp16.h, *_dotprod.h, *_i8mm.h or *_crypto.h, or sitting in an FP16 folder
# (the half-precision code, reached from the *_fp16.cpp files), is compiled
# with that extension's flags, as the files that include it are; every other
# header at the baseline. Apart from the exclusions below, every header
# compiles on both platforms (on the host KvNeon.h stands SIMDe in for
# arm_neon.h), so a build checks each one in its own platform's form.
#
# KOVA_HEADER_CHECK_WINGS narrows the check to some library targets (the CI
# checks those a precompiled header can reach: see scripts/test.sh).

# Headers by design not standalone, by path below src/, and why. Keep this
# list short: a header belongs here only when it cannot be made to compile on
# its own, never because it misses an include.
set(KOVA_HEADER_CHECK_EXCLUDE
  # The arm64 asm loops of the register tiles: the including source defines
  # the precision's names (arrangement, element size, rows per group) first,
  # once for fp32 and once for fp16.
  PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxKTileArm64.h
  PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1TileArm64.h
  # The host half of the NEON layer (SIMDe's mends): KvNeon.h includes them in
  # order, after SIMDe, and they refuse any other includer (#error). They are
  # checked through KvNeon.h's unit in the host builds.
  Foundation/Platform/ARM/KvNeonDetail.h
  Foundation/Platform/ARM/KvNeonArithmetic.h
  Foundation/Platform/ARM/KvNeonConversion.h
  Foundation/Platform/ARM/KvNeonDotProduct.h
  Foundation/Platform/ARM/KvNeonLoadStore.h
  Foundation/Platform/ARM/KvNeonFp16.h
)

set(KOVA_HEADER_CHECK_WINGS "" CACHE STRING
    "The library targets whose headers KOVA_HEADER_CHECK compiles on their own (empty: every one)")

# kova_header_check(<target> <header>...): the headers (absolute paths below
# src/) compile on their own with <target>'s settings. The check is made when
# the calling folder has been read, so settings given after the call count.
function(kova_header_check target)
  if(NOT KOVA_HEADER_CHECK OR NOT ARGN)
    return()
  endif()
  if(KOVA_HEADER_CHECK_WINGS AND NOT target IN_LIST KOVA_HEADER_CHECK_WINGS)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KOVA_CHECKED_HEADERS ${ARGN})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kova_make_header_check [[${target}]])")
endfunction()

function(_kova_make_header_check target)
  get_target_property(headers ${target} KOVA_CHECKED_HEADERS)

  set(units "")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}/src" "${header}")
    if(path IN_LIST KOVA_HEADER_CHECK_EXCLUDE)
      continue()
    endif()
    set(unit "${CMAKE_BINARY_DIR}/HeaderCheck/${path}.cpp")
    # Written only when the text changes: a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT "${unit}" @ONLY CONTENT
"// Made by CMake (KOVA_HEADER_CHECK, cmake/KovaHeaderCheck.cmake): ${path}
// must compile on its own (include what it uses) and twice (#pragma once).
#include \"${path}\"
#include \"${path}\"
")
    list(APPEND units "${unit}")

    set(isa "")
    if(KOVA_TARGET_ARM64)
      if(path MATCHES "_(fp16|dotprod|i8mm|crypto)\\.h$")
        set(isa "${CMAKE_MATCH_1}")
      elseif(path MATCHES "/FP16/")
        set(isa fp16)
      endif()
    endif()
    if(isa)
      string(TOUPPER "${isa}" isa)
      set_property(SOURCE "${unit}" PROPERTY COMPILE_OPTIONS ${KOVA_ARM64_${isa}_FLAGS})
    endif()
  endforeach()
  if(NOT units)
    return()
  endif()

  set(check ${target}_header_check)
  add_library(${check} OBJECT ${units})
  # The target's own settings, private ones included, and what it links.
  target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  target_link_libraries(${check} PRIVATE ${target})
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links)
    target_link_libraries(${check} PRIVATE ${links})
  endif()
  if(NOT TARGET kova_header_check)
    add_custom_target(kova_header_check)
  endif()
  add_dependencies(kova_header_check ${check})
endfunction()
