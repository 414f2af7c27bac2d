# The unit's file tree: what `cmake --install` lays out (into a staging root
# with DESTDIR, or a package) and what CPack packs.
#
#   opt/kestra/bin/    frontview, streamrx
#   opt/kestra/www/    radiopage.cgi and the logo its page shows
#   opt/kestra/conf/   the configuration the programs read, as shipped
#   usr/share/doc/kestra-unit/, usr/share/lintian/overrides/
#                      what a Debian package carries about itself
#
#   DESTDIR=/tmp/unit cmake --install build     the tree under /tmp/unit
#   (cd build && cpack)                          build/packages/*.tar.gz, *.deb
#
# The prefix is the unit's root; the tree never goes to the host's /
# unless asked for with --prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX / CACHE PATH "Root of the unit's file tree" FORCE)
endif()
# Installing and packing never start a build (cpack would otherwise walk the
# whole build twice): build first, as the commands above do.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(KESTRA_INSTALL_BIN_DIR opt/kestra/bin CACHE STRING "Folder of the unit's programs, below the prefix")
set(KESTRA_INSTALL_WWW_DIR opt/kestra/www CACHE STRING "Web root of the unit's web server, below the prefix")
# The programs read their files at this absolute path on the unit.
set(KESTRA_INSTALL_CONF_DIR opt/kestra/conf)

set(_programs streamrx)
if(TARGET frontview)
  list(APPEND _programs frontview)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${KESTRA_INSTALL_BIN_DIR})
install(TARGETS radiopage RUNTIME DESTINATION ${KESTRA_INSTALL_WWW_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/unit/www/kestra_logo.gif DESTINATION ${KESTRA_INSTALL_WWW_DIR})

configure_file(${CMAKE_SOURCE_DIR}/unit/conf/version.xml.in ${CMAKE_BINARY_DIR}/unit/version.xml @ONLY)
file(GLOB _conf_files ${CMAKE_SOURCE_DIR}/unit/conf/*.xml)
list(APPEND _conf_files ${CMAKE_BINARY_DIR}/unit/version.xml)
install(FILES ${_conf_files} DESTINATION ${KESTRA_INSTALL_CONF_DIR})

# The MP3 decoder the programs link decides a dependency and what the
# copyright file says; platform/mp3dec sets both (libmpg123 until it does).
if(NOT DEFINED KESTRA_MP3_DECODER_DEB_DEPENDS)
  set(KESTRA_MP3_DECODER_DEB_DEPENDS "libmpg123-0 (>= 1.31)")
endif()
if(DEFINED KESTRA_MP3_DECODER)
  set(_decoder ${KESTRA_MP3_DECODER})
else()
  set(_decoder mpg123)
endif()
# Files of copyright paragraphs (with their licence text) of libraries the
# package itself ships, appended to its copyright file.
if(NOT DEFINED KESTRA_PACKAGE_EXTRA_COPYRIGHT)
  set(KESTRA_PACKAGE_EXTRA_COPYRIGHT "")
endif()

include(DebianDocs)
set(_contact "Kestra unit software <unit-software@kestra.invalid>")
kestra_deb_copyright(OUT ${CMAKE_BINARY_DIR}/unit/copyright LICENSE ${CMAKE_SOURCE_DIR}/LICENSE
  DECODER ${_decoder} CONTACT "${_contact}" EXTRA ${KESTRA_PACKAGE_EXTRA_COPYRIGHT})
kestra_deb_changelog(OUT ${CMAKE_BINARY_DIR}/unit/changelog.gz CHANGELOG ${CMAKE_SOURCE_DIR}/unit/debian/changelog
  VERSION ${PROJECT_VERSION})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/unit/debian/changelog ${KESTRA_PACKAGE_EXTRA_COPYRIGHT}
  ${CMAKE_SOURCE_DIR}/unit/debian/lintian-overrides ${KESTRA_PACKAGE_EXTRA_OVERRIDES})
install(FILES ${CMAKE_BINARY_DIR}/unit/copyright ${CMAKE_BINARY_DIR}/unit/changelog.gz
  DESTINATION usr/share/doc/kestra-unit)
# The unit's overrides, and those of what the decoder choice links in.
file(READ ${CMAKE_SOURCE_DIR}/unit/debian/lintian-overrides _overrides)
foreach(_f IN LISTS KESTRA_PACKAGE_EXTRA_OVERRIDES)
  file(READ ${_f} _more)
  string(APPEND _overrides "${_more}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/unit/lintian-overrides "${_overrides}")
install(FILES ${CMAKE_BINARY_DIR}/unit/lintian-overrides
  DESTINATION usr/share/lintian/overrides RENAME kestra-unit)

# ---- packages --------------------------------------------------------------
# Debian's names for what the programs load (the install test checks that
# every library they need is covered) and the fonts the panel draws with.
set(KESTRA_PACKAGE_DEPENDS
  "libc6 (>= 2.36)" "libstdc++6 (>= 12)" "libgcc-s1"
  "libxml2 (>= 2.9)" "libasound2 (>= 1.2)")
if(KESTRA_MP3_DECODER_DEB_DEPENDS)
  list(APPEND KESTRA_PACKAGE_DEPENDS "${KESTRA_MP3_DECODER_DEB_DEPENDS}")
endif()
if(TARGET frontview)
  list(APPEND KESTRA_PACKAGE_DEPENDS
    "libqt5core5a (>= 5.15)" "libqt5gui5 (>= 5.15) | libqt5gui5-gles (>= 5.15)" "libqt5widgets5 (>= 5.15)"
    "libqt5network5 (>= 5.15)" "libqt5xml5 (>= 5.15)"
    "fonts-unifont" "fonts-nanum")
endif()
list(JOIN KESTRA_PACKAGE_DEPENDS ", " _depends)
file(WRITE ${CMAKE_BINARY_DIR}/unit/depends.txt "${_depends}\n")

if(CMAKE_CROSSCOMPILING)
  set(_deb_arch ${KESTRA_BOARD_ABI})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _deb_arch)
    set(_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()

# Files the unit's people change stay theirs when the package is upgraded.
set(_conffiles "")
foreach(_f IN LISTS _conf_files)
  get_filename_component(_n ${_f} NAME)
  if(NOT _n STREQUAL "version.xml")
    string(APPEND _conffiles "/${KESTRA_INSTALL_CONF_DIR}/${_n}\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/unit/conffiles "${_conffiles}")

set(CPACK_PACKAGE_NAME kestra-unit)
set(CPACK_PACKAGE_VENDOR "Kestra")
set(CPACK_PACKAGE_CONTACT "${_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Front panel, stream player and station picker of the public-address unit")
set(CPACK_PACKAGE_DESCRIPTION "The programs of the public-address unit's board: frontview, the front
panel, which answers the supervisor; streamrx, which plays a sender's PCM
or MP3 stream through the sound card; and radiopage.cgi, the web page where
a station is picked. All of it lives under /opt/kestra, with the
configuration the programs read.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${_deb_arch})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_SET_DESTDIR OFF)
# The archive holds the tree from the unit's root, to be unpacked there.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/unit/conffiles)
include(CPack)
