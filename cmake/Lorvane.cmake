# Shared build helpers.
#
# lorvane_library(<folder> [DEPS targets...])
#   Builds src/<folder>/*.cpp into the static library lorvane_<folder>.
# lorvane_tests(<folder> [DEPS targets...] [GUI])
#   Builds tests/<folder>/*_test.cpp into <folder>_tests, and *_peer_test.cpp into
#   <folder>_peer_tests (tests that start a real language server, label "peer"),
#   and *_chromium_test.cpp into <folder>_chromium_tests (tests that open pages in
#   headless Chromium, label "chromium").
#   Every test case becomes its own CTest test, labelled with the folder name.

set(LORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# Seconds that listing the tests of one test binary may take.
set(LORVANE_TEST_DISCOVERY_TIMEOUT 300)

function(lorvane_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT sources)
    # A folder without code yet: an empty library keeps the dependency graph whole.
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(lorvane_${folder} STATIC ${sources})
  # The moc step reruns only when a file it already knows changes, so a new
  # header with Q_OBJECT would be missed: when the folder's file list changes,
  # drop the step's stamp to make it scan again.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/sources.list")
  set(old_list "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" old_list)
  endif()
  if(NOT old_list STREQUAL "${sources}")
    file(WRITE "${list_file}" "${sources}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/lorvane_${folder}_autogen/timestamp")
  endif()
  # The build stops when a source includes a library above this one.
  file(RELATIVE_PATH layer "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(layers_stamp "${CMAKE_CURRENT_BINARY_DIR}/layers.stamp")
  add_custom_command(OUTPUT "${layers_stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DLAYER=${layer}" "-DLIST_FILE=${list_file}" "-DSTAMP=${layers_stamp}"
            -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake"
    DEPENDS ${sources} "${list_file}" "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake"
    COMMENT "Checking the includes of src/${layer} against the layer order"
    VERBATIM)
  add_custom_target(lorvane_${folder}_layers DEPENDS "${layers_stamp}")
  add_dependencies(lorvane_${folder} lorvane_${folder}_layers)
  target_include_directories(lorvane_${folder} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(lorvane_${folder} PRIVATE ${LORVANE_WARNINGS})
  target_compile_definitions(lorvane_${folder} PUBLIC
    LORVANE_VERSION="${PROJECT_VERSION}" QT_NO_KEYWORDS)
  target_link_libraries(lorvane_${folder} PUBLIC ${ARG_DEPS})
endfunction()

function(_lorvane_test_executable name folder labels gui sources deps)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${LORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${deps} lorvane_testsupport GTest::gtest GTest::gmock)
  if(gui)
    target_link_libraries(${name} PRIVATE lorvane_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE lorvane_testmain)
  endif()
  # The tests are listed when CTest starts: a freshly linked Debug binary on
  # a loaded machine can take far longer than the default 5 seconds to list
  # them, and a listing that times out stops the whole run.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${LORVANE_TEST_DISCOVERY_TIMEOUT}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    TEST_LIST ${name}_TESTS)
  # Test discovery splits list-valued properties (several labels, several
  # variables) into separate properties, so they are set from a file that
  # CTest reads after the discovered tests.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${properties_file}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
       "    LABELS [==[${labels}]==]\n"
       "    ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;LORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};LORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()

function(lorvane_tests folder)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB peer CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_peer_test.cpp")
  file(GLOB chromium CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_chromium_test.cpp")
  file(GLOB shared CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp")
  if(peer)
    list(REMOVE_ITEM unit ${peer})
  endif()
  if(chromium)
    list(REMOVE_ITEM unit ${chromium})
  endif()
  if(unit)
    _lorvane_test_executable(${folder}_tests ${folder} "${folder}" "${ARG_GUI}" "${unit};${shared}" "${ARG_DEPS}")
  endif()
  if(peer)
    _lorvane_test_executable(${folder}_peer_tests ${folder} "${folder};peer" "${ARG_GUI}" "${peer};${shared}" "${ARG_DEPS}")
  endif()
  if(chromium)
    _lorvane_test_executable(${folder}_chromium_tests ${folder} "${folder};chromium" "${ARG_GUI}" "${chromium};${shared}" "${ARG_DEPS}")
  endif()
endfunction()
