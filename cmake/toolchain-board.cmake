# Cross-build for the unit's 32-bit ARM Linux board:
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DKESTRA_SYSROOT=/path/to/board-sysroot -DKESTRA_BUILD_TESTS=OFF
# The sysroot must hold the board's Qt 5, libxml2, ALSA and mpg123 (or the
# board's own MP3 decoder and logging libraries linked in place of the stand-ins).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(KESTRA_CROSS_PREFIX "arm-linux-gnueabihf-" CACHE STRING "Cross compiler prefix")
set(CMAKE_C_COMPILER ${KESTRA_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${KESTRA_CROSS_PREFIX}g++)

if(KESTRA_SYSROOT)
  set(CMAKE_SYSROOT ${KESTRA_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${KESTRA_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KESTRA_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${KESTRA_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${KESTRA_SYSROOT}/usr/lib/pkgconfig:${KESTRA_SYSROOT}/usr/share/pkgconfig")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
