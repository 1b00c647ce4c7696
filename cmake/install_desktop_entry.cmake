# Run by `cmake --install`: a desktop entry whose Exec line names PROGRAM where the prefix put
# it. In: ENTRY_TEMPLATE (whose Exec line starts with PROGRAM's file name, as
# "Exec=Orbiedit %f"), PROGRAM, ENTRY_FILE (written) and ENTRY_DESTINATION (the folder it is
# installed into).
get_filename_component(name "${PROGRAM}" NAME)
set(word "${PROGRAM}")
# The Desktop Entry rules: a word holding a reserved character is quoted, '"', '`', '$' and
# '\' taking a backslash inside the quotes; '%' is doubled.
string(REGEX MATCH "[ \t\n\"'\\\\><~|&;$*?#()`]" reserved "${word}")
if(reserved)
  string(REPLACE "\\" "\\\\" word "${word}")
  string(REPLACE "\"" "\\\"" word "${word}")
  string(REPLACE "`" "\\`" word "${word}")
  string(REPLACE "$" "\\$" word "${word}")
  set(word "\"${word}\"")
endif()
string(REPLACE "%" "%%" word "${word}")
# The Exec value is a string too: its backslashes are escaped once more.
string(REPLACE "\\" "\\\\" word "${word}")

file(READ "${ENTRY_TEMPLATE}" entry)
set(found FALSE)
foreach(end " " "\n")
  string(FIND "${entry}" "\nExec=${name}${end}" at)
  if(NOT at EQUAL -1)
    string(REPLACE "\nExec=${name}${end}" "\nExec=${word}${end}" entry "${entry}")
    set(found TRUE)
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "${ENTRY_TEMPLATE} has no line \"Exec=${name}\" or \"Exec=${name} ...\"")
endif()
file(WRITE "${ENTRY_FILE}" "${entry}")
file(INSTALL "${ENTRY_FILE}" DESTINATION "${ENTRY_DESTINATION}")
