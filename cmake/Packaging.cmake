# Debian packages from the install rules: `cpack -G DEB` in the build directory.
# One package per install component; the names and sections follow Debian's
# conventions for a shared library, its development files and the programs.

set(KT904R_DEB_RELEASE 1)
set(KT904R_DEB_DATE "Wed, 30 Dec 2026 08:00:00 +0000")
set(KT904R_MAINTAINER "KT-904R Demo developers <developers@kt904r.invalid>")

# Each package carries the copyright file and its own changelog, compressed as
# Debian wants it (no name or time stamp in the gzip header, so builds repeat).
function(kt904r_package_docs component package)
  set(changelog ${PROJECT_BINARY_DIR}/deb/${package}/changelog.Debian)
  set(PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -9nf -k ${changelog}
    DEPENDS ${changelog} VERBATIM)
  add_custom_target(deb_changelog_${component} ALL DEPENDS ${changelog}.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# Man pages are installed compressed, by any install.
function(kt904r_install_man component page)
  get_filename_component(name ${page} NAME)
  set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${out}
    DEPENDS ${page} VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

set(KT904R_PACKAGES library dev console simulator)
if(TARGET kt904r)
  list(APPEND KT904R_PACKAGES cli)
endif()
if(TARGET python_wheel)
  list(APPEND KT904R_PACKAGES python)
endif()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liborvelink1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library for the KT-904R contactless tag reader
liborvelink drives a KT-904R contactless tag reader module on a serial port:
it opens the port, frames each command of the reader's protocol, waits for
the reply and hands back its text. Its 14 C operations identify tags, read
and write data blocks, manage the reader's key slots and query or reset the
reader.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvelink-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_DEBIAN_DEV_DESCRIPTION "library for the KT-904R contactless tag reader - development files
liborvelink drives a KT-904R contactless tag reader module on a serial port
through 14 C operations, or through a handle per reader.
.
This package holds the headers reader.h and orvelink.h, the link to the shared
library and the pkg-config file orvelink.pc.")

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME kt904r-demo)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_CONSOLE_DEPENDS library)
# The faces that stand in for the design's; without them the window falls back to another font.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "fonts-ipafont-mincho, fonts-dejavu-core")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "test console for the KT-904R contactless tag reader
kt904r-demo is a desktop console with one window for bringing up, testing and
integrating a KT-904R contactless tag reader module on a serial port. It opens
the port, reads a tag's identifier once or continuously, reads and writes data
blocks, manages the reader's key slots and queries or resets the reader,
showing every exchange on screen.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME kt904r-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "simulator of the KT-904R contactless tag reader
kt904r-sim serves the KT-904R reader's serial protocol on a new
pseudo-terminal or on a given device, with tags that are put into and taken
out of its field by commands on its standard input. It can also lose, delay,
garble or cut its replies, for testing the programs that talk to a reader.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kt904r)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_CLI_DEPENDS library)
# libmosquitto comes in through dpkg-shlibdeps; the broker and its clients are for a site's own.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "mosquitto, mosquitto-clients")
set(CPACK_DEBIAN_CLI_DESCRIPTION "command-line program for the KT-904R contactless tag reader
kt904r drives a KT-904R contactless tag reader module on a serial port from a
shell, without a window, for scripts, test benches and production lines: one
job per run, such as identifying the tag in the field, watching continuous
identification, reading and writing blocks, dumping a tag to a file and
restoring it, and working with the reader's key slots. Its results can also
go to an MQTT broker, for lines and sites where many stations report to one
place.")

# Pure Python over the library with ctypes: one package for every architecture, the library's
# own package pulled in by name (it is loaded at run time, so dpkg-shlibdeps cannot see it).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvelink)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.9)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "kt904r-sim, python3-pytest")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "KT-904R contactless tag reader from Python
The orvelink package drives a KT-904R contactless tag reader module on a
serial port from Python, over liborvelink: a Reader for each reader, with
block data and keys as bytes and every failure as an exception of its own,
several readers side by side in threads. orvelink.sim runs the simulator
kt904r-sim for tests, and its pytest plugin gives test benches the fixtures
reader and kt904r_sim and the option --kt904r-device, which runs the same
tests on a real reader.")

foreach(component IN LISTS KT904R_PACKAGES)
  string(TOUPPER ${component} c)
  kt904r_package_docs(${component} ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${KT904R_PACKAGES})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGE_NAME kt904r)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KT904R_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KT904R_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs linked to liborvelink get their dependency on it from the component
# dependency above: the library is not installed while the packages are made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# Only the library package has a shared object to declare.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
  execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
include(CPack)
