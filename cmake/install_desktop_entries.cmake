# Run by `cmake --install`: writes the desktop entries with the program's path in the prefix being
# installed into (so that a menu launch does not depend on the session's PATH), and, installed into
# a live prefix (no DESTDIR), refreshes the MIME, desktop-entry and icon caches with whichever of
# their tools exist. A packager's staged install leaves the caches to the package's own triggers.
# Expects QORV_PACKAGING_DIR and QORV_APP_ID.

set(_qorv_bindir "${CMAKE_INSTALL_PREFIX}/bin")
# The desktop-entry rules for a program path: quoted when it holds more than plain characters,
# with the quoted form's escapes doubled for the entry's string escapes, and % doubled.
if(NOT _qorv_bindir MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\\" "\\\\\\\\" _qorv_bindir "${_qorv_bindir}")
  string(REPLACE "\"" "\\\\\"" _qorv_bindir "${_qorv_bindir}")
  string(REPLACE "`" "\\\\`" _qorv_bindir "${_qorv_bindir}")
  string(REPLACE "$" "\\\\$" _qorv_bindir "${_qorv_bindir}")
  string(REPLACE "%" "%%" _qorv_bindir "${_qorv_bindir}")
  set(_qorv_quote "\"")
else()
  set(_qorv_quote "")
endif()
set(_qorv_applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
foreach(_qorv_entry ${QORV_APP_ID}.desktop ${QORV_APP_ID}.OpenProject.desktop)
  file(READ "${QORV_PACKAGING_DIR}/${_qorv_entry}.in" _qorv_text)
  string(REPLACE "@bindir@/quorvane" "${_qorv_quote}${_qorv_bindir}/quorvane${_qorv_quote}" _qorv_text "${_qorv_text}")
  message(STATUS "Installing: ${_qorv_applications}/${_qorv_entry}")
  file(WRITE "${_qorv_applications}/${_qorv_entry}" "${_qorv_text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/${_qorv_entry}")
endforeach()

if("$ENV{DESTDIR}" STREQUAL "")
  set(_qorv_share "${CMAKE_INSTALL_PREFIX}/share")
  find_program(_qorv_update_mime update-mime-database)
  find_program(_qorv_update_desktop update-desktop-database)
  find_program(_qorv_update_icons gtk-update-icon-cache)
  if(_qorv_update_mime)
    message(STATUS "Refreshing the MIME database in ${_qorv_share}/mime")
    execute_process(COMMAND ${_qorv_update_mime} "${_qorv_share}/mime")
  endif()
  if(_qorv_update_desktop)
    message(STATUS "Refreshing the desktop-entry cache in ${_qorv_share}/applications")
    execute_process(COMMAND ${_qorv_update_desktop} -q "${_qorv_share}/applications")
  endif()
  if(_qorv_update_icons)
    message(STATUS "Refreshing the icon cache in ${_qorv_share}/icons/hicolor")
    execute_process(COMMAND ${_qorv_update_icons} -q -t -f "${_qorv_share}/icons/hicolor")
  endif()
endif()
