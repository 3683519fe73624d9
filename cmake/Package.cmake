# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (make package): CPack's DEB generator over the install
# rules. Its dependencies come from dpkg-shlibdeps, which reads the libraries the
# two programs and ostrel-render's drawing module link (Qt Svg comes in through
# the module); Qt's platform plugins come in through libqt6gui6.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-bandpass)
set(CPACK_PACKAGE_VENDOR Ostrel)
set(CPACK_PACKAGE_CONTACT "Ostrel Bandpass developers <bandpass@ostrel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live band-pass FIR audio filter with spectrum analysers")
set(CPACK_PACKAGE_DESCRIPTION "Ostrel Bandpass passes live stereo sound from one capture device to one
playback device, optionally through an FIR band-pass filter whose cut-off
frequencies and number of taps you type in, and shows the input and output
spectra from 0 to 4 kHz.
.
ostrel-render applies the same filter to sound files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian keeps manual pages and changelogs compressed; a prefix install keeps
# them plain. The script compresses them in CPack's staging tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-debian-docs.cmake)
include(CPack)
