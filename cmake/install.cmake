# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts in place: the programs in bin/; in the doc
# folder the README, the licence and the changelog (on Linux compressed, with
# the licence as Debian's copyright file and the changelog in Debian's form);
# a man page per program (as text beside the README on Windows); and on Linux
# the udev rules that give the I2C and GPIO devices to their groups, and the
# record collector's service with its settings. Tests, the board server and
# the fuzz targets stay out.
include(GNUInstallDirs)
# Who signs the changelog's entries and maintains the packages.
set(TERVANE_PACKAGE_CONTACT "tervane maintainers <maintainers@tervane.invalid>" CACHE STRING
  "The packages' maintainer, as NAME <EMAIL>")
if(WIN32)
  # A folder that a Windows user unpacks: bin/ and doc/ side by side.
  set(TERVANE_DOC_DIR doc)
else()
  set(TERVANE_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

set(TERVANE_PROGRAMS tervane tervane-info tervane-gang sfsimage)
if(NOT WIN32)
  # The line's record collector serves from Linux; stations on either system send to it.
  list(APPEND TERVANE_PROGRAMS tervane-record)
endif()
install(TARGETS ${TERVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${TERVANE_DOC_DIR})
else()
  # Debian's policy: documents over 4 KiB compressed, with gzip -9n so that
  # the same sources make the same bytes.
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(readme ${CMAKE_BINARY_DIR}/doc/README.md.gz)
  set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${readme}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/README.md > ${readme}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Compressing the README")
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DVERSION=${PROJECT_VERSION}
      -DMAINTAINER=${TERVANE_PACKAGE_CONTACT} -DGZIP=${GZIP_EXECUTABLE} -DOUTPUT=${changelog}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    COMMENT "The changelog in Debian's form" VERBATIM)
  add_custom_target(documents ALL DEPENDS ${readme} ${changelog})
  install(FILES ${readme} ${changelog} packaging/debian/copyright DESTINATION ${TERVANE_DOC_DIR})
endif()

# One man page per program, written in scdoc (docs/man/PROGRAM.1.scd) and
# made at build time: roff, compressed, for man(1); plain text for Windows.
# Without scdoc the build goes on without them.
find_program(SCDOC_EXECUTABLE scdoc)
if(WIN32)
  find_program(GROFF_EXECUTABLE groff)
  set(man_tool GROFF)
  set(man_suffix .txt)
  set(man_destination ${TERVANE_DOC_DIR})
else()
  find_program(GZIP_EXECUTABLE gzip)
  set(man_tool GZIP)
  set(man_suffix .1.gz)
  set(man_destination ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(SCDOC_EXECUTABLE AND ${man_tool}_EXECUTABLE)
  set(man_pages)
  foreach(program ${TERVANE_PROGRAMS})
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1.scd)
    set(page ${CMAKE_BINARY_DIR}/man/${program}${man_suffix})
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC_EXECUTABLE} -D${man_tool}=${${man_tool}_EXECUTABLE}
        -DSOURCE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Man page of ${program}" VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${man_destination})
else()
  message(STATUS "No scdoc (or groff or gzip): the man pages are not built or installed")
endif()

# Everything the install holds, without the tests: what scripts/package builds.
add_custom_target(package_contents)
add_dependencies(package_contents ${TERVANE_PROGRAMS})
if(TARGET documents)
  add_dependencies(package_contents documents)
endif()
if(TARGET man_pages)
  add_dependencies(package_contents man_pages)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Read by udev from /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d alike.
  set(TERVANE_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Where the udev rules go, under the prefix")
  install(FILES packaging/linux/60-tervane.rules DESTINATION ${TERVANE_UDEV_RULES_DIR})
  # The collector's service, installed but not enabled, and its settings: a
  # conffile, so that an upgrade keeps what the administrator set.
  set(TERVANE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH "Where the systemd units go, under the prefix")
  install(FILES packaging/linux/tervane-record.service DESTINATION ${TERVANE_SYSTEMD_UNIT_DIR})
  # Where the service reads its settings, whatever the prefix.
  set(TERVANE_SERVICE_SETTINGS_DIR /etc/default CACHE PATH "Where the collector service's settings go")
  install(FILES packaging/linux/tervane-record.default DESTINATION ${TERVANE_SERVICE_SETTINGS_DIR}
    RENAME tervane-record)
endif()
