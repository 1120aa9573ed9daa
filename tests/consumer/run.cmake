# Builds and runs programs that use zel_driver the ways a user would:
#  1. installs the build in BUILD_DIR into a scratch prefix, builds the consumer there through
#     pkg-config with no flags of its own, and the examples through find_package;
#  2. moves the prefix elsewhere (the CMake package must be relocatable) and builds the consumer
#     through find_package;
#  3. builds the consumer with the source tree as a subproject, through add_subdirectory and
#     through FetchContent: only the libraries are built, the parent's ctest sees its own test
#     only, and installing the parent installs nothing of ours.
# The consumer prints the version it was built with, which must be VERSION.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=...
#         -DVERSION=... [-DCXX_FLAGS=...] [-DPKG_CONFIG=...] [-DSUBPROJECT=OFF] -P run.cmake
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

# Runs `program`; it must succeed, and print `expected` (a regular expression) when given.
function(run how program)
  cmake_parse_arguments(ARG "" "EXPECT" "" ${ARGN})
  execute_process(COMMAND "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  message(STATUS "${how}: ${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${how} failed (${status})")
  endif()
  if(ARG_EXPECT AND NOT output MATCHES "${ARG_EXPECT}")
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

function(build_with_cmake how source_dir build_dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source_dir}" -B "${build_dir}"
      -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build_dir}"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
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
build_with_cmake(examples "${SOURCE_DIR}/examples" "${WORK_DIR}/examples-build"
  "-DCMAKE_PREFIX_PATH=${prefix}")
foreach(example decode_status frame_into_buffer check_host_call)
  run("example ${example}" "${WORK_DIR}/examples-build/${example}")
endforeach()

# The CMake package, from a prefix that was moved after installing.
set(moved "${WORK_DIR}/moved prefix")
file(RENAME "${prefix}" "${moved}")
string(REPLACE "${prefix}" "${moved}" library_dir "${library_dir}")
set(ENV{LD_LIBRARY_PATH} "${library_dir}")
build_with_cmake(find_package "${consumer_dir}" "${WORK_DIR}/find-package-build"
  "-DCMAKE_PREFIX_PATH=${moved}" "-DZEL_VERSION=${VERSION}")
run("consumer through find_package" "${WORK_DIR}/find-package-build/consumer"
  EXPECT "${consumer_output}")

# As a subproject: the parent gets the libraries, and none of our tests or install rules.
foreach(how IN ITEMS add_subdirectory FetchContent)
  set(build_dir "${WORK_DIR}/${how}-build")
  if(how STREQUAL "add_subdirectory")
    set(source_option "-DZEL_SOURCE_DIR=${SOURCE_DIR}")
  else()
    set(source_option "-DZEL_FETCH_SOURCE_DIR=${SOURCE_DIR}")
  endif()
  build_with_cmake(${how} "${consumer_dir}" "${build_dir}" "${source_option}")
  run("consumer through ${how}" "${build_dir}/consumer" EXPECT "${consumer_output}")

  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build_dir}" --show-only=json-v1
    OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
  string(JSON count LENGTH "${tests}" tests)
  string(JSON name ERROR_VARIABLE ignored GET "${tests}" tests 0 name)
  if(NOT count EQUAL 1 OR NOT name STREQUAL "consumer_runs")
    message(FATAL_ERROR "the parent's ctest lists ${count} tests, not only its own:\n${tests}")
  endif()

  file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${build_dir}/*/libzel_*")
  file(GLOB_RECURSE others LIST_DIRECTORIES false "${build_dir}/*/libzel_check*"
    "${build_dir}/*/zel_driver_selfcheck" "${build_dir}/*_tests" "${build_dir}/*/zel_bench")
  list(LENGTH libraries count)
  if(NOT count EQUAL 3 OR others)
    message(FATAL_ERROR "through ${how}, the parent's build made other files than our three "
      "libraries: ${libraries} ${others}")
  endif()

  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build_dir}"
      --prefix "${WORK_DIR}/${how}-install"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  if(EXISTS "${WORK_DIR}/${how}-install")
    message(FATAL_ERROR "installing the parent installed files of ours (${how})")
  endif()
endforeach()
