# Makes the Windows package: tazmel.exe, tazmel.html (the page that cuts in the browser, which the
# web build makes), a README for Windows users, the manual page as plain text and the licence, in
# one folder named after the version, zipped; and beside the zip, Scoop's manifest for it.
#   cmake -DEXE=... -DPAGE=... -DSOURCE=... -DVERSION=... -DOUTPUT=... -DSTAGE=... -DMANIFEST=...
#         -DURL=... -DHOMEPAGE=... -DDESCRIPTION=... -P windows_zip.cmake
set(folder tazmel-${VERSION}-windows-x86_64)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/${folder})
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no tazmel.html at '${PAGE}': make the web build first (see docs/page.md) "
                      "and name its tazmel.html with -DTAZMEL_WEB_PAGE=... for this tree")
endif()
file(COPY ${EXE} ${PAGE} DESTINATION ${STAGE}/${folder})
# Texts as Notepad shows them well: lines that end in CR LF.
function(write_with_crlf from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()
foreach(text ${SOURCE}/docs/windows/README.txt ${SOURCE}/LICENSE)
  get_filename_component(name ${text} NAME)
  write_with_crlf(${text} ${STAGE}/${folder}/${name})
endforeach()
# The manual page as plain ASCII text, without the terminal's overstrikes and without words
# split at line ends, so that a search finds every word whole; WIN=1 picks its passages for
# Windows.
execute_process(
  COMMAND sh -c "groff -t -man -rHY=0 -rWIN=1 -Tascii -P-cbou \"$1\" | col -bx" sh
          ${SOURCE}/man/tazmel.1
  OUTPUT_FILE ${STAGE}/manual.txt
  RESULT_VARIABLE formatted)
if(NOT formatted EQUAL 0)
  message(FATAL_ERROR "cannot format man/tazmel.1 as text (groff and col are needed)")
endif()
write_with_crlf(${STAGE}/manual.txt ${STAGE}/${folder}/tazmel.txt)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${folder}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "cannot make ${OUTPUT}")
endif()

# Scoop checks the download against the digest, and puts tazmel.exe of the zip's folder on the
# PATH.
file(SHA256 ${OUTPUT} digest)
set(json "{")
function(field key value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(separator ",")
  if(json STREQUAL "{")
    set(separator "")
  endif()
  set(json "${json}${separator}\n  \"${key}\": \"${value}\"" PARENT_SCOPE)
endfunction()
# Scoop's own manifests begin their description in upper case.
string(SUBSTRING "${DESCRIPTION}" 0 1 first)
string(SUBSTRING "${DESCRIPTION}" 1 -1 rest)
string(TOUPPER "${first}" first)
field(version "${VERSION}")
field(description "${first}${rest}")
if(NOT HOMEPAGE STREQUAL "")
  field(homepage "${HOMEPAGE}")
endif()
field(license MIT)  # as LICENSE says
field(url "${URL}")
field(hash "${digest}")
field(extract_dir "${folder}")
field(bin tazmel.exe)
file(WRITE ${MANIFEST} "${json}\n}\n")
