# Builds and runs programs that use zel_driver the ways a user would:
#  1. installs the build in BUILD_DIR into a scratch prefix, builds the consumer there through
#     pkg-config with no flags of its own, and the examples through find_package; runs them,
#     decode_status on a table of good and bad status words, and the example with cases of its
#     own directly and through ctest; the runner's README shows that example as it is;
#  2. moves the prefix elsewhere (the CMake package must be relocatable) and builds the consumer
#     through find_package with the components it asks for, after asking for one that does not
#     exist, which must fail and name it;
#  3. with the source tree as a subproject: the parent's build makes only our three libraries,
#     the parent's ctest sees its own test only, and installing the parent installs nothing of
#     ours. Through add_subdirectory the consumer is built and run; FetchContent brings in the
#     same CMakeLists.txt, so there the parent is configured only and what its build would make
#     is read from a dry run.
# The consumer prints the version it was built with, which must be VERSION.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=...
#         -DVERSION=... [-DCXX_FLAGS=...] [-DPKG_CONFIG=...] -P run.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
set(consumer_dir "${SOURCE_DIR}/tests/consumer")

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)

# Runs `program` with ARGS; it must exit with STATUS (default 0) and print a match for EXPECT (a
# regular expression), when given, on standard output or error.
function(run how program)
  cmake_parse_arguments(ARG "" "EXPECT;STATUS" "ARGS" ${ARGN})
  if(NOT DEFINED ARG_STATUS)
    set(ARG_STATUS 0)
  endif()
  execute_process(COMMAND "${program}" ${ARG_ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  message(STATUS "${how}: ${output}")
  if(NOT status STREQUAL ARG_STATUS)
    message(FATAL_ERROR "${how} exited with ${status}, not ${ARG_STATUS}")
  endif()
  if(DEFINED ARG_EXPECT AND NOT output MATCHES "${ARG_EXPECT}")
    message(FATAL_ERROR "${how} printed no match for '${ARG_EXPECT}'")
  endif()
endfunction()
string(REPLACE "." "[.]" version_pattern "${VERSION}")
set(consumer_output "^zel_driver ${version_pattern} [(]${version_pattern}[)]: 2048 bytes")

# The installed targets pass on include directories, libraries and C++23, and no warning flags.
file(GLOB_RECURSE target_files "${prefix}/*/zel_driver-targets*.cmake")
foreach(file IN LISTS target_files)
  file(STRINGS "${file}" options REGEX "INTERFACE_COMPILE_OPTIONS|-W")
  if(options)
    message(FATAL_ERROR "${file} passes compile options on to consumers: ${options}")
  endif()
endforeach()

# Shared libraries are found in the install tree.
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${prefix}/*/libzel_driver*")
list(GET libraries 0 library)
get_filename_component(library_dir "${library}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${library_dir}")

function(configure_with_cmake source_dir build_dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source_dir}" -B "${build_dir}"
      -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
endfunction()

# Builds `build_dir`, or with DRY_RUN only lists what building it would run (Ninja, Make);
# the build's lines go to `log`.
function(build_with_cmake build_dir)
  cmake_parse_arguments(ARG "DRY_RUN" "LOG" "" ${ARGN})
  set(dry_run "")
  if(ARG_DRY_RUN)
    set(dry_run -- -n)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build_dir}" ${dry_run}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building ${build_dir} failed:\n${output}")
  endif()
  if(ARG_LOG)
    set(${ARG_LOG} "${output}" PARENT_SCOPE)
  endif()
endfunction()

# pkg-config: the compiler gets nothing but the build's own flags and what pkg-config says.
if(PKG_CONFIG)
  file(GLOB_RECURSE pc_file "${prefix}/*/zel_driver.pc")
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs zel_driver
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "pkg-config --cflags --libs zel_driver: ${flags}")
  if(NOT flags MATCHES "^-std=c[+][+]23 -I${prefix}/include -L${prefix}/lib" OR
     flags MATCHES "[.][.]")
    message(FATAL_ERROR "pkg-config gives other flags than -std=c++23 and absolute directories "
      "under ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  execute_process(COMMAND "${CXX}" ${cxx_flags} "${consumer_dir}/main.cpp" ${flags}
      -o "${WORK_DIR}/consumer-pkg-config"
    COMMAND_ERROR_IS_FATAL ANY)
  run("consumer through pkg-config" "${WORK_DIR}/consumer-pkg-config" EXPECT "${consumer_output}")
else()
  message(STATUS "pkg-config not found (Debian: pkgconf): the consumer is not built through it")
endif()

# The examples, as the README shows them.
set(examples "${WORK_DIR}/examples-build")
configure_with_cmake("${SOURCE_DIR}/examples" "${examples}" "-DCMAKE_PREFIX_PATH=${prefix}")
build_with_cmake("${examples}")
foreach(example frame_into_buffer check_host_call)
  run("example ${example}" "${examples}/${example}")
endforeach()
# decode_status takes a 32-bit status word, decimal or hexadecimal after 0x, and nothing else:
# each row is the argument, the exit status and what the output must hold.
set(decode_status_cases
  "0x80|0|^status 0x80: InvalidMemoryAddress [(]TEXCPT_INVALID_ADDR[)], a fault$"
  "128|0|^status 0x80: InvalidMemoryAddress"
  "0xffffffff|0|^status 0xffffffff: "
  "4294967295|0|^status 0xffffffff: "
  "0x100000000|2|'0x100000000' does not fit in a 32-bit status word"
  "4294967296|2|'4294967296' does not fit in a 32-bit status word"
  "bogus|2|'bogus' is not a status word"
  "-1|2|'-1' is not a status word"
  "12abc|2|'12abc' is not a status word"
  "0x|2|'0x' is not a status word"
  " 7|2|' 7' is not a status word")
foreach(case IN LISTS decode_status_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 argument)
  list(GET case 1 status)
  list(GET case 2 expected)
  run("decode_status '${argument}'" "${examples}/decode_status" ARGS "${argument}"
    STATUS ${status} EXPECT "${expected}")
endforeach()
run("decode_status with no argument" "${examples}/decode_status" EXPECT "^status 0x45: ")
run("decode_status with two arguments" "${examples}/decode_status" ARGS 1 2 STATUS 2
  EXPECT "^usage: decode_status")

# The example with cases of its own: run by the runner, and by ctest, one test per case.
run("example own_cases" "${examples}/own_cases/own_cases" EXPECT "9 passed; 0 failed")
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${examples}/own_cases"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "words_cases::empty_text_has_no_words [.]+ +Passed" OR
   NOT output MATCHES "words_cases::counts_words[(]\"tile\", 1[)] [.]+ +Passed" OR
   NOT output MATCHES "100% tests passed, 0 tests failed out of 9")
  message(FATAL_ERROR "ctest in the own_cases example:\n${output}")
endif()
file(READ "${SOURCE_DIR}/crates/zel-check/README.md" readme)
foreach(file own_cases/own_cases.cpp own_cases/CMakeLists.txt)
  file(READ "${SOURCE_DIR}/examples/${file}" text)
  string(FIND "${readme}" "${text}```" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "crates/zel-check/README.md does not show examples/${file} as it is")
  endif()
endforeach()

# The CMake package, from a prefix that was moved after installing; a component it lacks is
# named, the ones it has are found.
set(moved "${WORK_DIR}/moved prefix")
file(RENAME "${prefix}" "${moved}")
string(REPLACE "${prefix}" "${moved}" library_dir "${library_dir}")
set(ENV{LD_LIBRARY_PATH} "${library_dir}")
set(build_dir "${WORK_DIR}/find-package-build")
foreach(component IN ITEMS runner check)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${consumer_dir}" -B "${build_dir}"
      -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_PREFIX_PATH=${moved}" "-DZEL_VERSION=${VERSION}"
      "-DZEL_COMPONENTS=driver;${component}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(component STREQUAL "runner")
    if(status EQUAL 0 OR
       NOT output MATCHES "zel_driver has no component 'runner' [(]its components: ")
      message(FATAL_ERROR "find_package(zel_driver COMPONENTS driver runner) did not fail naming "
        "'runner':\n${output}")
    endif()
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "find_package(zel_driver COMPONENTS driver check) failed:\n${output}")
  endif()
endforeach()
build_with_cmake("${build_dir}")
run("consumer through find_package" "${build_dir}/consumer" EXPECT "${consumer_output}")

# As a subproject: the parent gets the libraries, and none of our tests or install rules.
foreach(how IN ITEMS add_subdirectory FetchContent)
  set(build_dir "${WORK_DIR}/${how}-build")
  if(how STREQUAL "add_subdirectory")
    configure_with_cmake("${consumer_dir}" "${build_dir}" "-DZEL_SOURCE_DIR=${SOURCE_DIR}")
    build_with_cmake("${build_dir}" LOG log)
    run("consumer through ${how}" "${build_dir}/consumer" EXPECT "${consumer_output}")
  else()
    configure_with_cmake("${consumer_dir}" "${build_dir}" "-DZEL_FETCH_SOURCE_DIR=${SOURCE_DIR}")
    build_with_cmake("${build_dir}" DRY_RUN LOG log)
  endif()

  # What the build links, by the build's own lines ("Linking CXX static library .../libx.a").
  string(REGEX MATCHALL "Linking CXX [a-z ]+ [^\n\"]+" linked "${log}")
  list(TRANSFORM linked REPLACE "^Linking CXX [a-z ]+ (.*/)?" "")
  list(SORT linked)
  if(NOT linked STREQUAL "consumer;libzel_debug.a;libzel_driver.a;libzel_package.a")
    message(FATAL_ERROR "through ${how}, the parent's build makes other files than the consumer "
      "and our three libraries: ${linked}")
  endif()

  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build_dir}" --show-only=json-v1
    OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
  string(JSON count LENGTH "${tests}" tests)
  string(JSON name ERROR_VARIABLE ignored GET "${tests}" tests 0 name)
  if(NOT count EQUAL 1 OR NOT name STREQUAL "consumer_runs")
    message(FATAL_ERROR "the parent's ctest lists ${count} tests, not only its own:\n${tests}")
  endif()

  # The parent has no install rules; any of ours would install files, or fail on unbuilt ones.
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build_dir}"
      --prefix "${WORK_DIR}/${how}-install"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0 OR EXISTS "${WORK_DIR}/${how}-install")
    message(FATAL_ERROR "installing the parent installed files of ours (${how})")
  endif()
endforeach()
