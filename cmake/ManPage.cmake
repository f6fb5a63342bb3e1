# cmake -DHELP2MAN=... -DTOOL=... -DCOMMAND=pack|"" -DNAME="..." -DVERSION=... -DINCLUDE=FILE.h2m
#       [-DREADME=README.md] -DOUTPUT=PAGE.1.gz -P ManPage.cmake
# One man page from the tool's own -h text, so that the help is the one
# source, with the EXAMPLES and SEE ALSO of INCLUDE; quench-pack's FORMATS
# section is the README's format table. Written gzip-compressed.
if(COMMAND)
  set(program "${TOOL} ${COMMAND}")
  string(TOUPPER "quench-${COMMAND}" title)
else()
  set(program "${TOOL}")
  set(title QUENCH)
endif()
get_filename_component(work "${OUTPUT}" DIRECTORY)
get_filename_component(stem "${OUTPUT}" NAME_WE)
set(include "${work}/${stem}.h2m")
file(READ "${INCLUDE}" material)

# The README's format table, one .TP entry per format: each column as
# "heading: value".
include(${CMAKE_CURRENT_LIST_DIR}/ManText.cmake)
if(README)
  quench_man_lines("${README}" lines)
  set(headings)
  set(formats "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\| `--format` \\|")
      string(REGEX REPLACE "^\\| | \\|$" "" row "${line}")
      string(REPLACE " | " ";" headings "${row}")
    elseif(headings AND line MATCHES "^\\| `")
      string(REGEX REPLACE "^\\| | \\|$" "" row "${line}")
      string(REPLACE "`" "" row "${row}")
      string(REPLACE "\\" "\\e" row "${row}")
      string(REPLACE " | " ";" cells "${row}")
      list(GET cells 0 format)
      list(LENGTH cells count)
      set(text "")
      math(EXPR last "${count} - 1")
      foreach(i RANGE 1 ${last})
        list(GET cells ${i} cell)
        list(GET headings ${i} heading)
        string(REPLACE "`" "" heading "${heading}")
        string(APPEND text "${heading}: ${cell}. ")
      endforeach()
      string(APPEND formats ".TP\n.B ${format}\n${text}\n")
    elseif(headings AND NOT line MATCHES "^\\|")
      break()
    endif()
  endforeach()
  if(NOT formats)
    message(FATAL_ERROR "no format table in ${README}")
  endif()
  quench_man_text(formats)
  string(PREPEND material "[FORMATS]\nWhat each --format writes and can express, and where it is drawn exactly in the engine tests:\n${formats}\n")
endif()
file(WRITE "${include}" "${material}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --help-option=-h --version-string=${VERSION}
          --name=${NAME} --section=1 --include=${include} ${program}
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
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
# -n: no name or time in the header, so the bytes depend only on the page.
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${plain}")
endif()
