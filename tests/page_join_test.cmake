cmake_minimum_required(VERSION 3.16)
# The step that joins the map page's scripts into its template (cmake/map_page.cmake): what it
# writes, and what it refuses, writing nothing. Run as: cmake -DSOURCE=the source folder
# -DSCRATCH=an empty folder of its own -P this file.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(failures 0)

file(WRITE "${SCRATCH}/page.html" "<p>@MAP_DATA@</p>\n<!-- @MAP_SCRIPTS@ -->\n<!-- @TOOL@ -->\n")
file(WRITE "${SCRATCH}/no_marker.html" "<p>@MAP_DATA@</p>\n")
file(WRITE "${SCRATCH}/two_markers.html" "@MAP_DATA@\n<!-- @MAP_SCRIPTS@ -->\n<!-- @MAP_SCRIPTS@ -->\n")
file(WRITE "${SCRATCH}/first.js" "const first = 1;\n")
file(WRITE "${SCRATCH}/second.js" "const second = 2;\n")
file(WRITE "${SCRATCH}/ends.js" "const text = \"a</SCRIPT>\";\n")
# Neither holds it alone: joined, one ends where the other begins.
file(WRITE "${SCRATCH}/half.js" "// a <")
file(WRITE "${SCRATCH}/other_half.js" "/script\n")
file(WRITE "${SCRATCH}/data.js" "const marker = \"@MAP_DATA@\";\n")

# Runs the step on a template and scripts ("a.js|b.js"); sets `result`, `said` and `written`.
function(join template scripts)
  set(listed "")
  foreach(script ${scripts})
    list(APPEND listed "${SCRATCH}/${script}")
  endforeach()
  string(REPLACE ";" "|" listed "${listed}")
  file(REMOVE "${SCRATCH}/out.html")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTEMPLATE=${SCRATCH}/${template}" "-DSCRIPTS=${listed}"
                          "-DOUTPUT=${SCRATCH}/out.html" -P "${SOURCE}/cmake/map_page.cmake"
                  RESULT_VARIABLE code ERROR_VARIABLE error OUTPUT_QUIET)
  set(result "${code}" PARENT_SCOPE)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(said "${error}" PARENT_SCOPE)
  if(EXISTS "${SCRATCH}/out.html")
    file(READ "${SCRATCH}/out.html" text)
    set(written "${text}" PARENT_SCOPE)
  else()
    set(written "" PARENT_SCOPE)
  endif()
endfunction()

function(fail what)
  message(SEND_ERROR "${what}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# The scripts, in the order given, become the one script element where the marker stood.
join(page.html "first.js;second.js")
set(expected "<p>@MAP_DATA@</p>\n<script>\nconst first = 1;\nconst second = 2;\n</script>\n<!-- @TOOL@ -->\n")
if(NOT result EQUAL 0 OR NOT written STREQUAL expected)
  fail("two scripts: status ${result}, ${said}, wrote:\n${written}")
endif()

# Each refused, naming the cause, with nothing written.
foreach(case
    "page.html|first.js,ends.js|ends.js holds </script"
    "page.html|half.js,other_half.js|the scripts joined holds </script"
    "page.html|first.js,data.js|must hold @MAP_DATA@ exactly once"
    "no_marker.html|first.js|must hold <!-- @MAP_SCRIPTS@ --> exactly once"
    "two_markers.html|first.js|must hold <!-- @MAP_SCRIPTS@ --> exactly once")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 template)
  list(GET parts 1 scripts)
  string(REPLACE "," ";" scripts "${scripts}")
  list(GET parts 2 cause)
  join(${template} "${scripts}")
  string(FIND "${said}" "${cause}" found)
  if(result EQUAL 0 OR found EQUAL -1 OR NOT written STREQUAL "")
    fail("${case}: status ${result}, said: ${said}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the join's cases failed")
endif()
