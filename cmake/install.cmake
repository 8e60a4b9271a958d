# Installs the program as a desktop application:
#   <prefix>/lib/quorvane/quorvane    the program, with the `installed` marker beside it (so it keeps
#                                     its data in the user's local data folder, never beside itself,
#                                     and the updater replaces it there)
#   <prefix>/bin/quorvane             a relative link to it, for PATH and the desktop entries
#   <prefix>/share/applications       the menu entry (no arguments) and a hidden entry for *.qorv
#                                     files ("quorvane --import-qorv <file>"), both naming the
#                                     program by its path in the prefix
#   <prefix>/share/mime/packages      the project-file type, with its icon in the hicolor theme
#   <prefix>/share/metainfo           the AppStream description for software centres
# Installed into a live prefix (no DESTDIR), the MIME, desktop-entry and icon caches are refreshed
# with whichever of their tools exist (cmake/install_desktop_entries.cmake).
# The folders are fixed: the program finds its icons, and the link its program, by these places.
set(QORV_APP_ID org.quorvane.Quorvane)
set(QORV_INSTALL_PROGRAM_DIR lib/quorvane)
set(_qorv_install_layout ${PROJECT_BINARY_DIR}/install-layout)

install(TARGETS quorvane RUNTIME DESTINATION ${QORV_INSTALL_PROGRAM_DIR})
file(WRITE ${_qorv_install_layout}/installed
     "Quorvane is installed here: it keeps its data in the user's local data folder.\n")
install(FILES ${_qorv_install_layout}/installed DESTINATION ${QORV_INSTALL_PROGRAM_DIR})
# The link is made in the build folder and installed as a link.
file(CREATE_LINK ../${QORV_INSTALL_PROGRAM_DIR}/quorvane ${_qorv_install_layout}/quorvane SYMBOLIC)
install(FILES ${_qorv_install_layout}/quorvane DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane-project.xml
        DESTINATION share/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QORV_APP_ID}.metainfo.xml
        DESTINATION share/metainfo)
foreach(size 16 32 48 64 128 256 512)
  set(_qorv_icon_dir share/icons/hicolor/${size}x${size})
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${_qorv_icon_dir}/apps RENAME ${QORV_APP_ID}.png)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${_qorv_icon_dir}/mimetypes RENAME application-x-quorvane-project.png)
endforeach()

# Last, after every file is in place: the desktop entries and the caches.
install(CODE "set(QORV_PACKAGING_DIR \"${PROJECT_SOURCE_DIR}/packaging\")\nset(QORV_APP_ID ${QORV_APP_ID})")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_desktop_entries.cmake)
