# Run by `cmake --install` (component Orbiedit): the editor's desktop entry, its Exec line
# naming the program where the prefix put it. In: ENTRY_TEMPLATE (whose Exec line starts
# "Exec=Orbiedit "), PROGRAM, ENTRY_FILE (written) and ENTRY_DESTINATION (the folder it is
# installed into).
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
string(FIND "${entry}" "\nExec=Orbiedit " at)
if(at EQUAL -1)
  message(FATAL_ERROR "${ENTRY_TEMPLATE} has no line \"Exec=Orbiedit ...\"")
endif()
string(REPLACE "\nExec=Orbiedit " "\nExec=${word} " entry "${entry}")
file(WRITE "${ENTRY_FILE}" "${entry}")
file(INSTALL "${ENTRY_FILE}" DESTINATION "${ENTRY_DESTINATION}")
