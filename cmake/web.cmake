# The web build's targets (see cmake/emscripten.cmake): tazmel.js, one file that holds the
# WebAssembly and runs under Node as `node tazmel.js ARGS`, or in a page's worker.
set(TAZMEL_WEB ${PROJECT_SOURCE_DIR}/src/platform/web)
set(TAZMEL_WEB_SCRIPTS ${TAZMEL_PAGE_FACTS} ${TAZMEL_WEB}/system_calls.js
                       ${TAZMEL_WEB}/node_files.js ${TAZMEL_WEB}/given_files.js
                       ${TAZMEL_WEB}/run_under_node.js)
# One file: Node 20 cannot start a build that fetches its .wasm beside it, and a page opened from
# disk may fetch nothing. No eval: the page's policy forbids it.
target_link_options(tazmel PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createTazmel -sSINGLE_FILE=1 -sENVIRONMENT=node,worker
  -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sDYNAMIC_EXECUTION=0 -sWASM_BIGINT=0
  -sEXPORTED_RUNTIME_METHODS=[callMain]
  "--js-library=${TAZMEL_WEB}/system_calls.js" "--pre-js=${TAZMEL_PAGE_FACTS}"
  "--pre-js=${TAZMEL_WEB}/node_files.js"
  "--pre-js=${TAZMEL_WEB}/given_files.js" "--extern-post-js=${TAZMEL_WEB}/run_under_node.js")
set_target_properties(tazmel PROPERTIES SUFFIX ".js" LINK_DEPENDS "${TAZMEL_WEB_SCRIPTS}")
add_dependencies(tazmel tazmel_page_facts)

# tazmel.html: the map page that takes the user's files and cuts them in the browser, with
# tazmel.js inside it, and the zip writer that scripts/install-deps installs from the npm registry
# (third_party/page): the script of it that defines one global function, downloadZip.
set(TAZMEL_PAGE_FOLDER ${PROJECT_SOURCE_DIR}/src/picture/page)
set(TAZMEL_TOOL_PAGE ${PROJECT_BINARY_DIR}/tazmel.html)
set(TAZMEL_PAGE_ZIP ${PROJECT_SOURCE_DIR}/third_party/page/node_modules/client-zip)
if(NOT EXISTS ${TAZMEL_PAGE_ZIP}/worker.js)
  message(FATAL_ERROR "The page's zip writer is not installed: run scripts/install-deps, or "
                      "`npm ci` in ${PROJECT_SOURCE_DIR}/third_party/page")
endif()
# The page's own scripts, each owning one part of it, joined in this order after the facts that
# they share with the C++.
set(TAZMEL_TOOL_SCRIPTS ${TAZMEL_PAGE_FACTS} ${TAZMEL_PAGE_FOLDER}/ways_in.js ${TAZMEL_PAGE_FOLDER}/intake.js
                        ${TAZMEL_PAGE_FOLDER}/stored.js ${TAZMEL_PAGE_FOLDER}/copies_out.js
                        ${TAZMEL_PAGE_FOLDER}/tool.js)
string(REPLACE ";" "|" TAZMEL_TOOL_SCRIPTS_JOINED "${TAZMEL_TOOL_SCRIPTS}")
add_custom_command(
  OUTPUT ${TAZMEL_TOOL_PAGE}
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${TAZMEL_PAGE_TEMPLATE}
          "-DWORKER=${TAZMEL_PAGE_FACTS}|${TAZMEL_PAGE_FOLDER}/worker.js"
          -DCORE=$<TARGET_FILE:tazmel> "-DTOOL=${TAZMEL_TOOL_SCRIPTS_JOINED}"
          -DZIP=${TAZMEL_PAGE_ZIP}/worker.js -DZIP_LICENSE=${TAZMEL_PAGE_ZIP}/LICENSE.txt
          -DZIP_PACKAGE=${TAZMEL_PAGE_ZIP}/package.json -DOUTPUT=${TAZMEL_TOOL_PAGE}
          -P ${PROJECT_SOURCE_DIR}/cmake/tool_page.cmake
  DEPENDS tazmel ${TAZMEL_PAGE_TEMPLATE} ${TAZMEL_PAGE_FOLDER}/worker.js ${TAZMEL_TOOL_SCRIPTS}
          ${TAZMEL_PAGE_ZIP}/worker.js ${TAZMEL_PAGE_ZIP}/package.json
          ${PROJECT_SOURCE_DIR}/cmake/tool_page.cmake ${PROJECT_SOURCE_DIR}/cmake/page_scripts.cmake
  COMMENT "Making the page that cuts in the browser"
  VERBATIM)
add_custom_target(tazmel_page ALL DEPENDS ${TAZMEL_TOOL_PAGE})
# The map page's template, joined once for the tool and this page (CMakeLists.txt).
add_dependencies(tazmel_page tazmel_map_page)
