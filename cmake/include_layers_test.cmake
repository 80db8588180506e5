# Shows that the include check fails: a small tree whose modem includes the
# station and whose adapter includes a server must fail it, naming both, while
# the same tree without them passes, as does the real tree.
#   cmake -DTW_SOURCE_DIR=<repo> -DTW_PURE_LIST=<file> -DTW_WORK_DIR=<dir> -P include_layers_test.cmake
cmake_policy(VERSION 3.25)
set(check ${CMAKE_CURRENT_LIST_DIR}/include_layers.cmake)
set(tree ${TW_WORK_DIR}/include_layers_tree)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/src/modem/demod.cpp "#include \"modem/demod.h\"\n#include \"base/platform.h\"\n")
file(WRITE ${tree}/src/station/station.cpp "#include \"modem/demod.h\"\n#include \"host/kiss_mode.h\"\n")
file(WRITE ${tree}/src/platform/adapter.cpp "#include \"base/platform.h\"\n#include \"platform/adapter.h\"\n")
file(WRITE ${tree}/app/main.cpp "#include \"station/station.h\"\n#include \"platform/adapter.h\"\n")

function(run_check root expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -DTW_LAYER_ROOT=${root} -DTW_PURE_LIST=${ARGN}
                          -P ${check}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT status EQUAL 0)
    message(FATAL_ERROR "the check failed on ${root}:\n${err}")
  endif()
  if(NOT expect_ok AND status EQUAL 0)
    message(FATAL_ERROR "the check passed on ${root}, which includes upward")
  endif()
  set(check_output "${err}" PARENT_SCOPE)
endfunction()

file(WRITE ${TW_WORK_DIR}/include_layers_none.txt "")
run_check(${tree} TRUE ${TW_WORK_DIR}/include_layers_none.txt)

file(APPEND ${tree}/src/modem/demod.cpp "#include \"station/station.h\"\n")
file(APPEND ${tree}/src/platform/adapter.cpp "#include \"host/kiss_mode.h\"\n")
run_check(${tree} FALSE ${TW_WORK_DIR}/include_layers_none.txt)
foreach(expected "src/modem/demod.cpp includes station/station.h"
                 "src/platform/adapter.cpp includes host/kiss_mode.h")
  string(FIND "${check_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not name \"${expected}\":\n${check_output}")
  endif()
endforeach()
string(FIND "${check_output}" "src/station/station.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the check named an include that runs down:\n${check_output}")
endif()

run_check(${TW_SOURCE_DIR} TRUE ${TW_PURE_LIST})
