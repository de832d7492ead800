# SPDX-License-Identifier: Apache-2.0
# Turns one man page's scdoc source into what an install holds, run as
# cmake -D... -P man_page.cmake:
#   SCDOC, SOURCE  the scdoc program and the page's source
#   OUTPUT         the file to write
#   GZIP or GROFF  with GZIP, the roff page, compressed as Debian keeps man
#                  pages; with GROFF, plain text with Windows line ends
#   VERSION        put in the page's footer
file(READ ${SOURCE} text)
# The footer names the version the page goes with.
string(REGEX REPLACE "^([^\n]*\\([0-9]\\))" "\\1 \"tervane ${VERSION}\"" text "${text}")
set(scd ${OUTPUT}.scd)
set(roff ${OUTPUT}.roff)
file(WRITE ${scd} "${text}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT error STREQUAL "")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${what} ${SOURCE}: ${error}")
  endif()
endfunction()

run(scdoc ${SCDOC} INPUT_FILE ${scd} OUTPUT_FILE ${roff})
if(GZIP)
  run(gzip ${GZIP} -9n -c ${roff} OUTPUT_FILE ${OUTPUT})
else()
  # Plain ASCII at 78 columns, no overstrikes or escape sequences: any
  # Windows editor or console shows it.
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -rLT=78n ${roff}
    OUTPUT_VARIABLE page RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT error STREQUAL "")
    message(FATAL_ERROR "groff ${SOURCE}: ${error}")
  endif()
  string(REPLACE "\n" "\r\n" page "${page}")
  file(WRITE ${OUTPUT} "${page}")
endif()
file(REMOVE ${scd} ${roff})
