# Cross-build for the unit's board:
#   cmake -S . -B build-board -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-board.cmake
# Defaults: Debian's armel ABI (ARMv5TE, EABI, soft-float: the unit's ARM9
# core) and the sysroot that tools/setup.sh --board makes. Settings:
#   -DKESTRA_BOARD_ABI=armhf       ARMv7 hard-float, for a later board
#   -DKESTRA_SYSROOT=/path         the real board's sysroot (or set
#                                  KESTRA_BOARD_SYSROOT in the environment)
# Tests then run under qemu-user through the launcher the build writes
# (build-board/board-run); see cmake/Board.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

# try_compile projects read this file again; they need the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRA_BOARD_ABI KESTRA_SYSROOT)

if(NOT KESTRA_BOARD_ABI)
  set(KESTRA_BOARD_ABI armel)
endif()
set(KESTRA_BOARD_ABI ${KESTRA_BOARD_ABI} CACHE STRING "Board ABI: armel (ARMv5TE soft-float) or armhf (ARMv7 hard-float)")
if(KESTRA_BOARD_ABI STREQUAL "armel")
  set(KESTRA_BOARD_TRIPLE arm-linux-gnueabi)
  set(_board_flags "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -marm")
  set(KESTRA_BOARD_QEMU_CPU arm926)
elseif(KESTRA_BOARD_ABI STREQUAL "armhf")
  set(KESTRA_BOARD_TRIPLE arm-linux-gnueabihf)
  set(_board_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
  set(KESTRA_BOARD_QEMU_CPU cortex-a8)
else()
  message(FATAL_ERROR "KESTRA_BOARD_ABI must be armel or armhf, not \"${KESTRA_BOARD_ABI}\"")
endif()

if(NOT KESTRA_SYSROOT)
  if(DEFINED ENV{KESTRA_BOARD_SYSROOT})
    set(KESTRA_SYSROOT $ENV{KESTRA_BOARD_SYSROOT})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KESTRA_SYSROOT $ENV{XDG_CACHE_HOME}/kestra/board-sysroot-${KESTRA_BOARD_ABI})
  else()
    set(KESTRA_SYSROOT $ENV{HOME}/.cache/kestra/board-sysroot-${KESTRA_BOARD_ABI})
  endif()
endif()
set(KESTRA_SYSROOT ${KESTRA_SYSROOT} CACHE PATH "Board sysroot")
if(NOT EXISTS ${KESTRA_SYSROOT}/usr/include)
  message(FATAL_ERROR "No board sysroot at ${KESTRA_SYSROOT}: make it with tools/setup.sh --board, "
    "or give the board's own with -DKESTRA_SYSROOT=")
endif()

set(KESTRA_CROSS_PREFIX "${KESTRA_BOARD_TRIPLE}-" CACHE STRING "Cross compiler prefix")
set(CMAKE_C_COMPILER ${KESTRA_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${KESTRA_CROSS_PREFIX}g++)
# GCC notes that passing some types changed in GCC 7.1; everything on the
# board is built by this one compiler, so the notes only bury real warnings.
string(APPEND _board_flags " -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${_board_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_board_flags}")

set(CMAKE_SYSROOT ${KESTRA_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${KESTRA_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${KESTRA_BOARD_TRIPLE})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KESTRA_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRA_SYSROOT}/usr/lib/${KESTRA_BOARD_TRIPLE}/pkgconfig:${KESTRA_SYSROOT}/usr/lib/pkgconfig:${KESTRA_SYSROOT}/usr/share/pkgconfig")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
