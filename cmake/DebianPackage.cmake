# The Debian package of the program: `cpack -G DEB` in the build folder makes
# nerivo-update_<version>_<architecture>.deb from the program's install rules (ui/CMakeLists.txt)
# and the package's own documents below. It holds the program alone, stripped.
#
# Dependencies: dpkg-shlibdeps finds the libraries the executable links (Qt, the C++ run time).
# The rest is named here by hand, because nothing links it:
#   libfbclient2             the Firebird client, loaded with dlopen at start-up;
#   firebird3.0-server-core  the engine that opens local database files written by Firebird 3
#                            (on-disk structure 12), beside the client of either release;
#   firebird3.0-utils        gbak and gfix, with which the program makes anew a database file
#                            that a crash left inside the schema commit (backup, restore, check);
#   firebird4.0-server-core  (recommended) the engine for files written by Firebird 4 (ODS 13),
#                            which Debian 13 and later have;
#   qt6-qpa-plugins          Qt's X11 platform plugin, without which no window opens (Qt's own
#                            packages only recommend it);
#   fonts-nanum | fonts-noto-cjk  a font with Hangul for the window's Korean texts.
include(GNUInstallDirs)

set(NERIVO_PACKAGE_MAINTAINER "nerivo_update developers <nerivo-update@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

set(NERIVO_PACKAGE_NAME nerivo-update)
set(NERIVO_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${NERIVO_PACKAGE_NAME})

# Debian wants a copyright file and, for a package without a Debian revision, changelog.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in debian/changelog @ONLY)
set(package_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${package_changelog}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${CMAKE_BINARY_DIR}/debian/changelog
        ${package_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM
)
add_custom_target(nerivo_package_documents ALL DEPENDS ${package_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${package_changelog}
    DESTINATION ${NERIVO_PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NERIVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NERIVO_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${NERIVO_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NERIVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libfbclient2, firebird3.0-server-core, firebird3.0-utils, qt6-qpa-plugins, fonts-nanum | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird4.0-server-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "upgrade tool for Nerivo sales and inventory databases to version ${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Nerivo sales and inventory (Nerivo판매재고) keeps each shop's data in Firebird
databases that its site list names. This one-window tool brings every listed
database to version @PROJECT_VERSION@: it adds the purchase-order tables with their
sequences, keys and triggers in one transaction, and sets the state of every
estimate and estimate line to N in another.

The user reads the release notes, presses Start and gets a completion dialog,
or an error box that names the database, the stage and the server's message.
Local database files are opened with the embedded Firebird 3 engine; databases
on a server are reached through the Firebird client.]=])
string(CONFIGURE "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION @ONLY)

include(CPack)
