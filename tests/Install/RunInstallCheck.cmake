# cmake -DKOVA_BUILD_DIR=... -DKOVA_CONSUMER_DIR=... -DKOVA_WORK_DIR=... -DKOVA_MODEL_WRITER=...
#       -DKOVA_C_COMPILER=... -DKOVA_CXX_COMPILER=... -DKOVA_GENERATOR=...
#       [-DKOVA_PYTHON=... -DKOVA_ONNX_WRITER=...] -P RunInstallCheck.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE "${KOVA_WORK_DIR}")
set(prefix "${KOVA_WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${KOVA_BUILD_DIR}" --prefix "${prefix}")
# Only the public headers are installed.
file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*")
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^kovaapi/")
    message(FATAL_ERROR "installed header outside kovaapi/: ${header}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S "${KOVA_CONSUMER_DIR}" -B "${KOVA_WORK_DIR}/consumer" -G "${KOVA_GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${KOVA_C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${KOVA_CXX_COMPILER}")
run(${CMAKE_COMMAND} --build "${KOVA_WORK_DIR}/consumer" -j 2)
run("${KOVA_MODEL_WRITER}" "${KOVA_WORK_DIR}/image.kova")
run("${KOVA_WORK_DIR}/consumer/sdk_consumer" "${KOVA_WORK_DIR}/image.kova")
run("${KOVA_WORK_DIR}/consumer/sdk_consumer_c" "${KOVA_WORK_DIR}/image.kova")
# The ONNX form of the same model, through the installed importer.
if(KOVA_ONNX_WRITER)
  if(NOT EXISTS "${prefix}/lib/libkova_onnx.a" AND NOT EXISTS "${prefix}/lib64/libkova_onnx.a")
    message(FATAL_ERROR "the ONNX importer was not installed")
  endif()
  run("${KOVA_PYTHON}" "${KOVA_ONNX_WRITER}" "${KOVA_WORK_DIR}/image.onnx")
  run("${KOVA_WORK_DIR}/consumer/sdk_consumer" "${KOVA_WORK_DIR}/image.onnx")
  run("${KOVA_WORK_DIR}/consumer/sdk_consumer_c" "${KOVA_WORK_DIR}/image.onnx")
endif()
