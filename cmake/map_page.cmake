cmake_minimum_required(VERSION 3.16)
# Makes the map page's whole template: its scripts (src/picture/page/map/), joined in the order
# given, become the one script element where the template says. The pages that --picture writes
# and tazmel.html are both made from it. Run as: cmake -DTEMPLATE=... -DSCRIPTS=A.js|B.js
# -DOUTPUT=... -P this file.
include(${CMAKE_CURRENT_LIST_DIR}/page_scripts.cmake)
set(marker "<!-- @MAP_SCRIPTS@ -->")
file(READ "${TEMPLATE}" page)
tazmel_check_marker("${TEMPLATE}" page "${marker}")
tazmel_join_scripts(scripts "${SCRIPTS}")
string(REPLACE "${marker}" "<script>\n${scripts}</script>" page "${page}")
# The tool fills in its data where the marker is: one in the template, none in a script.
tazmel_check_marker("${TEMPLATE} with its scripts" page "@MAP_DATA@")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
