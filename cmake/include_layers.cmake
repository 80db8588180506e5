# Includes between folders run one way, bottom to top:
#   pure code -> base -> modem -> ax25 (link layer) -> host, ptt, aprs -> station
#   -> platform (adapters) -> ui -> app
# with src/ui/logic (what the window computes, without Qt) a layer of its own
# between the station and the adapters, which it does not see.
# Pure code (the pure list, in whichever folder) may be included from anywhere
# and includes only pure headers and headers from outside the tree. A file
# may include its own folder's headers and those of the layers below it;
# folders sharing a layer do not include each other; the adapters in
# src/platform depend on the boundary alone: the base layer and pure code.
# Every file lies in a folder of the order: a new folder is added to it, at
# its place in DESIGN.md, before it builds.
#
# An include is followed where the compiler would find it: a quoted name
# beside the including file first, then (both forms) below src/ and the root.
# So "../station/station.h" and <station/station.h> count as the station's.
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

# src/ui/logic is built with the station code and sees it, but neither Qt nor
# the adapters: a layer of its own between the two.
list(FIND TW_LAYER_ORDER platform tw_platform_at)
list(INSERT TW_LAYER_ORDER ${tw_platform_at} ui/logic)

# The folder a path below the root belongs to: a folder of the order that
# lies below another (ui/logic), else the first folder below src/, or app.
# Empty for a file directly in src/ and for paths outside src/ and app/.
function(tw_folder_of path out)
  set(folder "")
  if(path MATCHES "^app/")
    set(folder app)
  elseif(path MATCHES "^src/([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
    string(REPLACE "|" ";" members "${TW_LAYER_ORDER}")
    foreach(member IN LISTS members)
      if(member MATCHES "/" AND path MATCHES "^src/${member}/")
        set(folder ${member})
      endif()
    endforeach()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Where `name`, included by `file` in the form `form` (" or <), leads: a path
# below the root, or empty when it is no file of src/ or app/ (the standard
# library, other packages). A quoted name found nowhere counts as what it
# spells (below src/, or beside the file when it starts with a dot), so a
# header not written yet still has its folder.
function(tw_resolve_include root file form name out)
  get_filename_component(dir "${file}" DIRECTORY)
  set(candidates "")
  if(form STREQUAL "\"")
    list(APPEND candidates "${dir}/${name}")
  endif()
  list(APPEND candidates "src/${name}" "${name}")
  foreach(candidate IN LISTS candidates)
    cmake_path(NORMAL_PATH candidate)
    if(candidate MATCHES "^(src|app)/" AND EXISTS "${root}/${candidate}"
       AND NOT IS_DIRECTORY "${root}/${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(spelt "")
  if(form STREQUAL "\"")
    if(name MATCHES "^\\.")
      set(spelt "${dir}/${name}")
    else()
      set(spelt "src/${name}")
    endif()
    cmake_path(NORMAL_PATH spelt)
  endif()
  set(${out} "${spelt}" PARENT_SCOPE)
endfunction()

# The includes of `file` as a list of "<form><name>" entries (form " or <),
# read as the preprocessor would: any spacing around the # or its digraph %:,
# comments within the line, lines spliced with a backslash, #import beside
# #include. What names no header plainly (include_next, a macro) goes to
# `unread` as its line.
function(tw_includes_of root file out unread)
  file(READ "${root}/${file}" text)
  string(REGEX REPLACE "\\\\\r?\n" "" text "${text}")
  foreach(special "[" "]" ";" "\\")  # what a CMake list would not keep
    string(REPLACE "${special}" "_" text "${text}")
  endforeach()
  string(REGEX MATCHALL "[^\n]*(include|import)[^\n]*" lines "${text}")
  set(directive "^[ \t]*(#|%:)[ \t]*(include|import)")
  set(found "")
  set(odd "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
    if(NOT line MATCHES "${directive}")
      continue()
    endif()
    if(line MATCHES "${directive}[ \t]*\"([^\"]+)\"")
      list(APPEND found "\"${CMAKE_MATCH_3}")
    elseif(line MATCHES "${directive}[ \t]*<([^>]+)>")
      list(APPEND found "<${CMAKE_MATCH_3}")
    else()
      string(STRIP "${line}" line)
      list(APPEND odd "${line}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
  set(${unread} "${odd}" PARENT_SCOPE)
endfunction()

# Whether an include of `target` (a path below the root, in `theirs`) from
# a file in `folder` runs upward.
function(tw_runs_upward folder theirs target pure out)
  set(upward FALSE)
  string(REGEX REPLACE "^src/" "" targetInSrc "${target}")
  tw_layer_of("${folder}" rank)
  tw_layer_of("${theirs}" theirRank)
  tw_layer_of(platform platformRank)
  tw_layer_of(base baseRank)
  if(theirs STREQUAL folder OR theirRank EQUAL 0 OR targetInSrc IN_LIST pure)
    # its own folder; a folder reported on its own; pure code
  elseif(theirRank GREATER_EQUAL rank)
    set(upward TRUE)
  elseif(folder STREQUAL "platform" AND theirRank GREATER baseRank)
    set(upward TRUE)  # an adapter reaching past the boundary
  endif()
  set(${out} ${upward} PARENT_SCOPE)
endfunction()

# Checks every C++ source of the tree under `root` (src/ and app/, headers of
# any extension included); `pure` lists the pure files as paths below src/.
# Fails naming every file that lies outside the folders of the order and
# every include that runs upward.
function(tw_check_include_layers root pure)
  set(patterns "")
  foreach(folder src app)
    foreach(extension h hh hpp hxx inc ipp c cc cpp cxx)
      list(APPEND patterns ${root}/${folder}/*.${extension})
    endforeach()
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${root} ${patterns})
  list(SORT files)
  set(unknown "")
  set(atTop "")
  set(unread "")
  set(upward "")
  set(impure "")
  foreach(file IN LISTS files)
    tw_folder_of(${file} folder)
    tw_layer_of("${folder}" rank)
    if(folder STREQUAL "")
      string(APPEND atTop "  ${file}\n")
      continue()
    elseif(rank EQUAL 0)
      if(NOT "src/${folder}/" IN_LIST unknown)
        list(APPEND unknown "src/${folder}/")
      endif()
      continue()
    endif()
    string(REGEX REPLACE "^src/" "" inSrc "${file}")
    set(isPure FALSE)
    if(file MATCHES "^src/" AND inSrc IN_LIST pure)
      set(isPure TRUE)
    endif()
    tw_includes_of(${root} ${file} includes odd)
    foreach(line IN LISTS odd)
      string(APPEND unread "  ${file}: ${line}\n")
    endforeach()
    foreach(include IN LISTS includes)
      string(SUBSTRING "${include}" 0 1 form)
      string(SUBSTRING "${include}" 1 -1 name)
      if(form STREQUAL "<")
        set(written "<${name}>")
      else()
        set(written "\"${name}\"")
      endif()
      tw_resolve_include(${root} ${file} "${form}" "${name}" target)
      string(REGEX REPLACE "^src/" "" targetInSrc "${target}")
      if(isPure)
        # Pure code: pure headers, or headers from outside the tree (the
        # link check beside the pure library catches those of packages).
        if(form STREQUAL "\"" OR NOT target STREQUAL "")
          if(NOT (target MATCHES "^src/" AND targetInSrc IN_LIST pure))
            string(APPEND impure "  ${file} includes ${written} (${target})\n")
          endif()
        endif()
        continue()
      endif()
      tw_folder_of("${target}" theirs)
      tw_runs_upward(${folder} "${theirs}" "${target}" "${pure}" isUpward)
      if(isUpward)
        string(APPEND upward "  ${file} includes ${written} (${target})\n")
      endif()
    endforeach()
  endforeach()
  set(problems "")
  if(unknown)
    list(JOIN unknown "\n  " unknownLines)
    string(APPEND problems "Folders that are not in the layer order (add each to "
      "TW_LAYER_ORDER in cmake/include_layers.cmake, at its place in DESIGN.md):\n"
      "  ${unknownLines}\n")
  endif()
  if(atTop)
    string(APPEND problems "Files directly in src/ (move each into the folder of "
      "its layer):\n${atTop}")
  endif()
  if(unread)
    string(APPEND problems "Includes the check cannot follow (name the header "
      "as #include \"folder/header.h\"):\n${unread}")
  endif()
  if(upward)
    string(APPEND problems "Includes run upward between folders:\n${upward}")
  endif()
  if(impure)
    string(APPEND problems "Pure code includes code that is not pure:\n${impure}")
  endif()
  if(problems)
    string(REPLACE ";" ", " order "${TW_LAYER_ORDER}")
    message(FATAL_ERROR "${problems}"
      "Order, bottom to top: pure code, ${order} (src/platform: the base layer only).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  set(pure "")
  if(TW_PURE_LIST)
    file(STRINGS "${TW_PURE_LIST}" pure)
  endif()
  tw_check_include_layers("${TW_LAYER_ROOT}" "${pure}")
endif()
