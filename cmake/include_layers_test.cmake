# Shows that the include check fails on every way of reaching up: a small tree
# that passes, then, one case at a time, the same tree with one file added to
# it, which must fail and name that file and where its include leads (or must
# still pass, for the forms that are allowed). The real tree passes too.
#   cmake -DTW_SOURCE_DIR=<repo> -DTW_PURE_LIST=<file> -DTW_WORK_DIR=<dir> -P include_layers_test.cmake
cmake_policy(VERSION 3.25)
set(check ${CMAKE_CURRENT_LIST_DIR}/include_layers.cmake)
set(base ${TW_WORK_DIR}/include_layers_tree)
set(work ${TW_WORK_DIR}/include_layers_case)
file(REMOVE_RECURSE ${base})
foreach(header base/platform.h modem/demod.h modem/fir.h ax25/ax25.h host/kiss_mode.h
               ptt/ptt.h aprs/digipeater.h station/station.h ui/logic/view.h
               ui/logic/panel.h platform/adapter.h ui/window.h)
  file(WRITE ${base}/src/${header} "#pragma once\n")
endforeach()
file(APPEND ${base}/src/modem/fir.h "#include <vector>\n")
file(APPEND ${base}/src/ui/logic/panel.h "#include \"station/station.h\"\n")
file(WRITE ${base}/src/modem/demod.cpp "#include \"modem/demod.h\"\n#include \"base/platform.h\"\n")
file(WRITE ${base}/src/station/station.cpp "#include \"modem/demod.h\"\n#include \"host/kiss_mode.h\"\n")
file(WRITE ${base}/src/platform/adapter.cpp "#include \"base/platform.h\"\n#include \"platform/adapter.h\"\n")
file(WRITE ${base}/src/ui/window.cpp "#include \"ui/logic/panel.h\"\n#include \"platform/adapter.h\"\n")
file(WRITE ${base}/app/main.cpp "#include \"station/station.h\"\n#include \"ui/window.h\"\n")
file(WRITE ${TW_WORK_DIR}/include_layers_pure.txt "modem/fir.h\nui/logic/view.h\n")

function(run_check root pure expect_ok what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DTW_LAYER_ROOT=${root} -DTW_PURE_LIST=${pure}
                          -P ${check}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT status EQUAL 0)
    message(FATAL_ERROR "the check failed on ${what}:\n${err}")
  endif()
  if(NOT expect_ok AND status EQUAL 0)
    message(FATAL_ERROR "the check passed on ${what}")
  endif()
  # CMake wraps the message: compare it with its spacing flattened.
  string(REGEX REPLACE "[ \t\n]+" " " flat "${err}")
  set(check_output "${flat}" PARENT_SCOPE)
endfunction()

run_check(${base} ${TW_WORK_DIR}/include_layers_pure.txt TRUE "the small tree")

# Each case: what it shows | the file added to (appended to, when the tree
# has it) | its text | what the check must say, or nothing when the tree must
# still pass.
set(cases
  "angle brackets|src/modem/x.cpp|#include <station/station.h>\n|src/modem/x.cpp includes <station/station.h> (src/station/station.h)"
  "a relative path|src/modem/x.cpp|#include \"../station/station.h\"\n|src/modem/x.cpp includes \"../station/station.h\" (src/station/station.h)"
  "a relative path from a folder below|src/modem/kernels/x.cpp|#include \"../../host/kiss_mode.h\"\n|src/modem/kernels/x.cpp includes \"../../host/kiss_mode.h\" (src/host/kiss_mode.h)"
  "spaces after the #|src/modem/x.cpp|#   include \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\" (src/station/station.h)"
  "spaces before the #|src/modem/x.cpp|  #include \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\""
  "tabs and no space before the name|src/modem/x.cpp|\t#\tinclude<station/station.h>\n|src/modem/x.cpp includes <station/station.h>"
  "a comment inside the directive|src/modem/x.cpp|#/* */include /* */ \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\""
  "the digraph of #|src/modem/x.cpp|%:include \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\""
  "a line spliced with a backslash|src/modem/x.cpp|#include \\\n  \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\""
  "#import|src/modem/x.cpp|#import \"station/station.h\"\n|src/modem/x.cpp includes \"station/station.h\""
  "a header named by a macro|src/modem/x.cpp|#define TW_HEADER \"station/station.h\"\n#include TW_HEADER\n|src/modem/x.cpp: #include TW_HEADER"
  "include_next|src/modem/x.cpp|#include_next <station/station.h>\n|src/modem/x.cpp: #include_next <station/station.h>"
  "a file of another extension|src/modem/x.inc|#include \"station/station.h\"\n|src/modem/x.inc includes \"station/station.h\""
  "a header not written yet|src/modem/x.cpp|#include \"host/agw_server.h\"\n|src/modem/x.cpp includes \"host/agw_server.h\" (src/host/agw_server.h)"
  "a folder sharing the layer|src/host/x.cpp|#include \"ptt/ptt.h\"\n|src/host/x.cpp includes \"ptt/ptt.h\" (src/ptt/ptt.h)"
  "a folder the order does not list|src/beacon/x.cpp|#include \"base/platform.h\"\n|src/beacon/\n"
  "a folder the order does not list, said how to mend|src/beacon/x.h|#pragma once\n|add each to TW_LAYER_ORDER in cmake/include_layers.cmake"
  "a file directly in src/|src/loose.cpp|#include \"base/platform.h\"\n|Files directly in src/ (move each into the folder of its layer):\n  src/loose.cpp"
  "ui/logic including an adapter|src/ui/logic/x.cpp|#include \"platform/adapter.h\"\n|src/ui/logic/x.cpp includes \"platform/adapter.h\" (src/platform/adapter.h)"
  "ui/logic including a widget|src/ui/logic/x.cpp|#include \"../window.h\"\n|src/ui/logic/x.cpp includes \"../window.h\" (src/ui/window.h)"
  "the station including ui/logic|src/station/x.cpp|#include \"ui/logic/panel.h\"\n|src/station/x.cpp includes \"ui/logic/panel.h\" (src/ui/logic/panel.h)"
  "an adapter including ui/logic|src/platform/x.cpp|#include <ui/logic/panel.h>\n|src/platform/x.cpp includes <ui/logic/panel.h> (src/ui/logic/panel.h)"
  "an adapter including a server|src/platform/x.cpp|#include \"host/kiss_mode.h\"\n|src/platform/x.cpp includes \"host/kiss_mode.h\""
  "pure code including the boundary|src/modem/fir.h|#include \"base/platform.h\"\n|src/modem/fir.h includes \"base/platform.h\" (src/base/platform.h)"
  "pure code, angle brackets|src/modem/fir.h|#include <base/platform.h>\n|src/modem/fir.h includes <base/platform.h> (src/base/platform.h)"
  "pure code, a relative path|src/modem/fir.h|#include \"../base/platform.h\"\n|src/modem/fir.h includes \"../base/platform.h\" (src/base/platform.h)"
  "pure code, spacing|src/ui/logic/view.h| # include \"ui/logic/panel.h\"\n|src/ui/logic/view.h includes \"ui/logic/panel.h\" (src/ui/logic/panel.h)"
  "pure code, its own folder|src/modem/fir.h|#include \"demod.h\"\n|src/modem/fir.h includes \"demod.h\" (src/modem/demod.h)"
  "own folder without its name|src/modem/x.cpp|#include \"demod.h\"\n|"
  "a downward relative path|src/modem/x.cpp|#include \"../base/platform.h\"\n|"
  "headers from outside the tree|src/platform/x.cpp|#include <vector>\n#include <linux/gpio.h>\n#include \"QtCore/QObject\"\n|"
  "pure headers from anywhere|src/platform/x.cpp|#include \"modem/fir.h\"\n#include <ui/logic/view.h>\n|"
  "ui/logic including the station|src/ui/logic/x.cpp|#include \"station/station.h\"\n#include \"ax25/ax25.h\"\n|"
  "a folder beside the servers|src/aprs/x.cpp|#include \"ax25/ax25.h\"\n|"
  "includes in comments|src/modem/x.cpp|// #include \"station/station.h\"\n/* #include \"app/x.h\" */\n|")

list(LENGTH cases count)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 what)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(LENGTH fields length)
  set(expected "")
  if(length GREATER 3)
    list(GET fields 3 expected)
  endif()
  file(REMOVE_RECURSE ${work})
  file(COPY ${base}/ DESTINATION ${work})
  file(APPEND ${work}/${file} "${text}")
  if(expected STREQUAL "")
    run_check(${work} ${TW_WORK_DIR}/include_layers_pure.txt TRUE "${what}")
    continue()
  endif()
  run_check(${work} ${TW_WORK_DIR}/include_layers_pure.txt FALSE "${what}")
  string(REGEX REPLACE "[ \t\n]+" " " expected "${expected}")
  string(FIND "${check_output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "on ${what}, the check did not say \"${expected}\":\n${check_output}")
  endif()
endforeach()
message(STATUS "${count} cases")

run_check(${TW_SOURCE_DIR} ${TW_PURE_LIST} TRUE "the real tree")
