cmake_minimum_required(VERSION 3.16)
# Makes tazmel.html, the page that cuts in the browser: the map page's template without data,
# with the worker (its own script, then tazmel.js) and the page's tool joined in where the
# template says. Run as: cmake -DTEMPLATE=... -DWORKER=... -DCORE=... -DTOOL=A.js|B.js -DOUTPUT=...
# -P, the page's tool being its scripts joined in the order given.
include(${CMAKE_CURRENT_LIST_DIR}/page_scripts.cmake)
file(READ "${TEMPLATE}" page)
file(READ "${WORKER}" worker)
file(READ "${CORE}" core)
tazmel_check_script("${WORKER}" worker)
tazmel_check_script("${CORE}" core)
tazmel_join_scripts(tool "${TOOL}")
foreach(marker "@MAP_DATA@" "<!-- @TOOL@ -->")
  tazmel_check_marker("${TEMPLATE}" page "${marker}")
endforeach()
# The policy allows what this page needs beyond the map page: its worker and its WebAssembly.
set(strict "script-src 'unsafe-inline';")
string(FIND "${page}" "${strict}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} must hold the policy ${strict}")
endif()
string(REPLACE "${strict}" "script-src 'unsafe-inline' 'wasm-unsafe-eval'; worker-src blob:;"
       page "${page}")
string(REPLACE "@MAP_DATA@" "null" page "${page}")
string(REPLACE "<!-- @TOOL@ -->"
       "<script type=\"text/plain\" id=\"tazmel-worker\">\n${worker}\n${core}\n</script>\n<script>\n${tool}</script>"
       page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
