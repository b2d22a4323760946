cmake_minimum_required(VERSION 3.16)
# Writes the script of the facts that the tool's scripts share with its C++, as page-facts
# prints them. Run as: cmake "-DRUN=[EMULATOR|]PROGRAM" -DOUTPUT=... -P this file.
include(${CMAKE_CURRENT_LIST_DIR}/page_scripts.cmake)
string(REPLACE "|" ";" run "${RUN}")
execute_process(COMMAND ${run} OUTPUT_VARIABLE facts RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${RUN} failed: ${status}")
endif()
tazmel_check_script("${RUN}" facts)
file(WRITE "${OUTPUT}.tmp" "${facts}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
