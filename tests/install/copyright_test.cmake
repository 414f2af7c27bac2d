cmake_minimum_required(VERSION 3.16)
# kestra_deb_copyright: the note names the decoder linked, and each extra
# paragraph follows the unit's own, whole and in order.
include(${MODULE_DIR}/DebianDocs.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(expect what text needle)
  string(FIND "${text}" "${needle}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${what}: \"${needle}\" is missing from:\n${text}")
  endif()
endfunction()

# Default: no extra paragraph, the file ends with the unit's own.
kestra_deb_copyright(OUT ${WORK_DIR}/plain LICENSE ${LICENSE} DECODER mpg123 CONTACT "K <k@kestra.invalid>")
file(READ ${WORK_DIR}/plain _plain)
expect("mpg123 build" "${_plain}" "linked with\n libmpg123 (Debian's libmpg123-0, LGPL-2.1),")
if(NOT _plain MATCHES "\nComment: Expat is [^\n]*\n$")
  message(FATAL_ERROR "without extra paragraphs the file should end with the unit's Files paragraph:\n${_plain}")
endif()

set(_p1 "Files: opt/kestra/lib/libmpg123.so.0*\nCopyright: 1995-2023 the mpg123 project\nLicense: LGPL-2.1\n text one\n .\n text two")
set(_p2 "Files: opt/kestra/lib/other.so\nCopyright: 2026 someone\nLicense: X")
file(WRITE ${WORK_DIR}/p1 "\n${_p1}\n\n")
file(WRITE ${WORK_DIR}/p2 "${_p2}")
kestra_deb_copyright(OUT ${WORK_DIR}/extra LICENSE ${LICENSE} DECODER mad CONTACT "K <k@kestra.invalid>"
  EXTRA ${WORK_DIR}/p1 ${WORK_DIR}/p2)
file(READ ${WORK_DIR}/extra _extra)
expect("mad build" "${_extra}" "linked with\n libmad (Debian's libmad0, GPL-2+),")
# One blank line between paragraphs, none inside one: DEP-5's structure.
string(APPEND _plain "\n${_p1}\n\n${_p2}\n")
string(REPLACE "libmpg123 (Debian's libmpg123-0, LGPL-2.1)" "libmad (Debian's libmad0, GPL-2+)" _want "${_plain}")
if(NOT _extra STREQUAL _want)
  message(FATAL_ERROR "the extra paragraphs are not appended whole and in order; got:\n${_extra}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
