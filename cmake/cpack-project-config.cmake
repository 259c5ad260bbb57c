# Read by cpack before it builds a package: the archive members are dated from the source's date
# (the one the man page names), which CPack takes from SOURCE_DATE_EPOCH in its environment.
if(CPACK_K4Z_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_K4Z_SOURCE_DATE_EPOCH}")
endif()

# Debian keeps a library in its multiarch directory, which GNUInstallDirs picks only when the
# build was configured for /usr.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_K4Z_LIBDIR STREQUAL "lib")
  message(WARNING "k4z: the -dev package puts the library into /usr/lib, not Debian's multiarch "
                  "directory: configure with -DCMAKE_INSTALL_PREFIX=/usr to build packages")
endif()

# libk4z0 depends on the C library version that its symbols need, as dpkg-shlibdeps works it
# out; it reads a debian/control, which a scratch directory holds.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_K4Z_SHARED_LIBRARY AND CPACK_K4Z_DPKG_SHLIBDEPS)
  file(WRITE "${CPACK_K4Z_SHLIBDEPS_DIR}/debian/control"
       "Source: k4z-verify\n\nPackage: ${CPACK_K4Z_SHARED_LIBRARY_PACKAGE}\nArchitecture: any\n")
  execute_process(COMMAND "${CPACK_K4Z_DPKG_SHLIBDEPS}" -O "-e${CPACK_K4Z_SHARED_LIBRARY}"
                  WORKING_DIRECTORY "${CPACK_K4Z_SHLIBDEPS_DIR}"
                  OUTPUT_VARIABLE shlibdeps ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_DEPENDS
                       "${shlibdeps}")
elseif(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_K4Z_SHARED_LIBRARY)
  set(CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_DEPENDS "libc6")
endif()
