# Text files as CMake lists of lines for the man page scripts. A line may hold
# ';' or brackets, which a CMake list would split or group on, so they are
# stood in for while a line is a list element: quench_man_lines() gives the
# lines with the stand-ins, quench_man_text() turns a string back.
function(quench_man_lines file out)
  file(READ "${file}" text ENCODING UTF-8)
  string(REPLACE ";" "@semicolon@" text "${text}")
  string(REPLACE "[" "@open@" text "${text}")
  string(REPLACE "]" "@close@" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(quench_man_text var)
  set(text "${${var}}")
  string(REPLACE "@semicolon@" ";" text "${text}")
  string(REPLACE "@open@" "[" text "${text}")
  string(REPLACE "@close@" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
