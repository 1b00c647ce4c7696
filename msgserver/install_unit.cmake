# Run by `cmake --install` (component Msgpump32): the systemd user unit, its ExecStart naming
# PROGRAM where the prefix put it. In: UNIT_TEMPLATE (with "@MSGPUMP32@"), PROGRAM, UNIT_FILE
# (written) and UNIT_DESTINATION (the folder it is installed into).
# systemd's quoting of the command: in double quotes, '\' and '"' taking a backslash, '%'
# doubled (its specifiers); '$' stays, the command is never a variable.
string(REPLACE "\\" "\\\\" MSGPUMP32 "${PROGRAM}")
string(REPLACE "\"" "\\\"" MSGPUMP32 "${MSGPUMP32}")
string(REPLACE "%" "%%" MSGPUMP32 "${MSGPUMP32}")
set(MSGPUMP32 "\"${MSGPUMP32}\"")
configure_file("${UNIT_TEMPLATE}" "${UNIT_FILE}" @ONLY)
file(INSTALL "${UNIT_FILE}" DESTINATION "${UNIT_DESTINATION}")
