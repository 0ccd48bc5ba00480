# The browser edition: the three editions in one WebAssembly module
# (tarvol.js, tarvol.wasm), which the page runs on the page's platform, and
# the page around it, all in one static folder: build/web/page. The module
# is a factory (createTarvol): each run is a fresh instance of it, so that
# the page plays again without a reload.
#
# Blocking waits (a tone's turn, the editor's key, the pause) suspend the
# program with Asyncify and let the page run meanwhile: it needs no shared
# memory, so no special headers, and any static file host serves the page.
add_library(tarvol_programs STATIC editions.cpp)
tarvol_layer(tarvol_programs programs HEADERS editions.h)
target_link_libraries(tarvol_programs PUBLIC tarvol_runtime)

set(page_dir ${PROJECT_BINARY_DIR}/page)
add_executable(tarvol_page web_main.cpp)
# The link's JavaScript optimiser needs Debian's acorn (node-acorn), which
# node finds only through NODE_PATH: set for the link itself, so that any
# way of building (the preset, `cmake --build build/web`, ninja) works.
set_target_properties(tarvol_page PROPERTIES
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
target_link_libraries(tarvol_page PRIVATE tarvol_programs tarvol_web)
set_target_properties(tarvol_page PROPERTIES
  OUTPUT_NAME tarvol
  SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${page_dir})
target_link_options(tarvol_page PRIVATE
  -fexceptions
  -sASYNCIFY=1
  -sASYNCIFY_STACK_SIZE=65536
  -sASYNCIFY_IMPORTS=[tarvol_page_wait]
  # Where a failing service was called from: the offset in the module's code.
  -sUSE_OFFSET_CONVERTER=1
  -sALLOW_MEMORY_GROWTH=1
  -sTOTAL_STACK=5242880
  -sEXIT_RUNTIME=1
  -sMODULARIZE=1
  -sEXPORT_NAME=createTarvol
  -sENVIRONMENT=web
  # The page makes the next run's instance ahead and starts it (callMain)
  # when the visitor does.
  -sEXPORTED_RUNTIME_METHODS=[callMain]
)

# The page's own files, and the terminal emulator from the project's npm
# packages (scripts/install-deps installs them): nothing comes from
# elsewhere when the page runs.
set(page_source ${PROJECT_SOURCE_DIR}/platform/web/page)
set(xterm ${PROJECT_SOURCE_DIR}/node_modules/@xterm/xterm)
if(NOT EXISTS ${xterm}/lib/xterm.js)
  message(FATAL_ERROR "The page's terminal emulator is missing: run scripts/install-deps (npm ci)")
endif()
# The numbers the page shares with the program, read from the headers that
# define them (page_constants.js).
function(tarvol_page_constant variable header name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "${name} = ")
  if(NOT lines MATCHES "${name} = (-?0x[0-9A-Fa-f]+|-?[0-9]+(\\.[0-9]+)?)")
    message(FATAL_ERROR "The page's constant ${name} is not in ${header} as `${name} = number`")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
endfunction()
tarvol_page_constant(TARVOL_QUIETEST_DECIBELS platform/sound/speaker_voice.h kQuietestDecibels)
tarvol_page_constant(TARVOL_LOUDEST_DECIBELS platform/sound/speaker_voice.h kLoudestDecibels)
tarvol_page_constant(TARVOL_PLAYERS_LEVEL platform/sound/band_limited_square.h kLevel)
# The first edition's song: the generator's first state holds it in bits 8..23.
tarvol_page_constant(first_state engine/random.h kDefaultRandomState)
math(EXPR TARVOL_FIRST_SONG "(${first_state} >> 8) & 0xFFFF")
if(TARVOL_FIRST_SONG GREATER 32767)
  math(EXPR TARVOL_FIRST_SONG "${TARVOL_FIRST_SONG} - 65536")
endif()
configure_file(${page_source}/page_constants.js.in ${page_dir}/page_constants.js @ONLY)

set(page_files
  ${page_source}/index.html
  ${page_source}/page.css
  ${page_source}/page.js
  ${page_source}/page_audio.js
  ${page_source}/terminal_view.js
  ${page_source}/onscreen_keys.js
  ${page_source}/tone_worklet.js
  ${page_source}/manifest.webmanifest
  ${page_source}/icon_192.png
  ${page_source}/icon_512.png
  ${xterm}/lib/xterm.js
  ${xterm}/css/xterm.css
)
set(copied)
foreach(file IN LISTS page_files)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${page_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${page_dir}/${name}
    DEPENDS ${file}
    COMMENT "Page: ${name}")
  list(APPEND copied ${page_dir}/${name})
endforeach()
add_custom_target(tarvol_page_files ALL DEPENDS ${copied})
add_dependencies(tarvol_page tarvol_page_files)

# The service worker, which keeps every file of the page for offline play,
# its version a digest of them all: written again whenever one changes (the
# module's wasm changes with its tarvol.js, which the link writes).
set(kept ${copied} ${page_dir}/page_constants.js ${page_dir}/tarvol.js ${page_dir}/tarvol.wasm)
list(JOIN kept "|" kept_text)
add_custom_command(OUTPUT ${page_dir}/service_worker.js
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${page_source}/service_worker.js.in -DOUTPUT=${page_dir}/service_worker.js
          -DFILES=${kept_text} -P ${PROJECT_SOURCE_DIR}/cmake/page_service_worker.cmake
  DEPENDS tarvol_page ${copied} ${page_dir}/page_constants.js ${page_dir}/tarvol.js
          ${page_source}/service_worker.js.in ${PROJECT_SOURCE_DIR}/cmake/page_service_worker.cmake
  COMMENT "Page: service_worker.js"
  VERBATIM)
add_custom_target(tarvol_page_service_worker ALL DEPENDS ${page_dir}/service_worker.js)
