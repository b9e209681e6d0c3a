# The Debian package: `make package` (or `cmake --build build --target package`) gives
# rallypoint_<version>_amd64.deb from the install rules. Its dependencies are computed from the
# shared libraries the programs use (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rallypoint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Rallypoint")
set(CPACK_PACKAGE_CONTACT "Rallypoint developers <rallypoint@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Server browser, game server control and chat for the Stormline games")
set(CPACK_PACKAGE_DESCRIPTION "Rallypoint keeps favourite game servers of the Stormline shooters and the
Gridmoor lobby service, asks them for their status and joins them; runs and controls game servers for
remote administrators (commandpost), hosts and joins chat channels (parley), and lists PFF archives.
The command server and the chat server come with systemd units, installed but not enabled.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own libraries (corewire.so, plug-ins) in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/bin")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, man-db")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
