# What the steps that make a page share: a script inside a page ends at the first "</script" it
# holds, and a marker that a step fills in must be in the page exactly once.

# Stops the build where the script in `variable` holds "</script"; `what` names it.
function(tazmel_check_script what variable)
  string(TOLOWER "${${variable}}" lower)
  string(FIND "${lower}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${what} holds </script, which would end it early in the page")
  endif()
endfunction()

# Joins the scripts of `list` ("A.js|B.js"), checked one by one, in that order into `variable`.
function(tazmel_join_scripts variable list)
  string(REPLACE "|" ";" scripts "${list}")
  set(joined "")
  foreach(script IN LISTS scripts)
    file(READ "${script}" text)
    tazmel_check_script("${script}" text)
    string(APPEND joined "${text}")
  endforeach()
  # Two scripts could end and begin a "</script" between them.
  tazmel_check_script("the scripts joined" joined)
  set(${variable} "${joined}" PARENT_SCOPE)
endfunction()

# Stops the build unless the page in `variable` holds `marker` exactly once; `where` names it.
function(tazmel_check_marker where variable marker)
  string(FIND "${${variable}}" "${marker}" first)
  string(FIND "${${variable}}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${where} must hold ${marker} exactly once")
  endif()
endfunction()
