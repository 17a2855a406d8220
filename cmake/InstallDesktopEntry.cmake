# Runs at install time (cmake/Install.cmake): writes the desktop entry with
# the executable's installed path and installs it as <id>.desktop.
if(IS_ABSOLUTE "${NUVRA_DESKTOP_BINDIR}")
  set(exe "${NUVRA_DESKTOP_BINDIR}/nuvra-music")
else()
  set(exe "${CMAKE_INSTALL_PREFIX}/${NUVRA_DESKTOP_BINDIR}/nuvra-music")
endif()
# A relative prefix is taken from the folder the install runs in, as the
# files themselves are; the entry needs the full path.
cmake_path(ABSOLUTE_PATH exe BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)

# Exec: one quoted argument, in which ", `, $ and \ take a backslash and a
# per cent sign is doubled (it starts a field code); then, as every string
# value, backslashes are doubled once more. TryExec is a plain string value.
set(quoted "${exe}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(NUVRA_DESKTOP_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" NUVRA_DESKTOP_TRYEXEC "${exe}")

set(entry "${NUVRA_DESKTOP_WORK}/${NUVRA_IDENTIFIER}.desktop")
configure_file("${NUVRA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
if(IS_ABSOLUTE "${NUVRA_DESKTOP_DATADIR}")
  set(apps "${NUVRA_DESKTOP_DATADIR}/applications")
else()
  set(apps "${CMAKE_INSTALL_PREFIX}/${NUVRA_DESKTOP_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${apps}" TYPE FILE FILES "${entry}")
