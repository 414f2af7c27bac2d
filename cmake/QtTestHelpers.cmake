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

# kestra_qt_test(NAME SOURCES... LIBS ...): one QtTest executable, run
# offscreen under CTest.
function(kestra_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt5::Test kestra_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${KESTRA_TEST_ENV}"
    LABELS "frontview;${T_LABELS}")
endfunction()

# kestra_gtest(NAME SOURCES... LIBS ...): one GoogleTest executable.
function(kestra_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main kestra_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${KESTRA_TEST_ENV}"
    LABELS "${T_LABELS}")
endfunction()
