# Installing on Linux: GNU install folders for the program and its scan
# worker, the desktop integration files, and a Debian package made by CPack.
#   cmake --install build/release [--prefix DIR]
#   cmake --build build/release --target package     (build/release/corvane-sim_<version>_amd64.deb)
include(GNUInstallDirs)

set(CORVANE_APP_ID example.corvane.SnmpSimulator)
set(CORVANE_WEB_SITE "https://cloud.corvane.example/")
# The day PROJECT_VERSION was released (AppStream release, package changelog, manual page).
set(CORVANE_RELEASE_DATE 2026-12-14)
set(CORVANE_MAINTAINER "Corvane SNMP Simulator developers <packaging@corvane.example>")

set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND date -u -R -d "${CORVANE_RELEASE_DATE} 12:00" OUTPUT_VARIABLE CORVANE_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${_pkg_src}/${CORVANE_APP_ID}.metainfo.xml.in ${_pkg_out}/${CORVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/corvane-sim.1.in ${_pkg_out}/corvane-sim.1 @ONLY)
configure_file(${_pkg_src}/changelog.in ${_pkg_out}/changelog @ONLY)

# Compressed without names or times, so the package is the same at every build.
find_program(CORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
foreach(_f corvane-sim.1 changelog)
  add_custom_command(OUTPUT ${_pkg_out}/${_f}.gz COMMAND gzip -9nkf ${_pkg_out}/${_f} DEPENDS ${_pkg_out}/${_f} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${_pkg_out}/${CORVANE_APP_ID}.png
  COMMAND ${CORVANE_RSVG_CONVERT} -w 256 -h 256 -o ${_pkg_out}/${CORVANE_APP_ID}.png ${_pkg_src}/${CORVANE_APP_ID}.svg
  DEPENDS ${_pkg_src}/${CORVANE_APP_ID}.svg VERBATIM)
add_custom_target(corvane-desktop-files ALL
  DEPENDS ${_pkg_out}/corvane-sim.1.gz ${_pkg_out}/changelog.gz ${_pkg_out}/${CORVANE_APP_ID}.png)

install(TARGETS corvane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvane-mibscan RUNTIME DESTINATION ${CORVANE_WORKER_DIR})
install(FILES ${_pkg_src}/${CORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_src}/${CORVANE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_pkg_out}/${CORVANE_APP_ID}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${_pkg_out}/${CORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg_out}/corvane-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg_src}/corvane-sim.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME corvane-sim)
install(FILES ${_pkg_src}/copyright ${_pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-sim)
# The unit names the program by its absolute path, which is known only when
# installing (cmake --install --prefix, or /usr inside the package).
install(CODE "
  set(CORVANE_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${_pkg_src}/corvane-sim.service.in\" \"${_pkg_out}/installed/corvane-sim.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
       FILES \"${_pkg_out}/installed/corvane-sim.service\")
")

# The Debian package. Nothing runs at install or removal time (no maintainer
# scripts): the icon, desktop and manual-page caches are refreshed by dpkg
# triggers, and the users' data folders are theirs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulator of networked UPS devices answering SNMP")
# Below the summary line, which CPack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane SNMP Simulator simulates a rack of up to 32 uninterruptible power
supplies for testing network-management and monitoring software. Each
simulated UPS is an SNMP agent (SNMPv1, SNMPv2c and SNMPv3 with user-based
security) whose OID tree is built from real vendor MIBs: the IETF UPS-MIB,
Eaton, APC, CyberPower, Riello and Socomec.
.
Power mode, telemetry and alarms are driven by hand or by battery physics,
jitter, random incidents and timed playbooks; every change can raise SNMP
traps and MQTT messages. A packet inspector, a MIB browser and SNMP walk
import complete it. It runs in a desktop window or headless as a per-user
systemd service that serves its page to a browser.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVANE_WEB_SITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
