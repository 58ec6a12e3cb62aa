# The installed layout, after the freedesktop and Debian conventions ("cmake --install build --prefix P",
# and the Debian package that tools/package makes with prefix /usr):
#   P/bin/                                       merrixdesk, merrixdeskcmd
#   P/lib/<multiarch>/merrixdesk/                the private shared libraries (no headers are installed)
#   P/lib/<multiarch>/merrixdesk/plugins/        the virtual-files and audio plug-ins
#   P/share/merrixdesk/                          the system exclude list, and the translations in i18n/
#   P/share/applications/, P/share/icons/hicolor/ the desktop entry and the program's icon
#   P/share/doc/merrixdesk/                      the copyright notice and the changelog
# Every path that the programs follow at run time is relative to the program's own folder (the RPATH through
# $ORIGIN, the plug-in folder, the share folder), so the tree runs wherever it is installed. The standalone
# test server is a development tool and is not installed.

# In the build tree everything keeps its build RPATH; the installed files get theirs at install time.
set_target_properties(merrixdesk merrixdeskcmd PROPERTIES INSTALL_RPATH "$ORIGIN/../${MERRIXDESK_INSTALL_LIBDIR}")
set_target_properties(merrixdesk_tirvo merrixdesksync merrixdeskgui PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(merrixdesksync_vfs_suffix merrixdesksync_sound_multimedia PROPERTIES INSTALL_RPATH "$ORIGIN/..")

install(TARGETS merrixdesk merrixdeskcmd RUNTIME DESTINATION bin)
install(TARGETS merrixdesk_tirvo merrixdesksync merrixdeskgui LIBRARY DESTINATION ${MERRIXDESK_INSTALL_LIBDIR})
install(TARGETS merrixdesksync_vfs_suffix merrixdesksync_sound_multimedia LIBRARY DESTINATION ${MERRIXDESK_INSTALL_PLUGINDIR})

install(FILES ${CMAKE_BINARY_DIR}/share/merrixdesk/sync-exclude.lst DESTINATION share/merrixdesk)
install(FILES ${CMAKE_BINARY_DIR}/share/applications/${MERRIXDESK_DESKTOP_FILE_NAME}.desktop
    DESTINATION share/applications)
install(FILES ${MERRIXDESK_APP_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${MERRIXDESK_DESKTOP_FILE_NAME}.svg)
foreach(size IN LISTS MERRIXDESK_APP_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/${MERRIXDESK_DESKTOP_FILE_NAME}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/tools/package-files/copyright DESTINATION share/doc/merrixdesk)
configure_file(${CMAKE_SOURCE_DIR}/tools/package-files/changelog.in ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog.gz
    COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog
    VERBATIM)
add_custom_target(merrixdesk-docs ALL DEPENDS ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog.gz DESTINATION share/doc/merrixdesk)
