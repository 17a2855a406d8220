# `cmake --install build --prefix <prefix>`: the shipped executable and what
# makes it a desktop application on Linux. Menus, docks and task switchers
# find the desktop entry, named after the application id, by the window's
# class (X11) or app id (Wayland), and take the name and icon from there;
# software centres read the AppStream metainfo. The templates live in
# linux-desktop/.
include(GNUInstallDirs)

set(NUVRA_SUMMARY "Desktop client of the NUVRA music service")
set(NUVRA_DESCRIPTION "Plays, searches and keeps the music of a NUVRA account, with an on-disk cache of the streams it has played.")

install(TARGETS nuvra-music RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The embedded icon at the sizes of the executable's Windows icon group.
set(NUVRA_ICON_SIZES 16 24 32 48 64 256)
set(icon_root ${PROJECT_BINARY_DIR}/icons/hicolor)
set(icon_files)
foreach(size ${NUVRA_ICON_SIZES})
  list(APPEND icon_files ${icon_root}/${size}x${size}/apps/${NUVRA_IDENTIFIER}.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND render_icons ${NUVRA_ICON} ${icon_root} ${NUVRA_IDENTIFIER} ${NUVRA_ICON_SIZES}
  DEPENDS render_icons ${NUVRA_ICON}
  COMMENT "Rendering the application icon at ${NUVRA_ICON_SIZES} pixels"
  VERBATIM)
add_custom_target(nuvra_icons ALL DEPENDS ${icon_files})
foreach(size ${NUVRA_ICON_SIZES})
  install(FILES ${icon_root}/${size}x${size}/apps/${NUVRA_IDENTIFIER}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/linux-desktop/metainfo.xml.in
               ${PROJECT_BINARY_DIR}/linux-desktop/${NUVRA_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/linux-desktop/${NUVRA_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The entry starts the executable by its full installed path, which is known
# only when installing (the prefix may be given then).
install(CODE "
  set(NUVRA_DESKTOP_TEMPLATE [[${PROJECT_SOURCE_DIR}/linux-desktop/desktop-entry.desktop.in]])
  set(NUVRA_DESKTOP_WORK [[${PROJECT_BINARY_DIR}/linux-desktop]])
  set(NUVRA_DESKTOP_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(NUVRA_DESKTOP_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  set(NUVRA_IDENTIFIER [[${NUVRA_IDENTIFIER}]])
  set(NUVRA_PRODUCT_NAME [[${NUVRA_PRODUCT_NAME}]])
  set(NUVRA_SUMMARY [[${NUVRA_SUMMARY}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake]])
")
