# The board build (cmake/toolchain-board.cmake): Qt's code generators from
# the build host, and one launcher that runs board programs under qemu-user.
#
# ${CMAKE_BINARY_DIR}/board-run PROGRAM [ARG...] runs one board program on an
# emulated ARM926 (armel) or Cortex-A8 (armhf) with the sysroot as its library
# prefix. CTest starts every test program through it (the cross-compiling
# emulator), and ${CMAKE_BINARY_DIR}/board-bin holds one small script per
# program of bin/ that starts it through the same launcher: the tests find
# programs there (KESTRA_TEST_BIN_DIR), so whatever a test starts runs on the
# emulated board too.

# moc, uic and rcc run during the build: the host's, of the same Qt version.
set(KESTRA_HOST_QT_BINDIR /usr/lib/qt5/bin CACHE PATH "Folder of the build host's moc, uic and rcc")
foreach(_tool moc uic rcc)
  if(NOT EXISTS ${KESTRA_HOST_QT_BINDIR}/${_tool})
    message(FATAL_ERROR "No host ${_tool} in ${KESTRA_HOST_QT_BINDIR} (Debian: qtbase5-dev-tools)")
  endif()
  add_executable(Qt5::${_tool} IMPORTED GLOBAL)
  set_target_properties(Qt5::${_tool} PROPERTIES IMPORTED_LOCATION ${KESTRA_HOST_QT_BINDIR}/${_tool})
endforeach()

find_program(KESTRA_BOARD_QEMU NAMES qemu-arm-static qemu-arm
  DOC "qemu-user for ARM, that runs board programs on the build host")
set(KESTRA_BOARD_RUN ${CMAKE_BINARY_DIR}/board-run)
set(KESTRA_BOARD_BIN_DIR ${CMAKE_BINARY_DIR}/board-bin)
if(NOT KESTRA_BOARD_QEMU)
  if(KESTRA_BUILD_TESTS)
    message(FATAL_ERROR "qemu-arm-static is missing: the board's tests run under it (tools/setup.sh --board)")
  endif()
  return()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRA_BOARD_RUN})

# kestra_board_launchers(): writes the launcher and one script per program
# of bin/. Called once every target exists.
function(kestra_board_launchers)
  # Under qemu-user Qt's child-process launcher finds pidfd support that the
  # emulator then refuses; the preloaded library makes Qt take its plain fork
  # path. Only the emulated run loads it; the programs stay as they are.
  set(_preload "")
  if(TARGET kestra_qemu_preload)
    set(_preload "$<TARGET_FILE:kestra_qemu_preload>")
  endif()
  set(_exec OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(GENERATE OUTPUT ${KESTRA_BOARD_RUN} CONTENT "#!/bin/sh
# board-run PROGRAM [ARG...]: runs a board program under emulation of the
# unit's processor (${KESTRA_BOARD_QEMU_CPU}) with the board's sysroot.
# Written by CMake (cmake/Board.cmake).
sysroot=\${KESTRA_BOARD_SYSROOT_RUN:-${CMAKE_SYSROOT}}
preload=${_preload}
if [ -n \"$preload\" ]; then
  if [ ! -f \"$preload\" ]; then
    echo \"board-run: $preload is missing: build ${CMAKE_BINARY_DIR} first\" >&2
    exit 127
  fi
  exec ${KESTRA_BOARD_QEMU} -cpu ${KESTRA_BOARD_QEMU_CPU} -L \"$sysroot\" -E LD_PRELOAD=\"$preload\" \"$@\"
fi
exec ${KESTRA_BOARD_QEMU} -cpu ${KESTRA_BOARD_QEMU_CPU} -L \"$sysroot\" \"$@\"
" FILE_PERMISSIONS ${_exec})

  # One script per program of bin/, so that tests, tools and scripts that
  # start a program by path start it under emulation.
  set(_dirs ${CMAKE_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      get_target_property(_out ${_t} RUNTIME_OUTPUT_DIRECTORY)
      if(_type STREQUAL "EXECUTABLE" AND _out STREQUAL "${CMAKE_BINARY_DIR}/bin")
        file(GENERATE OUTPUT ${KESTRA_BOARD_BIN_DIR}/$<TARGET_FILE_NAME:${_t}>
          CONTENT "#!/bin/sh\nexec ${KESTRA_BOARD_RUN} $<TARGET_FILE:${_t}> \"$@\"\n" FILE_PERMISSIONS ${_exec})
      endif()
    endforeach()
  endwhile()
endfunction()
