# Build helpers shared by every component.
include(GNUInstallDirs)

# Strict warnings for code of this project, as errors with ZEL_WERROR; never exported to
# consumers. `cmake --compile-no-warning-as-error` overrides ZEL_WERROR for one build.
function(zel_strict_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR "${ZEL_WERROR}")
  # Positions in failure reports are relative to the source tree.
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

# A stripped install (the Debian packages) of `target`, installed into `directory` with
# `component`, also drops the compiler's .comment section from it.
function(zel_install_without_comment target directory component)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(file [==[${directory}/$<TARGET_FILE_NAME:${target}>]==])
      if(NOT IS_ABSOLUTE \"\${file}\")
        set(file \"\${CMAKE_INSTALL_PREFIX}/\${file}\")
      endif()
      execute_process(COMMAND [==[${CMAKE_OBJCOPY}]==] --remove-section=.comment
        \"\$ENV{DESTDIR}\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

# A library of this project: target zel_<name>, alias and exported name zel::<name>, installed
# with its headers. A shared library exports only the declarations marked ZEL_API, and of the
# symbols those give, only those of its namespace zel_<name> (cmake/exports.map.in).
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(zel_${name} ${ARG_SOURCES})
  add_library(zel::${name} ALIAS zel_${name})
  set_target_properties(zel_${name} PROPERTIES
    EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${ZEL_SOVERSION}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set(namespace zel_${name})
  set(exports "${CMAKE_CURRENT_BINARY_DIR}/zel_${name}.map")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/exports.map.in" "${exports}" @ONLY)
  target_link_options(zel_${name} PRIVATE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--version-script=${exports}>")
  set_property(TARGET zel_${name} APPEND PROPERTY LINK_DEPENDS "${exports}")
  target_include_directories(zel_${name} PUBLIC
    "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_link_libraries(zel_${name} PUBLIC ${ARG_DEPENDS})
  target_compile_features(zel_${name} PUBLIC cxx_std_23)
  zel_strict_warnings(zel_${name})

  if(ZEL_INSTALL)
    install(TARGETS zel_${name} EXPORT zel_driver-targets
      LIBRARY COMPONENT Runtime NAMELINK_COMPONENT Development
      ARCHIVE COMPONENT Development
      RUNTIME COMPONENT Runtime)
    install(DIRECTORY include/ TYPE INCLUDE COMPONENT Development)
    if(BUILD_SHARED_LIBS)
      zel_install_without_comment(zel_${name} "${CMAKE_INSTALL_LIBDIR}" Runtime)
    endif()
    set_property(GLOBAL APPEND PROPERTY ZEL_INSTALLED_LIBRARIES zel_${name})
  endif()
endfunction()

# A GoogleTest executable registered with ctest as one test named after it. A test may reach
# private declarations of the zel libraries it names in DEPENDS (a `detail` namespace, a header
# under src/), which a shared library does not export: so it is linked with those libraries'
# objects themselves, and links alike in a static and a shared build.
function(zel_gtest name)
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest_main GTest::gmock)
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(dependency MATCHES "^zel::(.+)$")
      target_sources(${name} PRIVATE "$<TARGET_OBJECTS:zel_${CMAKE_MATCH_1}>")
    endif()
  endforeach()
  zel_strict_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()
