# The environment of every test: where the programs it starts are (on the
# board build, scripts that start them under emulation), the source tree,
# and the factor by which timing bounds stretch (1 on the build host).
set(KESTRA_TEST_TIME_SCALE 1 CACHE STRING "Whole factor for the tests' timing bounds (the board stage's emulation sets it)")
if(NOT KESTRA_TEST_TIME_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KESTRA_TEST_TIME_SCALE must be a whole number from 1, not \"${KESTRA_TEST_TIME_SCALE}\"")
endif()
# kestra_scaled(VAR SECONDS): a CTest time-out or a script's run length,
# stretched like the tests' own bounds.
function(kestra_scaled var value)
  math(EXPR _v "${value} * ${KESTRA_TEST_TIME_SCALE}")
  set(${var} ${_v} PARENT_SCOPE)
endfunction()
set(KESTRA_TEST_ENV
  "KESTRA_BIN_DIR=${KESTRA_TEST_BIN_DIR}"
  "KESTRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KESTRA_TIME_SCALE=${KESTRA_TEST_TIME_SCALE}")

# kestra_label_programs(TARGET LABEL...): files a test program under its
# labels; tests/CMakeLists.txt makes a target tests-LABEL for each label that
# builds them all.
function(kestra_label_programs target)
  foreach(_label IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY KESTRA_TEST_LABELS ${_label})
    set_property(GLOBAL APPEND PROPERTY KESTRA_TEST_PROGRAMS_${_label} ${target})
  endforeach()
endfunction()

# kestra_qt_test(NAME SOURCES... LIBS ...): one QtTest executable, run
# offscreen under CTest. A run whose tests all passed but some were skipped
# shows as a skip, not a pass (QtTest itself ends such a run with status 0).
function(kestra_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt5::Test kestra_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${KESTRA_TEST_ENV}"
    SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped"
    LABELS "frontview;${T_LABELS}")
  kestra_label_programs(${name} frontview ${T_LABELS})
endfunction()

# kestra_gtest(NAME SOURCES... LIBS ... [APART SUFFIX FILTER]): one
# GoogleTest executable. A run with skipped tests and no failure ends with
# status 77 (tests/support/gtest_main.cpp), shown by CTest as a skip. APART
# runs the tests that match the GoogleTest FILTER as a CTest test of their
# own, NAME_SUFFIX, so that their skip does not hide the others' pass.
function(kestra_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;APART" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest kestra_gtest_main kestra_test_support ${T_LIBS})
  set(_tests ${name})
  if(T_APART)
    list(GET T_APART 0 _suffix)
    list(GET T_APART 1 _filter)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${_filter})
    add_test(NAME ${name}_${_suffix} COMMAND ${name} --gtest_filter=${_filter})
    list(APPEND _tests ${name}_${_suffix})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${_tests} PROPERTIES
    ENVIRONMENT "${KESTRA_TEST_ENV}"
    SKIP_RETURN_CODE 77
    LABELS "${T_LABELS}")
  kestra_label_programs(${name} ${T_LABELS})
endfunction()
