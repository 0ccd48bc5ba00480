# tarvol_layer(TARGET FOLDER [FOLDER ...] [HEADERS name.h ...]): links TARGET
# with the build's flags and gives it an include root of its own in which
# only each FOLDER's headers stand, as "FOLDER/name.h" (every header directly
# in FOLDER, or, for one FOLDER, just HEADERS). Nothing exports the source
# tree itself, so a unit sees the headers of its own layer and of the layers
# its target links, and an include that points upwards does not compile.
function(tarvol_layer target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(folder IN LISTS ARG_UNPARSED_ARGUMENTS)
    set(source ${PROJECT_SOURCE_DIR}/${folder})
    if(ARG_HEADERS)
      set(headers ${ARG_HEADERS})
    else()
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS headers)
      file(CREATE_LINK ${source}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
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

# tarvol_kernel(TARGET SET SOURCE [OPTIONS ...]): SOURCE, one build of a
# vector kernel for the instruction set SET (avx2, avx512), compiled into
# TARGET with that set's instructions switched on for this file alone, and
# optimised in every configuration, so that what it calls is built into its
# entry rather than left out of line where code of the build's own
# instructions could pick it up (the check `kernels_stand_alone` holds it
# so). Only on x86-64; elsewhere the file is not built and TARGET lists no
# such kernel. The file's kernel is chosen at run time through
# cpu/vector_kernel.h.
function(tarvol_kernel target set source)
  cmake_parse_arguments(ARG "" "" "OPTIONS" ${ARGN})
  if(EMSCRIPTEN OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  if(set STREQUAL "avx2")
    set(flags -mavx2)
  elseif(set STREQUAL "avx512")
    set(flags -mavx512f -mavx512bw -mavx512dq -mavx512vl)
  else()
    message(FATAL_ERROR "tarvol_kernel: no instruction set ${set}")
  endif()
  get_filename_component(stem ${source} NAME_WE)
  set(name ${target}_${stem})
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} PRIVATE tarvol_build_flags)
  target_compile_options(${name} PRIVATE ${flags} $<$<CONFIG:Debug>:-O2> ${ARG_OPTIONS})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${name}>)
  set_property(GLOBAL APPEND PROPERTY TARVOL_KERNEL_OBJECTS $<TARGET_OBJECTS:${name}>)
endfunction()
