# Registers each case of a self-check executable as a ctest test of its own.
#
#   include(ZelDiscoverCases)
#   zel_discover_cases(my_selfcheck [PREFIX text] [LABELS label...] [EXTRA_ARGS arg...])
#
# Whenever ctest reads the tests of this directory (running them, or `ctest -N`), it runs
# `my_selfcheck --list` and adds, for each listed case NAME, the test PREFIX + NAME, which runs
# `my_selfcheck EXTRA_ARGS... --exact -- NAME`. So `ctest -R framing` runs only the cases whose
# names contain "framing", and the list follows the executable as it is built, without a
# re-configure. An ignored case counts as skipped: run by its exact name, it ends with exit
# status 4, which ctest reads; no test is judged by its output, which may hold any text. While
# the executable is not built, a single test named <target>_NOT_BUILT stands in and fails. A
# case name may hold any character but a line break.
include_guard(GLOBAL)

set(_ZEL_DISCOVER_CASES_MODULE "${CMAKE_CURRENT_LIST_FILE}")

function(zel_discover_cases target)
  cmake_parse_arguments(ARG "" "PREFIX" "LABELS;EXTRA_ARGS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zel_discover_cases: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # Each list element as an argument of its own, quoted so that nothing in it is re-read.
  foreach(list IN ITEMS LABELS EXTRA_ARGS)
    set(${list} "")
    foreach(element IN LISTS ARG_${list})
      string(APPEND ${list} " [==[${element}]==]")
    endforeach()
  endforeach()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"include([==[${_ZEL_DISCOVER_CASES_MODULE}]==])
_zel_add_listed_cases(
  EXECUTABLE [==[$<TARGET_FILE:${target}>]==]
  TARGET [==[${target}]==]
  PREFIX [==[${ARG_PREFIX}]==]
  LABELS${LABELS}
  EXTRA_ARGS${EXTRA_ARGS})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs at test time, inside ctest: adds one test per case that the executable lists.
function(_zel_add_listed_cases)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "EXECUTABLE;TARGET;PREFIX" "LABELS;EXTRA_ARGS")
  if(NOT EXISTS "${ARG_EXECUTABLE}")
    add_test("${ARG_PREFIX}${ARG_TARGET}_NOT_BUILT" "${ARG_EXECUTABLE}")
    return()
  endif()
  execute_process(
    COMMAND "${ARG_EXECUTABLE}" --list
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listed
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR
      "'${ARG_EXECUTABLE} --list' failed (${status}); cannot register its cases:\n${errors}")
  endif()
  # One name per line, taken out line by line rather than through a CMake list, which would
  # split a name at ";" and pair up "[" and "]". Quoted, a name is one argument whatever it holds.
  while(NOT listed STREQUAL "")
    string(FIND "${listed}" "\n" end)
    if(end EQUAL -1)
      set(name "${listed}")
      set(listed "")
    else()
      string(SUBSTRING "${listed}" 0 ${end} name)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${listed}" ${end} -1 listed)
    endif()
    if(name STREQUAL "")
      continue()
    endif()
    set(test "${ARG_PREFIX}${name}")
    add_test("${test}" "${ARG_EXECUTABLE}" ${ARG_EXTRA_ARGS} --exact -- "${name}")
    set_tests_properties("${test}" PROPERTIES
      SKIP_RETURN_CODE 4
      LABELS "${ARG_LABELS}")
  endwhile()
endfunction()
