# The layer check: run as `cmake -DKOVA_SOURCE_DIR=<src> -P KovaLayerCheck.cmake`
# (a test of the native leg). Fails when a file below src/ includes a header
# of a layer above its own, or includes NEON intrinsics (arm_neon.h or
# Foundation/Platform/ARM/KvNeon.h) outside Foundation/Platform/ARM and PP.
#
# Layers, lowest first, by folder (the first matching prefix wins), and the
# layers each may include besides its own:
#   foundation  Foundation/
#   driver      Driver/                          foundation
#   blas        BLAS/                            foundation
#   armpp       PP/                              blas foundation
#   dnn         DNN/ (records, model, operators, compilation), DNN/GraphOps/, DNN/GraphPart/, DNN/GraphPattern/,
#               DNN/GraphTrans/, DNN/Portfolio/, Vendor/
#                                                driver blas foundation
#   reference   DNN/Reference/                   dnn blas foundation
#   device      DNN/Device/, DNN/KvDnnInference (the model object builds the CPU device)
#                                                reference armpp dnn blas foundation
#   sdk         SDK/ CustomOps/ DIP/             every layer above but tools
#   tools       Tools/                           every layer

cmake_policy(VERSION 3.25)

if(NOT KOVA_SOURCE_DIR)
  message(FATAL_ERROR "KovaLayerCheck: pass -DKOVA_SOURCE_DIR=<path of src/>")
endif()

set(prefixes "Foundation/" "Driver/" "BLAS/" "PP/" "DNN/Reference/" "DNN/Device/" "DNN/KvDnnInference." "DNN/" "Vendor/"
             "SDK/" "CustomOps/" "DIP/" "Tools/")
set(layers foundation driver blas armpp reference device device dnn dnn sdk sdk sdk tools)

set(allowed_foundation foundation)
set(allowed_driver foundation driver)
set(allowed_blas foundation blas)
set(allowed_armpp foundation blas armpp)
set(allowed_dnn foundation driver blas dnn)
set(allowed_reference foundation driver blas dnn reference)
set(allowed_device foundation driver blas armpp dnn reference device)
set(allowed_sdk foundation driver blas armpp dnn reference device sdk)
set(allowed_tools foundation driver blas armpp dnn reference device sdk tools)

# Sets <out> to the layer of a path relative to src/ ("" outside every layer).
function(layer_of out path)
  set(result "")
  list(LENGTH prefixes count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET prefixes ${i} prefix)
    string(FIND "${path}" "${prefix}" at)
    if(at EQUAL 0)
      list(GET layers ${i} result)
      break()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${KOVA_SOURCE_DIR}" "${KOVA_SOURCE_DIR}/*.h" "${KOVA_SOURCE_DIR}/*.cpp"
     "${KOVA_SOURCE_DIR}/*.cc")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  layer_of(layer "${file}")
  if(NOT layer)
    string(APPEND faults "\n  ${file}: in no layer (add its folder to the layer table)")
    continue()
  endif()
  set(neon_allowed OFF)
  if(file MATCHES "^(Foundation/Platform/ARM|PP)/")
    set(neon_allowed ON)
  endif()
  file(STRINGS "${KOVA_SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "(^|/)arm_neon\\.h$|^Foundation/Platform/ARM/KvNeon[A-Za-z]*\\.h$")
      if(NOT neon_allowed)
        string(APPEND faults "\n  ${file}: NEON intrinsics (${header}) outside Foundation/Platform/ARM and PP")
      endif()
      continue()
    endif()
    if(NOT EXISTS "${KOVA_SOURCE_DIR}/${header}")
      continue() # a system or generated header, or one beside the file
    endif()
    layer_of(target "${header}")
    if(NOT target IN_LIST allowed_${layer})
      string(APPEND faults "\n  ${file} (${layer}) includes ${header} (${target}): a higher layer")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Layer check failed:${faults}")
endif()
list(LENGTH files count)
message(STATUS "Layer check: ${count} files follow the layers")
