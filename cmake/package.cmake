# SPDX-License-Identifier: Apache-2.0
# The packages that scripts/package makes with CPack from what the install
# holds: a Debian package from a Linux build, a .zip from a Windows build.
set(CPACK_PACKAGE_NAME tervane)
set(CPACK_PACKAGE_CONTACT ${TERVANE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_VENDOR tervane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for an audio DSP's SPI flash over I2C")
# Lines of the Debian control file's description: at most 72 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tervane writes a firmware image into the inactive one of the DSP's two"
  "flash partitions through a USB-to-I2C bridge, has the bootloader verify"
  "and commit it, reboots the DSP and checks the firmware version."
  "tervane-info reads a board without writing to it, tervane-gang updates"
  "several boards at once, and sfsimage makes and inspects images. The udev"
  "rules give the I2C buses and GPIO chips to the groups i2c and gpio."
  "tervane-record gathers every station's board records into one SQLite or"
  "PostgreSQL database over HTTP and answers queries on them; its systemd"
  "service is installed but not enabled.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # The libraries the programs link, as dpkg-shlibdeps finds them; adduser
  # for the postinst, which makes the groups and the collector's user.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  # The udev rules do nothing without udev; a container or chroot goes without.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
