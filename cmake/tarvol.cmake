# tarvol_layer(TARGET FOLDER [HEADERS name.h ...]): links TARGET with the
# build's flags and gives it an include root of its own in which only
# FOLDER's headers stand, as "FOLDER/name.h" (every header directly in
# FOLDER, or just HEADERS). Nothing exports the
# source tree itself, so a unit sees the headers of its own layer and of the
# layers its target links, and an include that points upwards does not
# compile.
function(tarvol_layer target folder)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set(source ${PROJECT_SOURCE_DIR}/${folder})
  if(ARG_HEADERS)
    set(headers ${ARG_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${source}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  # The build's flags (tarvol_build_flags) come with each layer.
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE tarvol_build_flags)
  else()
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC tarvol_build_flags)
  endif()
endfunction()

# tarvol_test(NAME [SERIAL] SOURCES... LIBS ... [THREADED Suite.* ...]
#             [REAL_TIME Suite.Case ...]): one GoogleTest executable whose
# cases CTest lists one by one; SERIAL runs them with no other test beside
# them. It links what LIBS names: its own layer, the layers below, and the
# testing support. THREADED names, as GoogleTest patterns, the suites whose
# tests run more than one thread: they carry the CTest label `threads`,
# which the thread-sanitize preset runs. REAL_TIME names the cases that
# measure a pace against the wall clock: they run alone, since tests beside
# them on a small machine would slow the clock they measure; they play on a
# device's thread, so they carry the label `threads` too.
function(tarvol_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;THREADED;REAL_TIME" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarvol_build_flags GTest::gtest GTest::gtest_main)
  # A bound for a test that hangs, not a measure of speed: the sanitizers
  # run the code ten to fifty times slower, and a small machine slower again.
  set(timeout 300)
  if(TARVOL_SANITIZE OR TARVOL_THREAD_SANITIZE)
    set(timeout 900)
  endif()
  set(properties TIMEOUT ${timeout})
  if(ARG_SERIAL)
    # Real-time work (a sound server and its recorder) that other tests
    # running beside it would starve.
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  list(JOIN ARG_THREADED ":" threaded)
  list(JOIN ARG_REAL_TIME ":" real_time)
  set(rest "-")
  if(ARG_REAL_TIME)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${real_time}"
                         PROPERTIES ${properties} RUN_SERIAL TRUE LABELS threads)
    string(APPEND rest "${real_time}:")
  endif()
  if(ARG_THREADED)
    set(threaded_filter "${threaded}")
    if(ARG_REAL_TIME)
      string(APPEND threaded_filter "-${real_time}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${threaded_filter}"
                         PROPERTIES ${properties} LABELS threads)
    string(APPEND rest "${threaded}:")
  endif()
  if(rest STREQUAL "-")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${rest}" PROPERTIES ${properties})
  endif()
endfunction()
