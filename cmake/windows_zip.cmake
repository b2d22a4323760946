# Makes the Windows package: tazmel.exe, tazmel.html (the page that cuts in the browser, which the
# web build makes), the README, the manual page as plain text and the licence, in one folder named
# after the version, zipped.
#   cmake -DEXE=... -DPAGE=... -DSOURCE=... -DVERSION=... -DOUTPUT=... -DSTAGE=... -P windows_zip.cmake
set(folder tazmel-${VERSION}-windows-x86_64)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/${folder})
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no tazmel.html at '${PAGE}': make the web build first (see README: the "
                      "page) and name its tazmel.html with -DTAZMEL_WEB_PAGE=... for this tree")
endif()
file(COPY ${EXE} ${PAGE} ${SOURCE}/README.md DESTINATION ${STAGE}/${folder})
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${SOURCE}/${licence})
    file(COPY ${SOURCE}/${licence} DESTINATION ${STAGE}/${folder})
    set(found_licence ${licence})
  endif()
endforeach()
if(NOT found_licence)
  message(WARNING "the project has no licence file yet: the package goes without one")
endif()
# The manual page as Windows users read it: plain text, without the terminal's overstrikes.
execute_process(
  COMMAND sh -c "groff -man -Tutf8 -P-cbou \"$1\" | col -bx" sh ${SOURCE}/man/tazmel.1
  OUTPUT_FILE ${STAGE}/${folder}/tazmel.txt
  RESULT_VARIABLE formatted)
if(NOT formatted EQUAL 0)
  message(FATAL_ERROR "cannot format man/tazmel.1 as text (groff and col are needed)")
endif()
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${folder}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "cannot make ${OUTPUT}")
endif()
