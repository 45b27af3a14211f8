# Every command and option that pngdib's help texts print appears in its manual page: the
# commands listed by `pngdib --help`, and every -x / --name of that text and of each
# `pngdib COMMAND --help`. New options fail this test until the page describes them.
#   cmake -DPNGDIB=path/to/pngdib -DMANPAGE=docs/pngdib.1.in -P check_manpage.cmake
function(help_of out)
  execute_process(COMMAND "${PNGDIB}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pngdib ${ARGN} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The words of `text` that look like options: a dash or two, a letter, then letters, digits and
# dashes, standing after a space, a bracket, a comma or a line's start.
function(options_in text out)
  # Brackets would split CMake's lists in the wrong places: they count as spaces here.
  string(REPLACE "[" " " text "${text}")
  string(REPLACE "]" " " text "${text}")
  string(REGEX MATCHALL "(^|[\n \t(,'])--?[A-Za-z][A-Za-z0-9-]*" found "${text}")
  set(names)
  foreach(f IN LISTS found)
    string(REGEX REPLACE "^[\n \t(,']" "" f "${f}")
    list(APPEND names "${f}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

file(READ "${MANPAGE}" page)
string(REPLACE "\\-" "-" page "${page}") # roff writes a dash as \-
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}") # and changes of font as \fB..\fR

help_of(main)
# "Commands:" up to the next empty line; each line names a command first.
string(REGEX MATCH "Commands:\n([^\n]+\n)+" block "${main}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" commands "${block}")
list(TRANSFORM commands REPLACE "^\n  " "")
if(NOT commands)
  message(FATAL_ERROR "pngdib --help lists no commands")
endif()

options_in("${main}" wanted)
set(missing)
foreach(command IN LISTS commands)
  if(NOT page MATCHES "(^|[^A-Za-z0-9-])${command}([^A-Za-z0-9-]|$)")
    list(APPEND missing "command ${command}")
  endif()
  help_of(text ${command})
  options_in("${text}" more)
  list(APPEND wanted ${more})
endforeach()
list(REMOVE_DUPLICATES wanted)
foreach(option IN LISTS wanted)
  if(NOT page MATCHES "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)")
    list(APPEND missing "option ${option}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " text)
  message(FATAL_ERROR "${MANPAGE} does not describe: ${text}")
endif()
list(LENGTH commands ncommands)
list(LENGTH wanted noptions)
message(STATUS "the manual page describes all ${ncommands} commands and ${noptions} options")
