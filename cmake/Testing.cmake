# SPDX-License-Identifier: GPL-3.0-or-later
# CTest's TIMEOUT bounds every test. QtTest's own watchdog (five minutes) is
# pushed past it, so that a live test that CTest allows ten minutes under
# ThreadSanitizer is not aborted by QtTest half-way.
set(OSTREL_QTEST_WATCHDOG "QTEST_FUNCTION_TIMEOUT=3600000")

# ostrel_add_qtest(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [WIDGETS]
#                  [LAUNCHER program arg ...])
# Builds one QtTest executable and registers it with CTest. Widget tests run on the
# offscreen platform; every test runs in its own empty working directory so that no
# test ever reads or writes the user's FIRcfg.ini. Audio tests see an ALSA set-up with
# a single PCM that cannot open, no JACK server and no PipeWire server, so that
# PortAudio lists no devices and ostrel-live finds no server unless a test
# brings its own.
function(ostrel_add_qtest name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test ostrel_warnings)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${workdir})
  # A runtime folder of its own, as a login session has, so that an ostrel-live
  # that a test starts puts its control socket there, never beside the user's.
  file(MAKE_DIRECTORY ${workdir}/runtime)
  file(CHMOD ${workdir}/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}> WORKING_DIRECTORY ${workdir})
  set(env
    "${OSTREL_QTEST_WATCHDOG}"
    "QT_QPA_PLATFORM=offscreen"
    "ALSA_CONFIG_PATH=${PROJECT_SOURCE_DIR}/tests/data/alsa-none.conf"
    "JACK_NO_START_SERVER=1"
    "JACK_DEFAULT_SERVER=ostrel-no-server"
    "XDG_RUNTIME_DIR=${workdir}/runtime"
    "PIPEWIRE_REMOTE=ostrel-no-server")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
