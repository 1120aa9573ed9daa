# CPack post-build script. CPack gives a Debian package with shared libraries postinst and postrm
# scripts that run ldconfig; Debian packages activate dpkg's ldconfig trigger instead. Each such
# package is rebuilt with the trigger in place of the two scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS "${tree}/DEBIAN/postinst")
    file(READ "${tree}/DEBIAN/postinst" postinst)
    file(READ "${tree}/DEBIAN/postrm" postrm)
    foreach(script IN ITEMS postinst postrm)
      # Anything beyond CPack's ldconfig call would be lost: refuse rather than drop it.
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi"
        "" rest "${${script}}")
      if(NOT rest MATCHES "^[ \t\n]*$")
        message(FATAL_ERROR "${deb}: ${script} does more than run ldconfig:\n${${script}}")
      endif()
    endforeach()
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    file(CHMOD "${tree}/DEBIAN/triggers" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
