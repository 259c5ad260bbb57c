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
