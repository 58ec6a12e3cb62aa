# The Debian package (tools/package runs "cpack -G DEB" on a Release build configured with prefix /usr):
# the files of the install rules, with the dependencies that dpkg-shlibdeps reads off the shared
# libraries the programs link.
set(CPACK_PACKAGE_NAME merrixdesk)
set(CPACK_PACKAGE_VERSION ${MERRIXDESK_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "the merrixdesk developers")
set(CPACK_PACKAGE_CONTACT "merrixdesk developers <developers@merrixdesk.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop file-synchronisation client")
set(CPACK_PACKAGE_DESCRIPTION "merrixdesk keeps local folders in step with folders on a cloud file
server, with a per-folder journal, virtual files and end-to-end-encrypted
folders. It has a tray window, a settings window, file-manager integration
and a command-line client (merrixdeskcmd).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load at run time rather than link: the QML modules of the windows, the platform
# plug-ins, the SQLite driver of the status-report store, the SVG icon engine and the colour emoji
# font of the status messages and the emoji picker.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, \
qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-dialogs, qml6-module-qt5compat-graphicaleffects, qt6-qpa-plugins, libqt6sql6-sqlite, libqt6svg6, \
fonts-noto-color-emoji")
# The desktop entry registers the program for "palvor:" links, which the desktop database's trigger
# takes in.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", desktop-file-utils")
# The keyring stores the account secrets, and the tray and notifications talk over the session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, dbus-user-session")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
