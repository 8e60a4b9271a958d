# Installs the program as a desktop application:
#   <prefix>/lib/quorvane/quorvane    the program, with the `installed` marker beside it (so it keeps
#                                     its data in the user's local data folder, never beside itself,
#                                     and the updater replaces it there)
#   <prefix>/bin/quorvane             a relative link to it, for PATH and the desktop entries
#   <prefix>/share/applications       the menu entry (no arguments) and a hidden entry for *.qorv
#                                     files ("quorvane --import-qorv <file>")
#   <prefix>/share/mime/packages      the project-file type, with its icon in the hicolor theme
#   <prefix>/share/metainfo           the AppStream description for software centres
# Installed into a live prefix (no DESTDIR), the MIME, desktop-entry and icon caches are refreshed
# with whichever of their tools exist; a packager's staged install (DESTDIR) leaves that to the
# package's own triggers.
include(GNUInstallDirs)

set(QORV_APP_ID org.quorvane.Quorvane)
set(QORV_INSTALL_PROGRAM_DIR lib/quorvane)
set(_qorv_install_layout ${PROJECT_BINARY_DIR}/install-layout)

install(TARGETS quorvane RUNTIME DESTINATION ${QORV_INSTALL_PROGRAM_DIR})
file(WRITE ${_qorv_install_layout}/installed
     "Quorvane is installed here: it keeps its data in the user's local data folder.\n")
install(FILES ${_qorv_install_layout}/installed DESTINATION ${QORV_INSTALL_PROGRAM_DIR})
# The link is made in the build folder and installed as a link.
file(CREATE_LINK ../${QORV_INSTALL_PROGRAM_DIR}/quorvane ${_qorv_install_layout}/quorvane SYMBOLIC)
install(FILES ${_qorv_install_layout}/quorvane DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QORV_APP_ID}.desktop
              ${PROJECT_SOURCE_DIR}/packaging/${QORV_APP_ID}.OpenProject.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane-project.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QORV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256 512)
  set(_qorv_icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size})
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${_qorv_icon_dir}/apps RENAME ${QORV_APP_ID}.png)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${_qorv_icon_dir}/mimetypes RENAME application-x-quorvane-project.png)
endforeach()

install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(_share "${CMAKE_INSTALL_PREFIX}/share")
    find_program(_qorv_update_mime update-mime-database)
    find_program(_qorv_update_desktop update-desktop-database)
    find_program(_qorv_update_icons gtk-update-icon-cache)
    if(_qorv_update_mime)
      message(STATUS "Refreshing the MIME database in ${_share}/mime")
      execute_process(COMMAND ${_qorv_update_mime} "${_share}/mime")
    endif()
    if(_qorv_update_desktop)
      message(STATUS "Refreshing the desktop-entry cache in ${_share}/applications")
      execute_process(COMMAND ${_qorv_update_desktop} -q "${_share}/applications")
    endif()
    if(_qorv_update_icons)
      message(STATUS "Refreshing the icon cache in ${_share}/icons/hicolor")
      execute_process(COMMAND ${_qorv_update_icons} -q -t -f "${_share}/icons/hicolor")
    endif()
  endif()
]])
