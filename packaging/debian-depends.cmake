# Read by cpack for each generator. For DEB: the package's Depends, from
# dpkg-shlibdeps over the executable and the native layer as linked with the
# libraries it uses (the executable opens GTK at run time and the carried
# layer binds GTK's symbols from there, so GTK shows up in no scan of the
# executable or of the carried layer).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

include("${CPACK_EDGESHOW_ELF_FILES_SCRIPT}")
foreach(file IN LISTS EDGESHOW_ELF_FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: build the project before packaging it")
  endif()
endforeach()

find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to work out the package's dependencies")
endif()

# dpkg-shlibdeps wants to run from a source tree with debian/control.
set(workdir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/edgeshow-shlibdeps")
file(REMOVE_RECURSE "${workdir}")
file(MAKE_DIRECTORY "${workdir}/debian")
file(WRITE "${workdir}/debian/control" "Source: edgeshow\n\nPackage: edgeshow\nArchitecture: any\n")

set(args)
foreach(file IN LISTS EDGESHOW_ELF_FILES)
  list(APPEND args "-e${file}")
endforeach()
execute_process(
  COMMAND "${DPKG_SHLIBDEPS}" -O ${args}
  WORKING_DIRECTORY "${workdir}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${workdir}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}):\n${errors}")
endif()
if(NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no shlibs:Depends:\n${output}${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "(^|, )libgtk-3-0( |,|$)")
  message(FATAL_ERROR "no libgtk-3-0 among the dependencies: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
