# The runner's memory does not grow with the table or with what cases write, passing or failing:
# it peaks near what the table itself takes, and far below what the cases wrote.
#   cmake -DPROGRAM=zel_check_trivial_cases -DWORK_DIR=dir -P memory_test.cmake

# The peak resident size, in KiB, of PROGRAM run with the environment settings and arguments
# given after ENV and ARGS; it must exit with STATUS (0 unless given).
function(peak_kib result)
  cmake_parse_arguments(ARG "" "STATUS" "ENV;ARGS" ${ARGN})
  if(NOT DEFINED ARG_STATUS)
    set(ARG_STATUS 0)
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${ARG_ENV} "${PROGRAM}" ${ARG_ARGS}
    OUTPUT_FILE /dev/null
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status EQUAL ARG_STATUS OR NOT err MATCHES "peak resident KiB: ([0-9]+)")
    message(FATAL_ERROR "${PROGRAM} ${ARG_ENV} ${ARG_ARGS} ended with ${status}:\n${err}")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# The runner's own fixed part is small beside a table this size, so the bound catches a cost of a
# few dozen bytes a case, as it would with a larger table.
set(many ZEL_TRIVIAL_CASES=250000)
peak_kib(table ENV ${many} ZEL_TRIVIAL_TABLE_ONLY=1)
peak_kib(run ENV ${many})
math(EXPR bound "${table} * 5 / 4")
message(STATUS "250,000 trivial cases: ${run} KiB at the peak, the table alone ${table} KiB")
if(run GREATER bound)
  message(FATAL_ERROR "the run peaked above 1.25 times the table's ${table} KiB")
endif()

# Cases that write as much as the runner keeps of a case's output, passing, and failing: a failed
# case's output is in each report, the text report's closing part included.
set(writers ZEL_TRIVIAL_CASES=2000 ZEL_TRIVIAL_OUTPUT_BYTES=65536)
peak_kib(plain ENV ${writers})
peak_kib(junit ENV ${writers} ARGS --junit "${WORK_DIR}/memory_test.xml")
peak_kib(failing STATUS 1 ENV ${writers} ZEL_TRIVIAL_FAIL=1 ARGS --junit "${WORK_DIR}/memory_test.xml")
peak_kib(failing_json STATUS 1 ENV ${writers} ZEL_TRIVIAL_FAIL=1 ARGS --format json)
file(REMOVE "${WORK_DIR}/memory_test.xml")
message(STATUS "2,000 cases writing 64 KiB each: ${plain} KiB at the peak, ${junit} KiB with --junit")
message(STATUS "the same failing: ${failing} KiB (text report and --junit), ${failing_json} KiB (JSON)")
foreach(peak IN ITEMS ${plain} ${junit} ${failing} ${failing_json})
  if(peak GREATER 65536)
    message(FATAL_ERROR "the run peaked above 64 MiB")
  endif()
endforeach()
