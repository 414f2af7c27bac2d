# Kestra::mpg123_nofpu: libmpg123 with integer synthesis, as
# tools/board/make-mpg123-nofpu makes it (arm_nofpu for the board,
# generic_nofpu for the host, so host tests get the board's arithmetic).
#
#   include(Mpg123Nofpu)
#   target_link_libraries(mp3dec PRIVATE Kestra::mpg123_nofpu)
#
#   -DKESTRA_MPG123_NOFPU_DIR=/path   the prefix; defaults to the script's:
#        board: ${KESTRA_SYSROOT}/opt/kestra/mpg123-nofpu
#        host:  ${XDG_CACHE_HOME:-~/.cache}/kestra/mpg123-nofpu-host
#
# The static archive is linked, its symbols kept out of the program's
# exports: a unit process also loads Debian's float libmpg123.so.0 through
# libpulse and libsndfile, and one soname with two builds behind it would
# leave the choice to load order. LGPL-2.1 then asks the unit's package to
# let users relink (ship or offer the programs' object files).
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING AND KESTRA_SYSROOT)
  set(_mpg123_nofpu_default ${KESTRA_SYSROOT}/opt/kestra/mpg123-nofpu)
  set(_mpg123_nofpu_how "tools/board/make-mpg123-nofpu --board")
elseif(DEFINED ENV{KESTRA_MPG123_NOFPU_DIR})
  set(_mpg123_nofpu_default $ENV{KESTRA_MPG123_NOFPU_DIR})
  set(_mpg123_nofpu_how "tools/board/make-mpg123-nofpu --host")
else()
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(_mpg123_nofpu_default $ENV{XDG_CACHE_HOME}/kestra/mpg123-nofpu-host)
  else()
    set(_mpg123_nofpu_default $ENV{HOME}/.cache/kestra/mpg123-nofpu-host)
  endif()
  set(_mpg123_nofpu_how "tools/board/make-mpg123-nofpu --host")
endif()
set(KESTRA_MPG123_NOFPU_DIR ${_mpg123_nofpu_default} CACHE PATH
  "Prefix of libmpg123 with integer synthesis (tools/board/make-mpg123-nofpu)")

set(_mpg123_nofpu_lib ${KESTRA_MPG123_NOFPU_DIR}/lib/libmpg123.a)
# The stamp says the script finished; a half-made prefix has none.
if(NOT EXISTS ${KESTRA_MPG123_NOFPU_DIR}/.kestra-mpg123-nofpu OR NOT EXISTS ${_mpg123_nofpu_lib})
  message(FATAL_ERROR "No libmpg123 with integer synthesis in ${KESTRA_MPG123_NOFPU_DIR}: "
    "make it with ${_mpg123_nofpu_how} (or KESTRA_MPG123_NOFPU=1 tools/setup.sh), "
    "or give another prefix with -DKESTRA_MPG123_NOFPU_DIR=")
endif()

if(NOT TARGET Kestra::mpg123_nofpu)
  add_library(Kestra::mpg123_nofpu STATIC IMPORTED GLOBAL)
  set_target_properties(Kestra::mpg123_nofpu PROPERTIES
    IMPORTED_LOCATION ${_mpg123_nofpu_lib}
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES ${KESTRA_MPG123_NOFPU_DIR}/include
    INTERFACE_LINK_LIBRARIES m
    INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libmpg123.a")
endif()
message(STATUS "libmpg123 with integer synthesis: ${KESTRA_MPG123_NOFPU_DIR}")
