# Installs the build in BUILD_DIR into a scratch prefix, moves the prefix elsewhere (the install
# must be relocatable), then builds and runs the consumer in CONSUMER_DIR against it: once with
# find_package, once with pkg-config.
#
# With SOURCE_DIR set, it also builds the consumer with the project's source tree as a subproject.
#
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DCXX=... [-DCXX_FLAGS=...]
#         [-DSOURCE_DIR=...] -P run.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR CONSUMER_DIR WORK_DIR CXX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(staged "${WORK_DIR}/staged")
set(prefix "${WORK_DIR}/moved prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staged}"
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(RENAME "${staged}" "${prefix}")

function(run_consumer how program)
  execute_process(COMMAND "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  message(STATUS "consumer through ${how}: ${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the consumer built through ${how} failed (${status})")
  endif()
endfunction()

# Shared libraries are found through the install tree.
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${prefix}/*/libzel_driver*")
list(GET libraries 0 library)
get_filename_component(library_dir "${library}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${library_dir}")

function(build_with_cmake how build_dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build_dir}" -G Ninja
      "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build_dir}"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  run_consumer(${how} "${build_dir}/consumer")
endfunction()

build_with_cmake(find_package "${WORK_DIR}/cmake-build" "-DCMAKE_PREFIX_PATH=${prefix}")
if(SOURCE_DIR)
  # As a subproject: builds the libraries, but no tests and no install rules of its own.
  build_with_cmake(add_subdirectory "${WORK_DIR}/subproject-build" "-DZEL_SOURCE_DIR=${SOURCE_DIR}")
  if(EXISTS "${WORK_DIR}/subproject-build/zel_driver/crates/zel-driver/zel_driver_tests" OR
     EXISTS "${WORK_DIR}/subproject-build/zel_driver/zel_driver-config.cmake")
    message(FATAL_ERROR "as a subproject, zel_driver built its tests or install rules")
  endif()
endif()

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_files "${prefix}/*/zel_driver.pc")
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs zel_driver
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
execute_process(COMMAND "${CXX}" -std=c++23 ${cxx_flags} "${CONSUMER_DIR}/main.cpp" ${flags}
    -o "${WORK_DIR}/consumer-pkg-config"
  COMMAND_ERROR_IS_FATAL ANY)
run_consumer(pkg-config "${WORK_DIR}/consumer-pkg-config")
