cmake_minimum_required(VERSION 3.16)
# Makes tazmel.html, the page that cuts in the browser: the map page's template without data,
# with the worker (its own script, then tazmel.js) and the page's tool joined in where the
# template says, and before the tool the zip writer from the npm registry with its licence. Run as:
# cmake -DTEMPLATE=... -DWORKER=A.js|B.js -DCORE=... -DTOOL=A.js|B.js -DZIP=... -DZIP_LICENSE=...
#       -DZIP_PACKAGE=... -DOUTPUT=... -P
# the worker's own script and the page's tool each being scripts joined in the order given.
include(${CMAKE_CURRENT_LIST_DIR}/page_scripts.cmake)
file(READ "${TEMPLATE}" page)
file(READ "${CORE}" core)
file(READ "${ZIP}" zip)
file(READ "${ZIP_LICENSE}" zip_licence)
file(READ "${ZIP_PACKAGE}" zip_package)
foreach(field name version license)
  string(REGEX MATCH "\"${field}\": *\"([^\"]*)\"" found "${zip_package}")
  set(zip_${field} "${CMAKE_MATCH_1}")
endforeach()
string(FIND "${zip_licence}" "*/" comment_end)
if(NOT comment_end EQUAL -1)
  message(FATAL_ERROR "${ZIP_LICENSE} holds */, which would end its comment early")
endif()
set(zip "/* ${zip_name} ${zip_version}, ${zip_license} licence:\n${zip_licence}*/\n${zip}")
tazmel_join_scripts(worker "${WORKER}")
tazmel_check_script("${CORE}" core)
tazmel_check_script("${ZIP}" zip)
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
       "<script type=\"text/plain\" id=\"tazmel-worker\">\n${worker}\n${core}\n</script>\n<script id=\"tazmel-zip\">\n${zip}\n</script>\n<script>\n${tool}</script>"
       page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
