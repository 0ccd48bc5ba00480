# The browser edition: the three editions in one WebAssembly module
# (tarvol.js, tarvol.wasm), which the page runs on the page's platform, and
# the page around it, all in one static folder: build/web/page.
#
# Blocking waits (a tone's turn, the editor's key, the pause) suspend the
# program with Asyncify and let the page run meanwhile: it needs no shared
# memory, so no special headers, and any static file host serves the page.
add_library(tarvol_programs STATIC editions.cpp)
tarvol_layer(tarvol_programs programs HEADERS editions.h)
target_link_libraries(tarvol_programs PUBLIC tarvol_runtime)

set(page_dir ${PROJECT_BINARY_DIR}/page)
add_executable(tarvol_page web_main.cpp)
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
  -sENVIRONMENT=web
  -sEXPORTED_RUNTIME_METHODS=[]
)

# The page's own files, and the terminal emulator from the project's npm
# packages (scripts/install-deps installs them): nothing comes from
# elsewhere when the page runs.
set(page_source ${PROJECT_SOURCE_DIR}/platform/web/page)
set(xterm ${PROJECT_SOURCE_DIR}/node_modules/@xterm/xterm)
if(NOT EXISTS ${xterm}/lib/xterm.js)
  message(FATAL_ERROR "The page's terminal emulator is missing: run scripts/install-deps (npm ci)")
endif()
set(page_files
  ${page_source}/index.html
  ${page_source}/page.css
  ${page_source}/page.js
  ${page_source}/tone_worklet.js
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
