# Install rules for the CMake package, the pkg-config file and the Debian packages.
include(CMakePackageConfigHelpers)

set(ZEL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zel_driver")

install(EXPORT zel_driver-targets
  NAMESPACE zel::
  DESTINATION "${ZEL_CMAKE_DIR}"
  COMPONENT Development)
# The package's components are the installed libraries, by their names in zel::<name>.
get_property(ZEL_INSTALLED_LIBRARIES GLOBAL PROPERTY ZEL_INSTALLED_LIBRARIES)
list(TRANSFORM ZEL_INSTALLED_LIBRARIES REPLACE "^zel_" "" OUTPUT_VARIABLE ZEL_COMPONENTS)
list(JOIN ZEL_COMPONENTS ", " ZEL_COMPONENTS)
configure_package_config_file(packaging/zel_driver-config.cmake.in
  "${PROJECT_BINARY_DIR}/zel_driver-config.cmake"
  INSTALL_DESTINATION "${ZEL_CMAKE_DIR}")
# A 0.x minor release may change the API (the version policy in CHANGELOG.md): a request for 0.2
# accepts 0.2.z only. From 1.0, any later version of the same major.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zel_driver-config-version.cmake"
  COMPATIBILITY ${compatibility})
install(FILES
  "${PROJECT_BINARY_DIR}/zel_driver-config.cmake"
  "${PROJECT_BINARY_DIR}/zel_driver-config-version.cmake"
  cmake/ZelDiscoverCases.cmake
  DESTINATION "${ZEL_CMAKE_DIR}"
  COMPONENT Development)

# pkg-config: plain absolute paths under the prefix that the files are installed to, so that
# pkg-config leaves out system directories such as /usr/include. That prefix is known only when
# installing (`cmake --install --prefix`), so the file is completed then.
set(ZEL_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZEL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The libraries, not the case runner, which only test programs link.
set(ZEL_PC_LIBS ${ZEL_INSTALLED_LIBRARIES})
list(REMOVE_ITEM ZEL_PC_LIBS zel_check)
list(REVERSE ZEL_PC_LIBS)  # each library before those it depends on
list(TRANSFORM ZEL_PC_LIBS PREPEND "-l")
list(JOIN ZEL_PC_LIBS " " ZEL_PC_LIBS)
set(ZEL_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")  # filled in by the install step
configure_file(packaging/zel_driver.pc.in "${PROJECT_BINARY_DIR}/zel_driver.pc.in" @ONLY)
install(CODE "
  configure_file([==[${PROJECT_BINARY_DIR}/zel_driver.pc.in]==]
    [==[${PROJECT_BINARY_DIR}/pkgconfig/zel_driver.pc]==] @ONLY)
  file(INSTALL [==[${PROJECT_BINARY_DIR}/pkgconfig/zel_driver.pc]==]
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZEL_PKGCONFIG_DIR}\")"
  COMPONENT Development)

# Debian packages: the shared libraries, and everything to build against them.
set(ZEL_PACKAGE_MAINTAINER "zel_driver authors <maintainers@zel-driver.org>" CACHE STRING
  "Maintainer of the Debian packages, as 'Name <address>'")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-driver)
set(CPACK_PACKAGE_VENDOR "the zel_driver authors")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
# CPack's own default summary: any other one CPack DEB would put before each package's
# description, so that both packages had one synopsis. Each has its own below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# Installed with DESTDIR, so that the install step sees the packages' own prefix (pkg-config).
set(CPACK_SET_DESTDIR ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libzel-driver${ZEL_SOVERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzel-driver-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zel-driver-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
# dpkg-shlibdeps finds the tool's libraries in the build tree; the dependency on the runtime
# package of the same version comes from the component's, as no installed package holds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(library IN LISTS ZEL_INSTALLED_LIBRARIES)
  get_target_property(library_dir ${library} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${library_dir}")
endforeach()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(zel_about "zel_driver frames tile images for their tiles, decodes the exception
codes of tile status words and checks the host-transfer storage of host calls.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}
${zel_about}
This package holds the shared libraries: libzel_driver, libzel_package
(host-call records), libzel_debug (diagnostic renderings) and libzel_check
(a case runner for test programs).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "${PROJECT_DESCRIPTION} (development)
${zel_about}
This package holds the C++23 headers, the CMake package
(find_package(zel_driver) with the components driver, package, debug and
check, and zel_discover_cases) and the pkg-config file zel_driver.pc.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION} (tools)
${zel_about}
This package holds zel-frame, which frames tile images for their tiles,
checks and unpacks frame streams, naming the first fault of a malformed
one, and decodes tile status words.")
# Rebuilds the runtime package with the ldconfig trigger in place of CPack's ldconfig scripts.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/deb-ldconfig-trigger.cmake")
# The runtime package's symbols file: the symbols each shared library exports, with the version
# that first exported each, from packaging/symbols/ (.ci/check-packages holds the build to them).
if(BUILD_SHARED_LIBS)
  set(symbols "")
  foreach(library IN LISTS ZEL_INSTALLED_LIBRARIES)
    file(READ "packaging/symbols/lib${library}.symbols" library_symbols)
    string(APPEND symbols "${library_symbols}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      "packaging/symbols/lib${library}.symbols")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/debian/symbols" "${symbols}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/symbols")
endif()

# Each package's copyright file (machine-readable, from LICENSE) and changelog (from the entry
# of this version in CHANGELOG.md). They are
# installed only into the packages, not by a plain `cmake --install`.
file(STRINGS LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX "^Copyright")
string(REGEX REPLACE "^Copyright \\(c\\) " "" ZEL_COPYRIGHT "${license_lines}")
file(READ LICENSE license)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " ZEL_LICENSE_TEXT " ${license}")
configure_file(packaging/copyright.in "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)

file(STRINGS CHANGELOG.md release REGEX "^## ${PROJECT_VERSION} - [0-9]+-[0-9]+-[0-9]+$")
if(NOT release)
  message(FATAL_ERROR "CHANGELOG.md has no entry '## ${PROJECT_VERSION} - YYYY-MM-DD'")
endif()
string(REGEX MATCH "([0-9]+)-([0-9]+)-([0-9]+)$" ZEL_RELEASE_DATE "${release}")
set(year ${CMAKE_MATCH_1})
math(EXPR month "1${CMAKE_MATCH_2} - 100")  # without a leading zero
set(day ${CMAKE_MATCH_3})
# Debian's date form names the day of the week: Sakamoto's method, 0 for Sunday.
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR index "${month} - 1")
list(GET month_offsets ${index} month_offset)
list(GET months ${index} month_name)
set(y ${year})
if(month LESS 3)
  math(EXPR y "${year} - 1")
endif()
math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${month_offset} + 1${day} - 100) % 7")
list(GET weekdays ${weekday} weekday)
set(ZEL_RELEASE_DATE_RFC2822 "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000")
configure_file(packaging/changelog.Debian.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
# gzip -9n: Debian wants no time stamp in the header, which CMake's own gzip writes.
set(docs "${PROJECT_BINARY_DIR}/debian/copyright")
find_program(ZEL_GZIP gzip)
if(ZEL_GZIP)
  execute_process(COMMAND "${ZEL_GZIP}" -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
    OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND docs "${PROJECT_BINARY_DIR}/debian/changelog.gz")
else()
  message(STATUS "gzip not found: the Debian packages are built without a changelog")
endif()
# zel-frame's manual page, compressed as Debian wants it where gzip is found.
configure_file(packaging/zel-frame.1.in "${PROJECT_BINARY_DIR}/man/zel-frame.1" @ONLY)
set(manual "${PROJECT_BINARY_DIR}/man/zel-frame.1")
if(ZEL_GZIP)
  execute_process(COMMAND "${ZEL_GZIP}" -9nc "${manual}" OUTPUT_FILE "${manual}.gz"
    COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND manual ".gz")
endif()
install(FILES "${manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Tools)
foreach(component IN ITEMS Runtime Development Tools)
  string(TOUPPER ${component} upper)
  install(FILES ${docs}
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE CHANGELOG.md)
include(CPack)

if(ZEL_TESTING)
  find_program(ZEL_PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT ZEL_PKG_CONFIG)
    message(STATUS "pkg-config not found (Debian: pkgconf): the consumer test does not build "
      "through pkg-config")
  endif()
  # Installs this build into a temporary prefix and builds a consumer against it, through
  # find_package and through pkg-config, and the examples; then builds the consumer with the
  # project as a subproject, through add_subdirectory and through FetchContent.
  add_test(NAME consumer
    COMMAND "${CMAKE_COMMAND}"
      "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
      "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "-DWORK_DIR=${PROJECT_BINARY_DIR}/consumer-test"
      "-DGENERATOR=${CMAKE_GENERATOR}"
      "-DCXX=${CMAKE_CXX_COMPILER}"
      "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DVERSION=${PROJECT_VERSION}"
      "-DPKG_CONFIG=${ZEL_PKG_CONFIG}"
      -P "${PROJECT_SOURCE_DIR}/tests/consumer/run.cmake")
endif()
