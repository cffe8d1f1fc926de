# Fails when a library's source includes a header of a library above it.
#
#   cmake -DLAYER=<folder under src> -DLIST_FILE=<file listing the sources>
#         [-DSTAMP=<file touched on success>] -P CheckLayers.cmake
#
# The layers, lowest first: a library includes only its own folder and the
# folders of lower ranks.
#   platform → lsp, activitylog → project → buildsteps, compiledb
#   → logcommand (it runs the build-step reports) → browser, compiledb/window → app
set(_ranks
  platform 0
  lsp 1
  activitylog 1
  project 2
  buildsteps 3
  compiledb 3
  logcommand 4
  browser 5
  compiledb/window 5
  app 6)

set(_folders)
list(LENGTH _ranks _count)
math(EXPR _last "${_count} - 1")
foreach(_index RANGE 0 ${_last} 2)
  math(EXPR _next "${_index} + 1")
  list(GET _ranks ${_index} _folder)
  list(GET _ranks ${_next} _rank)
  set(_rank_${_folder} ${_rank})
  list(APPEND _folders ${_folder})
endforeach()

# The layer an include path belongs to: the longest listed folder it starts
# with, or nothing for headers outside src.
function(_layer_of path out)
  set(best "")
  foreach(folder ${_folders})
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" bestLength)
    if(path MATCHES "^${folder}/" AND length GREATER bestLength)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED _rank_${LAYER})
  message(NOTICE "src/${LAYER} has no place in the layers: add it to cmake/CheckLayers.cmake")
  message(FATAL_ERROR "Unknown layer src/${LAYER}")
endif()
set(_own ${_rank_${LAYER}})

file(READ "${LIST_FILE}" _sources)
set(_faults)
foreach(_source ${_sources})
  if(NOT _source MATCHES "\\.(h|cpp)$")
    continue()
  endif()
  file(STRINGS "${_source}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line ${_lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _path "${_line}")
    _layer_of("${_path}" _included)
    if(_included STREQUAL "" OR _included STREQUAL LAYER)
      continue()
    endif()
    if(NOT _rank_${_included} LESS _own)
      list(APPEND _faults "${_source}: includes \"${_path}\" of src/${_included}, which src/${LAYER} is below")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n" _message)
  # Unwrapped, one include a line; then the error that stops the build.
  message(NOTICE "${_message}")
  message(FATAL_ERROR "Layer order broken in src/${LAYER}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
