# cmake -DHELP2MAN=... -DTOOL=... -DCOMMAND=pack|"" -DNAME="..." -DVERSION=... -DOUTPUT=... -P ManPage.cmake
# One man page from the tool's own -h text, so that the help is the one source.
if(COMMAND)
  set(program "${TOOL} ${COMMAND}")
  string(TOUPPER "quench-${COMMAND}" title)
else()
  set(program "${TOOL}")
  set(title QUENCH)
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --help-option=-h --version-string=${VERSION}
          --name=${NAME} --section=1 ${program}
  OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed for '${program}'")
endif()
# help2man titles a page by the program's file name and prints the build
# tree's path as the name; both become the command's own.
string(REGEX REPLACE "\n\\.TH [^ ]+ " "\n.TH ${title} " page "${page}")
string(REPLACE "${TOOL}" "quench" page "${page}")
if(COMMAND)
  # The NAME line as whatis and apropos index it: quench-pack, not "quench pack".
  string(REPLACE ".SH NAME\nquench ${COMMAND} \\-" ".SH NAME\nquench\\-${COMMAND} \\-" page "${page}")
endif()
file(WRITE ${OUTPUT} "${page}")
