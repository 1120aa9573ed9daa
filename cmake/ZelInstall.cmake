# Install rules for the CMake package, the pkg-config file and the Debian packages.
include(CMakePackageConfigHelpers)

set(ZEL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zel_driver")

install(EXPORT zel_driver-targets
  NAMESPACE zel::
  DESTINATION "${ZEL_CMAKE_DIR}"
  COMPONENT Development)
configure_package_config_file(packaging/zel_driver-config.cmake.in
  "${PROJECT_BINARY_DIR}/zel_driver-config.cmake"
  INSTALL_DESTINATION "${ZEL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zel_driver-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/zel_driver-config.cmake"
  "${PROJECT_BINARY_DIR}/zel_driver-config-version.cmake"
  DESTINATION "${ZEL_CMAKE_DIR}"
  COMPONENT Development)

# pkg-config: paths relative to the .pc file itself, so the installed tree can move.
set(ZEL_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH ZEL_PC_TO_PREFIX "/prefix/${ZEL_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" ZEL_PC_TO_PREFIX "${ZEL_PC_TO_PREFIX}")
get_property(ZEL_PC_LIBS GLOBAL PROPERTY ZEL_INSTALLED_LIBRARIES)
list(REVERSE ZEL_PC_LIBS)  # each library before those it depends on
list(TRANSFORM ZEL_PC_LIBS PREPEND "-l")
list(JOIN ZEL_PC_LIBS " " ZEL_PC_LIBS)
configure_file(packaging/zel_driver.pc.in "${PROJECT_BINARY_DIR}/zel_driver.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zel_driver.pc"
  DESTINATION "${ZEL_PKGCONFIG_DIR}"
  COMPONENT Development)

# Debian packages: the shared libraries, and everything to build against them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-driver)
set(CPACK_PACKAGE_VENDOR "zel_driver developers")
set(CPACK_PACKAGE_CONTACT "zel_driver developers <zel-driver@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libzel-driver${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzel-driver-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "${PROJECT_DESCRIPTION}: shared libraries")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "${PROJECT_DESCRIPTION}: headers, CMake package and pkg-config file")
include(CPack)

if(BUILD_TESTING)
  # Installs this build into a temporary prefix and builds a consumer against it, once through
  # find_package and once through pkg-config.
  add_test(NAME consumer
    COMMAND "${CMAKE_COMMAND}"
      "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
      "-DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/tests/consumer"
      "-DWORK_DIR=${PROJECT_BINARY_DIR}/consumer-test"
      "-DCXX=${CMAKE_CXX_COMPILER}"
      "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
      -P "${PROJECT_SOURCE_DIR}/tests/consumer/run.cmake")
endif()
