# Includes between folders run one way, bottom to top:
#   pure code -> base -> modem -> ax25 (link layer) -> host, ptt, aprs -> station
#   -> platform (adapters) -> ui -> app
# Pure code (TW_PURE_FILES, in whichever folder) may be included from anywhere
# and includes only pure headers (checked beside the pure library). A file
# may include its own folder's headers and those of the layers below it;
# the adapters in src/platform depend on the boundary alone: the base layer
# and pure code.
#
# Used by CMakeLists.txt, and as a script by the build and by the test that
# shows it fails:
#   cmake -DTW_LAYER_ROOT=<tree> -DTW_PURE_LIST=<file, one path below src/ a line>
#         -P include_layers.cmake

cmake_policy(VERSION 3.25)
set(TW_LAYER_ORDER base modem ax25 "host|ptt|aprs" station platform ui app)

function(tw_layer_of folder out)
  set(rank 0)
  foreach(entry IN LISTS TW_LAYER_ORDER)
    math(EXPR rank "${rank} + 1")
    string(REPLACE "|" ";" members "${entry}")
    if(folder IN_LIST members)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} 0 PARENT_SCOPE)
endfunction()

# Checks every source of the tree under `root` (src/ and app/); `pure` lists
# the pure files as paths below src/. Fails the configure step on the first
# upward include, naming the file and the header.
function(tw_check_include_layers root pure)
  file(GLOB_RECURSE files RELATIVE ${root}
    ${root}/src/*.h ${root}/src/*.cpp ${root}/app/*.h ${root}/app/*.cpp)
  tw_layer_of(platform platformRank)
  tw_layer_of(base baseRank)
  set(problems "")
  foreach(file IN LISTS files)
    string(REGEX REPLACE "^src/" "" inSrc "${file}")
    if(inSrc IN_LIST pure)
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${inSrc}")
    tw_layer_of(${top} rank)
    if(rank EQUAL 0)
      continue()
    endif()
    file(STRINGS ${root}/${file} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(header IN_LIST pure)
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" theirs "${header}")
      if(theirs STREQUAL top)
        continue()
      endif()
      tw_layer_of(${theirs} theirRank)
      if(theirRank EQUAL 0)
        continue()  # not one of ours (tests/support, generated files)
      endif()
      set(upward FALSE)
      if(theirRank GREATER_EQUAL rank)
        set(upward TRUE)
      elseif(rank EQUAL platformRank AND theirRank GREATER baseRank)
        set(upward TRUE)  # an adapter reaching past the boundary
      endif()
      if(upward)
        string(APPEND problems "  ${file} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Includes run upward between folders:\n${problems}"
      "Order, bottom to top: pure code, ${TW_LAYER_ORDER} (src/platform: the base layer only).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  set(pure "")
  if(TW_PURE_LIST)
    file(STRINGS "${TW_PURE_LIST}" pure)
  endif()
  tw_check_include_layers("${TW_LAYER_ROOT}" "${pure}")
endif()
