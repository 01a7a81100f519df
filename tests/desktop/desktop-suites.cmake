# Registers the window tests with CTest per GoogleTest suite: one CTest test
# "desktop.<Suite>" runs every test of the suite in one process inside one
# desktop session (desktop-session.sh ... --gtest_filter=<Suite>.*), which
# saves the start of a session and of a sanitized program per test. Suites
# named in DESKTOP_PER_TEST_SUITES get one CTest test per test instead
# ("desktop.<Suite>.<Test>").
#
# CTest includes the file that tests/desktop/CMakeLists.txt generates from
# this one before it runs the tests: the list is made from the built program
# (--gtest_list_tests needs no display) whenever the program is newer than
# the list, as gtest_discover_tests does in its PRE_TEST mode.
#
# The generated file sets:
#   DESKTOP_PROGRAM        the window test program
#   DESKTOP_SESSION        desktop-session.sh
#   DESKTOP_LIST           the file of add_test calls made from the listing
#   DESKTOP_ENVIRONMENT    the tests' environment (without the session limit)
#   DESKTOP_WORKING_DIR    their working directory
#   DESKTOP_PER_TEST_SUITES  see above
#   DESKTOP_MIN_TIMEOUT, DESKTOP_TIMEOUT_PER_TEST  a suite's CTest limit is
#                          the larger of the first and the second times its
#                          number of tests; the session's own limit is a
#                          minute less
#   DESKTOP_DISCOVERY_TIMEOUT  seconds the listing may take
#   DESKTOP_SETTINGS       the generated file itself (a newer one makes the
#                          list again)

# Writes the add_test calls for the listing into DESKTOP_LIST.
function(desktop_write_suite_tests)
  execute_process(COMMAND "${DESKTOP_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${DESKTOP_WORKING_DIR}"
    TIMEOUT ${DESKTOP_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${DESKTOP_PROGRAM} --gtest_list_tests failed (${result}):\n${output}\n${error}")
  endif()

  # The listing: a suite per line at the start ("Suite." or "Prefix/Suite/0.",
  # perhaps followed by "  # TypeParam = ..."), its tests indented by two
  # spaces (perhaps followed by "  # GetParam() = ...").
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(suite STREQUAL "")
        continue()
      endif()
      list(APPEND "tests_of_${suite}" "${test}")
      # A disabled test is listed but not run (GoogleTest leaves it out
      # without --gtest_also_run_disabled_tests).
      if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_" AND NOT test MATCHES "^DISABLED_")
        math(EXPR "running_${suite}" "${running_${suite}} + 1")
      endif()
    elseif(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("tests_of_${suite}" "")
      set("running_${suite}" 0)
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    # A parameterised suite is listed as "Prefix/Suite"; the list names
    # the suite itself.
    string(REGEX REPLACE "/[0-9]+$" "" plain "${suite}")
    string(REGEX REPLACE "^.*/" "" plain "${plain}")
    set(count ${running_${suite}})
    list(FIND DESKTOP_PER_TEST_SUITES "${plain}" per_test)
    if(per_test GREATER -1)
      foreach(test IN LISTS "tests_of_${suite}")
        desktop_add("desktop.${suite}.${test}" "${suite}.${test}" 1 "\\[  SKIPPED \\]")
        if(test MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
          string(APPEND script "set_tests_properties([==[desktop.${suite}.${test}]==] PROPERTIES DISABLED TRUE)\n")
        endif()
      endforeach()
    else()
      desktop_add("desktop.${suite}" "${suite}.*" ${count} "window tests: every test skipped")
      if(count EQUAL 0)
        string(APPEND script "set_tests_properties([==[desktop.${suite}]==] PROPERTIES DISABLED TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${DESKTOP_LIST}" "${script}")
endfunction()

# Appends one CTest test that runs the tests the filter names in a session
# of their own; count tests make its limit.
macro(desktop_add name filter count skip)
  math(EXPR timeout "${DESKTOP_TIMEOUT_PER_TEST} * ${count}")
  if(timeout LESS DESKTOP_MIN_TIMEOUT)
    set(timeout ${DESKTOP_MIN_TIMEOUT})
  endif()
  math(EXPR session_timeout "${timeout} - 60")
  set(environment "${DESKTOP_ENVIRONMENT};DESKTOP_SESSION_TIMEOUT=${session_timeout}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${DESKTOP_SESSION}]==] [==[${DESKTOP_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout}"
    " WORKING_DIRECTORY [==[${DESKTOP_WORKING_DIR}]==]"
    " SKIP_REGULAR_EXPRESSION [==[${skip}]==]"
    # The longest suites first, so that a parallel run ends sooner.
    " COST ${count}"
    " ENVIRONMENT [==[${environment}]==])\n")
endmacro()

if(NOT EXISTS "${DESKTOP_PROGRAM}")
  # As gtest_discover_tests does: a test that says what is missing.
  add_test(test_desktop_shell_NOT_BUILT test_desktop_shell_NOT_BUILT)
elseif(NOT EXISTS "${DESKTOP_LIST}" OR "${DESKTOP_PROGRAM}" IS_NEWER_THAN "${DESKTOP_LIST}"
       OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${DESKTOP_LIST}"
       OR "${DESKTOP_SETTINGS}" IS_NEWER_THAN "${DESKTOP_LIST}")
  desktop_write_suite_tests()
  include("${DESKTOP_LIST}")
else()
  include("${DESKTOP_LIST}")
endif()
