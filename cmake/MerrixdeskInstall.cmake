# The installed layout, after the freedesktop and Debian conventions ("cmake --install build --prefix P",
# and the Debian package that tools/package makes with prefix /usr):
#   P/bin/                                       merrixdesk, merrixdeskcmd
#   P/lib/<multiarch>/merrixdesk/                the private shared libraries (no headers are installed)
#   P/lib/<multiarch>/merrixdesk/plugins/        the virtual-files and audio plug-ins
#   P/share/merrixdesk/                          the system exclude list, and the translations in i18n/
#   P/share/applications/, P/share/icons/hicolor/ the desktop entry and the program's icon
#   P/share/doc/merrixdesk/                      the copyright notice and the changelog
#   P/share/man/man1/                            the manual pages of both programs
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

# The manual pages are the programs' own --help, which both print without a display; the version is
# given, so that the page's title names the program rather than the first word of its version line.
# The help text sets each option's text off by ": ", which a manual page's option list does not need.
find_program(MERRIXDESK_HELP2MAN help2man REQUIRED)
set(merrixdesk_manual_pages)
set(merrixdesk_manual_merrixdesk "desktop file-synchronisation client")
set(merrixdesk_manual_merrixdeskcmd "command-line file-synchronisation client")
foreach(program merrixdesk merrixdeskcmd)
    set(page ${CMAKE_BINARY_DIR}/share/man/man1/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
        # Sanitizer builds report leaks at exit, which would fail the page.
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0
            ${MERRIXDESK_HELP2MAN} --no-info --no-discard-stderr --version-string=${MERRIXDESK_VERSION}
            "--name=${merrixdesk_manual_${program}}" --output=${page} $<TARGET_FILE:${program}>
        COMMAND sed -i "s/^: //" ${page}
        COMMAND gzip -9nf ${page}
        DEPENDS ${program}
        VERBATIM)
    list(APPEND merrixdesk_manual_pages ${page}.gz)
endforeach()
add_custom_target(merrixdesk-docs ALL DEPENDS ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog.gz ${merrixdesk_manual_pages})
install(FILES ${CMAKE_BINARY_DIR}/share/doc/merrixdesk/changelog.gz DESTINATION share/doc/merrixdesk)
install(FILES ${merrixdesk_manual_pages} DESTINATION share/man/man1)
