# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack after it has installed into its staging tree: compresses the
# manual pages and the changelog as Debian wants them (gzip -9n: no name, no time
# stamp, so that the package is the same at every build).
file(GLOB_RECURSE pages
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/ostrel-bandpass/changelog")
if(NOT pages)
  message(FATAL_ERROR "no manual pages or changelog under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
