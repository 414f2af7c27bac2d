# The files a Debian package carries about itself: the copyright file in
# Debian's machine-readable format and the compressed changelog. Written at
# configure time, so that installing and packing after a build of just the
# programs finds them.

# kestra_deb_copyright(OUT <file> LICENSE <file> DECODER <mad|mpg123|...>
#                      CONTACT <text> [EXTRA <file>...])
# The MIT text of LICENSE for the unit's own files, a note on the MP3 decoder
# the programs link, then each EXTRA file as is (a paragraph for a library
# the package itself ships).
function(kestra_deb_copyright)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUT;LICENSE;DECODER;CONTACT" "EXTRA")
  foreach(_req OUT LICENSE DECODER CONTACT)
    if(NOT arg_${_req})
      message(FATAL_ERROR "kestra_deb_copyright: ${_req} is not given")
    endif()
  endforeach()

  file(STRINGS ${arg_LICENSE} _lines)
  list(FIND _lines "Copyright (c) 2026 Kestra" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "${arg_LICENSE} has no line \"Copyright (c) 2026 Kestra\": the copyright file would not match it")
  endif()
  math(EXPR _at "${_at} + 1")
  list(SUBLIST _lines ${_at} -1 _terms)
  # Continuation lines of a field start with a space; an empty one is " .".
  set(_text "")
  foreach(_l IN LISTS _terms)
    if(_l STREQUAL "")
      if(NOT _text STREQUAL "")
        string(APPEND _text " .\n")
      endif()
    else()
      string(APPEND _text " ${_l}\n")
    endif()
  endforeach()

  if(arg_DECODER STREQUAL "mad")
    set(_decoder "libmad (Debian's libmad0, GPL-2+)")
  elseif(arg_DECODER STREQUAL "mpg123")
    set(_decoder "libmpg123 (Debian's libmpg123-0, LGPL-2.1)")
  elseif(arg_DECODER STREQUAL "mpg123-nofpu")
    set(_decoder "libmpg123 with integer synthesis, linked in (LGPL-2.1, see its paragraph below)")
  else()
    set(_decoder "the library \"${arg_DECODER}\", see its paragraph below")
  endif()

  set(_out "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestra-unit
Upstream-Contact: ${arg_CONTACT}
Comment: The programs of this package are linked with
 ${_decoder},
 the MP3 decoder chosen when they are built.
 .
 With libmpg123 (LGPL-2.1), linked dynamically: the licence puts no
 obligation on the unit's own code beyond letting the library be replaced,
 which a shared library from its own package allows.
 .
 With libmpg123 linked in (LGPL-2.1): the licence asks that whoever gets the
 program can change the library and link the program with it again. The
 unit's complete source, which builds the program against any libmpg123
 (tools/board/make-mpg123-nofpu makes the one linked in from Debian's
 source), and the library's source are offered with the package.
 .
 With libmad (GPL-2+): the programs linked with it are distributed under the
 terms of the GPL-2+ as a whole, and their complete source is offered with
 them.

Files: *
Copyright: 2026 Kestra
License: Expat
${_text}Comment: Expat is the format's name of this MIT licence (LICENSE in the source).
")
  foreach(_extra IN LISTS arg_EXTRA)
    if(NOT EXISTS ${_extra})
      message(FATAL_ERROR "copyright paragraph ${_extra} does not exist (KESTRA_PACKAGE_EXTRA_COPYRIGHT)")
    endif()
    file(READ ${_extra} _para)
    string(STRIP "${_para}" _para)
    string(APPEND _out "\n${_para}\n")
  endforeach()
  file(WRITE ${arg_OUT} "${_out}")
endfunction()

# kestra_deb_changelog(OUT <file.gz> CHANGELOG <file> VERSION <version>)
# The changelog, compressed as Debian does (gzip -9n: no name, no time, so
# the same text gives the same bytes). Its latest entry must be the version
# packed: a new version needs its entry.
function(kestra_deb_changelog)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUT;CHANGELOG;VERSION" "")
  file(STRINGS ${arg_CHANGELOG} _first LIMIT_COUNT 1)
  if(NOT _first MATCHES "^kestra-unit \\(([^)]+)\\) ")
    message(FATAL_ERROR "${arg_CHANGELOG} does not start with a \"kestra-unit (VERSION) ...\" entry: \"${_first}\"")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL arg_VERSION)
    message(FATAL_ERROR "the latest entry of ${arg_CHANGELOG} is ${CMAKE_MATCH_1}, but the package is ${arg_VERSION}: add an entry for ${arg_VERSION}")
  endif()
  execute_process(COMMAND gzip -9n -c ${arg_CHANGELOG} OUTPUT_FILE ${arg_OUT}
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${arg_CHANGELOG} failed (${_rc}): ${_err}")
  endif()
endfunction()
