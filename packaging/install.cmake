# What `cmake --install` puts on a system, and the Debian package CPack makes
# of it (scripts/package).
include(GNUInstallDirs)

# Debian 12 keeps units and udev rules under /lib; the package sets these to
# absolute paths, a plain install puts them below its prefix.
set(TW_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit is installed (relative to the prefix, or absolute)")
set(TW_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where udev rules are installed (relative to the prefix, or absolute)")

set(TW_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(TW_PACKAGING_BUILD_DIR "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${TW_PACKAGING_BUILD_DIR}")

install(TARGETS tonewright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed, as installed manual pages are.
find_program(TW_GZIP gzip REQUIRED)
set(TW_COMPRESSED_DOCS)
foreach(doc IN ITEMS packaging/tonewright.1 packaging/changelog README.md doc/settings.md)
  get_filename_component(name "${doc}" NAME)
  add_custom_command(OUTPUT "${TW_PACKAGING_BUILD_DIR}/${name}.gz"
    COMMAND "${TW_GZIP}" -9n -c "${CMAKE_SOURCE_DIR}/${doc}" > "${TW_PACKAGING_BUILD_DIR}/${name}.gz"
    DEPENDS "${CMAKE_SOURCE_DIR}/${doc}" VERBATIM)
  list(APPEND TW_COMPRESSED_DOCS "${TW_PACKAGING_BUILD_DIR}/${name}.gz")
endforeach()
add_custom_target(tw_packaging_docs ALL DEPENDS ${TW_COMPRESSED_DOCS})
install(FILES "${TW_PACKAGING_BUILD_DIR}/tonewright.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES "${TW_PACKAGING_DIR}/tonewright.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${TW_PACKAGING_DIR}/tonewright.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The service's first settings file; the package copies it to /etc/tonewright.
install(FILES "${TW_PACKAGING_DIR}/tw-velta-9k6.ini" DESTINATION ${CMAKE_INSTALL_DATADIR}/tonewright)
install(FILES "${TW_PACKAGING_BUILD_DIR}/README.md.gz" "${TW_PACKAGING_BUILD_DIR}/settings.md.gz"
  "${TW_PACKAGING_DIR}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Ready settings files of the README's quick starts, uncompressed to be copied.
file(GLOB TW_EXAMPLE_SETTINGS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/doc/examples/*.ini")
install(FILES ${TW_EXAMPLE_SETTINGS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES "${TW_PACKAGING_BUILD_DIR}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME changelog.Debian.gz)
# Ready settings files of an APRS station (README, "APRS station").
install(FILES "${TW_PACKAGING_DIR}/examples/aprs-fill-in-digipeater.ini"
  "${TW_PACKAGING_DIR}/examples/aprs-igate.ini" DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The unit names the program by its installed path.
file(READ "${TW_PACKAGING_DIR}/tonewright.service" TW_UNIT_TEXT)
string(REPLACE "/usr/bin/tonewright" "${CMAKE_INSTALL_FULL_BINDIR}/tonewright" TW_UNIT_TEXT
  "${TW_UNIT_TEXT}")
file(WRITE "${TW_PACKAGING_BUILD_DIR}/tonewright.service" "${TW_UNIT_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TW_PACKAGING_DIR}/tonewright.service")
install(FILES "${TW_PACKAGING_BUILD_DIR}/tonewright.service" DESTINATION "${TW_SYSTEMD_UNIT_DIR}")

file(GLOB TW_UDEV_RULES CONFIGURE_DEPENDS "${TW_PACKAGING_DIR}/*.rules")
if(TW_UDEV_RULES)
  install(FILES ${TW_UDEV_RULES} DESTINATION "${TW_UDEV_RULES_DIR}")
endif()

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonewright)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Tonewright developers <tonewright@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "software packet-radio TNC: AFSK-1200, AFSK-300 and 9600 bit/s on a sound card")
# The synopsis above is the first line; CPack indents these and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tonewright turns one stereo sound card into two packet-radio channels with
the AX.25 link layer on top, and serves them to host programs over TCP as an
AGWPE and a KISS TNC. Each channel runs one of four modems: AFSK-1200 (Bell
202, the packet of VHF FM: APRS, nodes, BBSes), AFSK-300 (HF packet on
SSB), FSK-9600 (the 9600 bit/s packet of a radio's data port) or
VELTA-9600 (BPSK on an audio carrier, for other Tonewright stations), all
with FX.25. The channel's modem is ModemType1 or ModemType2 in the settings
file, or the Mode list of the Modem dialog. PTT keys the radio through a serial
port's RTS/DTR lines, a parallel port, the GPIO pins of a CM108-family USB
sound interface, hamlib's rigctld or a GPIO line.

The package brings the program with its window and headless mode, a man
page, a desktop entry, ready settings files for an APRS station, a 9600
bit/s data port and two channels, and a systemd service (not started by
itself) that runs the headless station as the system user tonewright.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${TW_PACKAGING_DIR}/debian/postinst;${TW_PACKAGING_DIR}/debian/prerm;${TW_PACKAGING_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
